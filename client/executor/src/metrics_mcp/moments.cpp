#include "metrics_mcp/moments.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"

namespace qel_executor::metrics_mcp::moments {
namespace {

namespace ms = qel_metrics_store;
namespace unicode = qel_base::unicode;

constexpr std::uint64_t kReadLimit = 5000;
constexpr std::size_t kGroupsKept = 30;
constexpr std::size_t kExtraNamed = 10;
constexpr std::size_t kExplanationChars = 300;

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The first of the keys holding a string, trimmed; blank counts as absent
// without trying the later keys.
std::optional<std::string> first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const Json* value = member_of(object, key);
    if (value == nullptr || !value->is_string()) continue;
    const auto trimmed = unicode::trim(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// A level of the scale finds its synonyms too ("warning" finds "warn");
// any other level only the moments stored with that very text.
bool level_matches(std::string_view stored, std::string_view wanted) {
  const int rank = ms::moments::parse_level(wanted);
  if (rank > 0) return ms::moments::parse_level(stored) == rank;
  return equal_ascii_folded(stored, wanted);
}

std::string count_text(std::uint64_t count) {
  const bool few = count % 10 >= 2 && count % 10 <= 4 && !(count % 100 >= 11 && count % 100 <= 14);
  return fmt::format("{} {}", count, few ? "раза" : "раз");
}

Json group_json(const MomentGroup& group) {
  Json out{{"source", group.source},       {"code", group.code},       {"level", group.level},
           {"count", group.count},         {"moments", group.moments},   {"first_ts", group.first_ts},
           {"last_ts", group.last_ts},
           {"explanation", group.explanation}};
  if (group.infobase) out["infobase"] = *group.infobase;
  if (group.metric) out["metric"] = *group.metric;
  if (group.host) out["host"] = *group.host;
  if (group.os_user) out["os_user"] = *group.os_user;
  if (!group.series.empty()) out["series"] = group.series;
  return out;
}

std::string group_line(const MomentGroup& group, std::int32_t offset) {
  const std::string base = group.infobase ? fmt::format(", база «{}»", *group.infobase) : "";
  const std::string metric = group.metric ? fmt::format(", показатель «{}»", *group.metric) : "";
  const std::string written = group.moments != group.count ? fmt::format(" (записей журнала: {})", group.moments) : "";
  return fmt::format("• «{}» ({}{}{}), уровень {} — {}{}, с {} по {}: {}", group.code, source_label(group.source), base,
                     metric, group.level, count_text(group.count), written, format_day_time(offset, group.first_ts),
                     format_day_time(offset, group.last_ts), group.explanation);
}

std::string trim_end(std::string_view text) { return std::string(unicode::trim_end(text)); }

// The first line of an `oslog` moment's details that starts with `head`.
std::optional<std::string_view> details_line(const ms::Moment& moment, std::string_view head) {
  if (moment.kind != "oslog" || !moment.details) return std::nullopt;
  std::string_view rest = *moment.details;
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = unicode::trim(rest.substr(0, end));
    if (line.starts_with(head)) return line;
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::optional<std::string> explanation_row(const ms::Moment& moment) {
  const auto line = details_line(moment, "Пояснение:");
  return line ? std::optional<std::string>(*line) : std::nullopt;
}

std::optional<std::uint64_t> leading_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

constexpr std::string_view kRepeated = " — повторилось ";

// The events an `oslog` moment stands for: a folded one names its repeats
// (and the round's summary its events past the bound); any other is one.
std::uint64_t events_of(const ms::Moment& moment) {
  if (moment.kind != "oslog") return 1;
  if (const auto at = moment.title.rfind(kRepeated); at != std::string::npos) {
    if (const auto n = leading_number(std::string_view(moment.title).substr(at + kRepeated.size()))) return std::max<std::uint64_t>(*n, 1);
  }
  for (const std::string_view head : {"Повторов: ", "Событий: "}) {
    if (const auto line = details_line(moment, head)) {
      if (const auto n = leading_number(line->substr(head.size()))) return std::max<std::uint64_t>(*n, 1);
    }
  }
  return 1;
}

// An `oslog` moment's title without the repeats a folded one names.
std::string oslog_title(const ms::Moment& moment) {
  const auto at = moment.title.rfind(kRepeated);
  return at == std::string::npos ? moment.title : moment.title.substr(0, at);
}

// An unexplained `oslog` moment's group: the label the history folded it
// under, so that its moments of all rounds are one group whatever line each
// round titled them by; its title where it has none.
std::optional<std::string> oslog_label(const ms::Moment& moment, const std::optional<std::string>& explanation) {
  if (moment.kind != "oslog" || explanation) return std::nullopt;
  return moment.label ? *moment.label : oslog_title(moment);
}

}  // namespace

std::expected<MomentsDigestArgs, std::string> parse_args(const Json& arguments, std::int64_t now) {
  if (!arguments.is_object()) return std::unexpected(std::string("аргументы должны быть объектом JSON"));
  MomentsDigestArgs args;
  if (const Json* level = member_of(arguments, "level"); level != nullptr && !level->is_null()) {
    if (!level->is_string()) return std::unexpected(std::string("поле level должно быть строкой уровня важности"));
    std::string text = unicode::to_lower(unicode::trim(level->get_ref<const std::string&>()));
    if (!text.empty()) args.level = std::move(text);
  }
  auto period = parse_period(member_of(arguments, "period"), now);
  if (!period) return std::unexpected(std::move(period.error()));
  args.from = period->from;
  args.to = period->to;
  return args;
}

MomentDetails read_details(const ms::StoredMoment& row) {
  const auto& moment = row.moment;
  const std::string_view text = unicode::trim(moment.details ? std::string_view(*moment.details) : std::string_view());
  MomentDetails out;
  const auto parsed = qel_base::json::parse(text);
  if (!parsed || !parsed->is_object()) {
    out.message = text.empty() ? moment.title : std::string(text);
    return out;
  }
  out.message = first_text(*parsed, {"message", "text", "detail"}).value_or(moment.title);
  out.host = first_text(*parsed, {"host", "hostname", "computer"});
  out.os_user = first_text(*parsed, {"os_user", "user", "login"});
  out.metric = first_text(*parsed, {"metric"});
  if (const Json* series = member_of(*parsed, "series"); series != nullptr && series->is_array()) {
    for (const auto& element : *series) {
      if (!element.is_string()) continue;
      const auto trimmed = unicode::trim(element.get_ref<const std::string&>());
      if (!trimmed.empty()) out.series.emplace_back(trimmed);
    }
  }
  return out;
}

std::string clip_explanation(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  std::size_t offset = 0;
  for (std::size_t chars = 0; offset < trimmed.size(); ++chars) {
    if (chars == kExplanationChars) return fmt::format("{}…", trimmed.substr(0, offset));
    offset += unicode::decode_at(trimmed, offset).length;
  }
  return std::string(trimmed);
}

MomentGroup summarize_group(const MomentGroupKey& key, std::span<const MomentItem> items) {
  const MomentItem* latest = &items.front();
  const MomentItem* severest = &items.front();
  std::int64_t first_ts = items.front().row->moment.ts;
  std::uint64_t events = 0;
  for (const auto& item : items) {
    const auto& moment = item.row->moment;
    events += events_of(moment);
    first_ts = std::min(first_ts, moment.ts);
    // Later in the list wins ties: the smaller id, the older moment.
    if (moment.ts >= latest->row->moment.ts) latest = &item;
    if (ms::moments::parse_level(moment.level) >= ms::moments::parse_level(severest->row->moment.level)) {
      severest = &item;
    }
  }
  std::vector<std::string> series;
  for (const auto& item : items) series.insert(series.end(), item.details.series.begin(), item.details.series.end());
  std::ranges::sort(series);
  series.erase(std::unique(series.begin(), series.end()), series.end());

  std::vector<std::string> extra;
  for (const auto& name : series) {
    if (std::ranges::find(latest->details.series, name) == latest->details.series.end()) extra.push_back(name);
  }
  // An unexplained journal line is told by its label's latest title first.
  std::string explanation =
      key.label ? fmt::format("{}\n{}", oslog_title(latest->row->moment), latest->details.message) : latest->details.message;
  if (!extra.empty()) {
    const std::string_view label = latest->details.series.empty() ? "Ряды" : "Ещё ряды";
    const std::size_t named = std::min(extra.size(), kExtraNamed);
    const std::string rest = extra.size() > kExtraNamed ? fmt::format(" и ещё {}", extra.size() - kExtraNamed) : "";
    explanation = fmt::format("{} {}: {}{}.", trim_end(explanation), label,
                              fmt::join(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(named), ", "), rest);
  }
  return MomentGroup{
      .source = key.source,
      .code = key.code,
      .level = severest->row->moment.level,
      .series = std::move(series),
      .explanation = clip_explanation(explanation),
      .infobase = key.infobase,
      .metric = key.metric,
      .host = latest->details.host,
      .os_user = latest->details.os_user,
      .count = events,
      .moments = items.size(),
      .first_ts = first_ts,
      .last_ts = latest->row->moment.ts,
  };
}

ms::StoreResult<Json> digest(ms::MetricsStore& store, const MomentsDigestArgs& args) {
  auto rows = ms::moments::moments_in_range(store, args.from, args.to, kReadLimit);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<MomentGroupKey, std::vector<MomentItem>> grouped;
  std::uint64_t total = 0;
  std::uint64_t stored = 0;
  for (const auto& row : *rows) {
    if (args.level && !level_matches(row.moment.level, *args.level)) continue;
    total += events_of(row.moment);
    ++stored;
    MomentDetails details = read_details(row);
    auto explanation = explanation_row(row.moment);
    auto label = oslog_label(row.moment, explanation);
    MomentGroupKey key{row.moment.source,        row.moment.infobase, row.moment.kind, details.metric,
                       std::move(explanation), std::move(label)};
    grouped[std::move(key)].push_back(MomentItem{&row, std::move(details)});
  }
  std::vector<MomentGroup> groups;
  for (const auto& [key, items] : grouped) groups.push_back(summarize_group(key, items));
  std::ranges::stable_sort(groups, [](const MomentGroup& a, const MomentGroup& b) {
    const int ra = ms::moments::parse_level(a.level);
    const int rb = ms::moments::parse_level(b.level);
    if (ra != rb) return ra > rb;
    if (a.count != b.count) return a.count > b.count;
    return a.last_ts > b.last_ts;
  });
  const std::size_t all = groups.size();
  if (groups.size() > kGroupsKept) groups.resize(kGroupsKept);

  const std::int32_t offset = text_offset(store);
  const std::string note = groups.size() < all ? fmt::format(" Показаны не все — {} самых важных.", groups.size()) : "";
  const std::string written = stored != total ? fmt::format(" (записей журнала: {})", stored) : "";
  const std::string header = fmt::format("За период {} — {} заметных моментов: {}{}, различных групп: {}.{}",
                                         format_day_time(offset, args.from), format_day_time(offset, args.to), total, written,
                                         all, note);
  Json list = Json::array();
  std::vector<std::string> lines;
  for (const auto& group : groups) {
    list.push_back(group_json(group));
    lines.push_back(group_line(group, offset));
  }
  const std::string text = groups.empty() ? fmt::format("{} Журнал за это время пуст.", header)
                                          : fmt::format("{}\n{}", header, fmt::join(lines, "\n"));
  return Json{{"period", Json{{"from", args.from}, {"to", args.to}}},
              {"total", total},
              {"groups", std::move(list)},
              {"digest", text}};
}

std::optional<std::string> reject_unknown_fields(const Json* object, std::span<const std::string_view> allowed,
                                                 std::string_view prefix) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  for (const auto& [key, value] : object->items()) {
    if (std::ranges::find(allowed, key) != allowed.end()) continue;
    return fmt::format("поля {}{} нет; допустимы: {}", prefix, key, fmt::join(allowed, ", "));
  }
  return std::nullopt;
}

}  // namespace qel_executor::metrics_mcp::moments
