#include "oslog/overflow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_exec_history/oslog/cron.hpp"

namespace qel_exec_history::oslog::fold {

namespace {

// How many of the most frequent labels the summary names.
constexpr std::size_t kNamedLabels = 10;

}  // namespace

void LabelTally::add(const std::string& label) {
  if (auto it = counts_.find(label); it != counts_.end()) {
    ++it->second;
    return;
  }
  if (counts_.size() < room_) {
    counts_.emplace(label, 1);
    return;
  }
  const auto rarest = std::ranges::min_element(counts_, {}, [](const auto& item) { return item.second; });
  const std::uint64_t count = rarest->second + 1;
  counts_.erase(rarest);
  counts_.emplace(label, count);
}

std::vector<std::pair<std::string, std::uint64_t>> LabelTally::most_frequent(std::size_t n) const {
  std::vector<std::pair<std::string, std::uint64_t>> out(counts_.begin(), counts_.end());
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > n) out.resize(n);
  return out;
}

void Overflow::add(const OsEvent& event, const std::string& label) {
  if (count_ == 0 || event.ts < earliest_ts_) earliest_ts_ = event.ts;
  if (count_ == 0 || event.ts > latest_ts_) latest_ts_ = event.ts;
  if (count_ == 0 || static_cast<int>(event.level) < static_cast<int>(level_)) level_ = event.level;
  ++count_;
  labels_.add(label);
}

std::optional<qel_metrics_store::Moment> Overflow::moment() const {
  if (count_ == 0) return std::nullopt;
  std::string details = fmt::format(
      "Пояснение: за один раунд из журнала {0} записывается не больше {1} событий; остальные сосчитаны здесь\n"
      "Журнал: {0}\nСобытий: {2}, первое {3}, последнее {4}\nЧаще всего:",
      channel_, written_, count_, utc_text(earliest_ts_), utc_text(latest_ts_));
  for (const auto& [label, count] : labels_.most_frequent(kNamedLabels)) details += fmt::format("\n{} — {}", label, count);
  return qel_metrics_store::Moment{.kind = "oslog",
                                   .level = std::string(level_text(level_)),
                                   .source = channel_,
                                   .ts = latest_ts_,
                                   .title = fmt::format("{}: ещё {} событий сверх {} записей за раунд", channel_, count_, written_),
                                   .details = std::move(details),
                                   .infobase = std::nullopt};
}

}  // namespace qel_exec_history::oslog::fold
