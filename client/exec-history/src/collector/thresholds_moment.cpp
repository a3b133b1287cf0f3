// The texts of a threshold moment: title, message and details.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "collector/thresholds_candidate.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_metrics_store/labels.hpp"

namespace qel_exec_history::collector::thresholds_watch {
namespace {

// Caps only the message text; the details still carry the keys of the whole group.
constexpr std::size_t kListedMembers = 10;

// Picks the Russian singular form: 1, 21 and 101 qualify, 11 and 111 do not.
bool ends_in_one(std::uint64_t n) { return n % 10 == 1 && n % 100 != 11; }

// Words follow "дольше", hence the genitive. Minutes are cut, not rounded: 119 s reads as 1
// minute, 59 s stays in seconds, and a negative duration becomes 0.
std::string held_text(std::int64_t held_s) {
  const auto d = static_cast<std::uint64_t>(std::max<std::int64_t>(held_s, 0));
  if (d >= 60) return fmt::format("{} {}", d / 60, ends_in_one(d / 60) ? "минуты" : "минут");
  return fmt::format("{} {}", d, ends_in_one(d) ? "секунды" : "секунд");
}

// Chooses the plural form by the last two digits: 21 gives "ряд", 22 gives "ряда", while 12 and 25
// give "рядов".
std::string_view series_word(std::uint64_t n) {
  if (ends_in_one(n)) return "ряд";
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return "ряда";
  return "рядов";
}

std::string number(double value) { return format_value(value, ""); }

}  // namespace

std::string format_value(double value, std::string_view unit) {
  const double rounded = std::round(value);
  // Values within 0.05 of a whole number lose the decimal: 7.96 prints as 8, 7.9 as 7.9. Adding
  // 0.0 turns a negative zero into a plain one, so -0.02 prints as 0.
  const std::string text = std::abs(value - rounded) < 0.05 ? fmt::format("{:.0f}", rounded + 0.0)
                                                             : fmt::format("{:.1f}", value);
  return unit.empty() ? text : fmt::format("{} {}", text, unit);
}

std::string moment_details(std::string_view metric, std::span<const std::string> series, std::string_view message) {
  qel_base::json::OrderedValue details = qel_base::json::OrderedValue::object();
  details["message"] = message;
  details["metric"] = metric;
  details["series"] = qel_base::json::OrderedValue::array();
  for (const auto& key : series) details["series"].push_back(key);
  return qel_base::json::write_compact(details);
}

// Needs a non-empty group whose members share norm pattern and level, as check() builds it. The
// first member supplies the norm, the level and the thresholds for the whole text.
ms::Moment ThresholdWatch::group_moment(std::span<const Candidate> group, std::int64_t now) const {
  const Candidate& first = group.front();
  const ms::NormRow& norm = *first.norm;
  const std::size_t n = group.size();
  const bool is_disk = norm.key_pattern == kDiskPattern;
  // The shortest hold in the group, so that "дольше" in the title does not overstate the hold of a
  // member.
  const std::int64_t held = std::ranges::min(group, {}, &Candidate::held_s).held_s;

  std::string name = n == 1 ? ms::labels::label_for(first.key).text
                            : fmt::format("{} — {} {}", norm.name, n, series_word(n));
  std::string title;
  if (is_disk) {
    // A known path replaces the series name, because the title should tell which volume is filling
    // up.
    if (disk_path_) name = fmt::format("Свободно на томе техжурнала ({})", *disk_path_);
    const std::string left = format_value(first.value, norm.unit);
    title = first.forecast ? fmt::format("{}: осталось {}; при нынешнем росте место кончится примерно через {} ч",
                                         name, left, number(first.hours_to_empty))
                           : fmt::format("{}: осталось {}", name, left);
  } else {
    // The direction comes from the norm: a series where higher is worse is reported as above its
    // level, otherwise as below.
    title = fmt::format("{} {} {} дольше {}", name, norm.higher_is_worse ? "выше" : "ниже",
                        format_value(first.threshold, norm.unit), held_text(held));
  }

  std::string members;
  for (std::size_t i = 0; i < std::min(n, kListedMembers); ++i) {
    if (i > 0) members += ", ";
    members += fmt::format("{} ({})", group[i].key, format_value(group[i].value, norm.unit));
  }
  std::string message = fmt::format("{}: {}", n == 1 ? "Ряд" : "Ряды", members);
  if (n > kListedMembers) message += fmt::format(" и ещё {}", n - kListedMembers);
  // A forecast can raise the level before the value itself reaches the threshold. The threshold
  // line is then left out, as it would name a level that was not crossed.
  const bool value_reached = norm.higher_is_worse ? first.value >= first.threshold : first.value <= first.threshold;
  if (!(first.forecast && !value_reached)) {
    // Shows where a scaled level came from: a raw level of 2 on 8 cores prints 16 followed by "2
    // на ядро, ядер: 8".
    const std::string per_core =
        first.per_core ? fmt::format(" ({} на ядро, ядер: {})", number(first.raw_threshold), first.cores) : "";
    message += fmt::format("\nУровень {}: {}{}", first.is_alarm ? "тревоги" : "внимания",
                           format_value(first.threshold, norm.unit), per_core);
  }
  if (is_disk && disk_path_) message += fmt::format("\nСвободно на томе техжурнала ({})", *disk_path_);
  if (first.forecast) message += fmt::format("\nМесто кончится примерно через {} ч", number(first.hours_to_empty));

  std::vector<std::string> keys;
  keys.reserve(n);
  // Unlike the message, this list is not shortened, so details name each series of the group.
  for (const auto& member : group) keys.push_back(member.key);
  return ms::Moment{.kind = "threshold",
                    .level = first.is_alarm ? "error" : "warn",
                    .source = is_service_ ? "service" : "client",
                    .ts = now,
                    .title = std::move(title),
                    .details = moment_details(norm.key_pattern, keys, message),
                    .infobase = std::nullopt};
}

}  // namespace qel_exec_history::collector::thresholds_watch
