// The capacity forecast as the block shows it: the state and headline of the
// model's answer, the forecast table, the self-check of the last saved
// forecast and the caveats.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/infobase_db_settings.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"

namespace qel_exec_reports::reports::blocks::capacity {

namespace {

namespace model = reports::capacity::model;

// Turns the model's answer into what the block shows: a refusal becomes a state and a short
// reason, an estimate becomes a headline, a forecast table, an optional self-check against the
// last saved forecast, and caveats. forecast() drives it all and goes in a fixed order, because
// the caveats depend on the finished headline. Bounds pass through finite(), so a missing bound
// reads the same in the headline, the table and the saved record. The headline gives people on top
// of the usual load, while the table and the record give absolute numbers of people.
constexpr std::string_view kPresentMix = "при нынешнем составе работы";
constexpr std::string_view kTwiceAsMany = "не меньше чем вдвое больше, чем было";

constexpr std::array<std::string_view, 12> kMonths{"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                                   "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// One stop reason in three wordings: phrase ends a headline that has a range, reached stands alone
// as a headline, cell goes into the table and the saved record.
struct StopTexts {
  std::string_view phrase;
  std::string_view reached;
  std::string_view cell;
};

StopTexts stop_texts(model::CapacityStop stop) {
  switch (stop) {
    case model::CapacityStop::ResponseTime:
      return {"упрёмся во время ответа", "уже сейчас на пределе времени ответа", "упрёмся во время ответа"};
    case model::CapacityStop::Locks:
      return {"упрёмся в блокировки, железо не поможет", "уже сейчас упираемся в блокировки, железо не поможет",
              "упрёмся в блокировки, железо не поможет"};
    case model::CapacityStop::Processor:
      return {"раньше кончится процессор этой машины", "уже сейчас на пределе процессора этой машины",
              "раньше кончится процессор этой машины"};
    case model::CapacityStop::None:
      break;
  }
  // With None the phrase is empty, so estimate_text() returns the reached text before it could use
  // it.
  return {"", "предел не виден в пределах двух максимумов", "предел не виден в пределах двух максимумов"};
}

std::optional<std::chrono::year_month_day> local_date(std::int64_t t, std::int32_t offset) {
  const auto day = format::local_day(t, offset);
  if (!day) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{*day}}};
}

// «5 марта».
std::optional<std::string> day_and_month(std::int64_t t, std::int32_t offset) {
  const auto date = local_date(t, offset);
  if (!date) return std::nullopt;
  // Calendar months count from 1 and the array from 0, hence the minus one.
  return fmt::format("{} {}", static_cast<unsigned>(date->day()), kMonths[static_cast<unsigned>(date->month()) - 1]);
}

std::string_view mark_kind_name(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames{{
      {"config_update", "обновление конфигурации"},
      {"settings_change", "изменение настроек"},
      {"platform_update", "обновление платформы"},
      {"hardware_change", "замена железа"},
      {"infobase_restore", "загрузка базы"},
      {"ops_rules_change", "смена правил разбора"},
      {"dbms_settings_change", "изменение настроек SQL Server"},
  }};
  for (const auto& [id, name] : kNames)
    if (id == kind) return name;
  // An unknown kind is shown by its id. The result then views the caller's string and must not
  // outlive it.
  return kind;
}

// Gives a number for a finite Within bound. Any other alternative, or an infinite or NaN value,
// becomes nullopt, which the callers word as a limit out of sight.
std::optional<double> finite(const model::Limit& limit) {
  if (const auto* within = std::get_if<model::Within>(&limit); within && std::isfinite(within->people)) return within->people;
  return std::nullopt;
}

// The window's last second, the date of its points.
std::int64_t last_second(const CapacitySeries& series) {
  // The smallest int64 is returned as it is, since subtracting one from it would overflow.
  return series.window_end == std::numeric_limits<std::int64_t>::min() ? series.window_end : series.window_end - 1;
}

// Half away from zero, as a whole number's text.
std::string whole(double x) { return fmt::format("{}", static_cast<std::int64_t>(std::round(x))); }

// Words the room left above the usual load. With usual 30, lower 45.4 and upper 62.8 the
// differences 15.4 and 32.8 round to 15 and 33, so the text says from 15 to 33 more people.
std::string estimate_text(const model::Estimate& e) {
  const auto texts = stop_texts(e.stop);
  if (e.stop == model::CapacityStop::None) return std::string(texts.reached);
  const auto lower = finite(e.lower);
  if (!lower) return fmt::format("{}. {}", kTwiceAsMany, texts.phrase);
  const double lo = std::round(*lower - e.usual_people);
  // Tested before the upper bound: once the lower bound rounds to no spare people, the limit
  // counts as reached however high the upper one is. Usual 30 and lower 30.3 give 0 and end here.
  if (lo <= 0) return std::string(texts.reached);
  const auto upper = finite(e.upper);
  if (!upper) return fmt::format("ещё не меньше {} человек {}, дальше двух максимумов не видно. {}", whole(lo), kPresentMix, texts.phrase);
  const std::string lo_text = whole(lo);
  const std::string hi_text = whole(std::round(*upper - e.usual_people));
  // The rounded texts are compared, not the doubles, so 15.2 and 15.4 read as one number and not
  // as a range from 15 to 15.
  if (lo_text == hi_text) return fmt::format("ещё {} человек {}. {}", lo_text, kPresentMix, texts.phrase);
  return fmt::format("ещё от {} до {} человек {}. {}", lo_text, hi_text, kPresentMix, texts.phrase);
}

std::pair<BlockState, std::string> refusal(const model::RefusalReason& reason) {
  if (std::holds_alternative<model::UnevenData>(reason)) return {BlockState::Collecting, "данные слишком неровные для прогноза"};
  if (std::holds_alternative<model::NeedsTechlog>(reason)) return {BlockState::NeedsEnable, "нужен техжурнал"};
  if (const auto* short_history = std::get_if<model::TooShort>(&reason)) {
    // Missing hours are reported before missing days; the days are named once the hours suffice.
    if (short_history->hours < short_history->need_hours)
      return {BlockState::Collecting, fmt::format("{} из {} рабочих часов", short_history->hours, short_history->need_hours)};
    return {BlockState::Collecting, fmt::format("{} из {} суток", short_history->days, short_history->need_days)};
  }
  // The three reasons above have returned by now; std::get would throw on any alternative but
  // FlatLoad.
  const auto& flat = std::get<model::FlatLoad>(reason);
  // The load is flat when the 90th percentile is less than twice the 10th. With 12 and 20 the test
  // is 24 > 20 and the spread is named; with 10 and 20 it is 20 > 20, false, and the count of
  // levels is named instead.
  if (2 * flat.p10 > flat.p90) {
    return {BlockState::Collecting,
            fmt::format("нагрузка почти ровная: от {} до {} человек — предел не виден, нужен разброс хотя бы вдвое",
                        format::one_decimal(flat.p10), format::one_decimal(flat.p90))};
  }
  return {BlockState::Collecting, fmt::format("нужно больше разных уровней нагрузки: набрано {} из {}", flat.levels, flat.need_levels)};
}

// A missing bound gets words and no numeric value, so the cell holds no invented number.
TableCell bound_cell(const model::Limit& limit) {
  if (const auto people = finite(limit)) return {format::one_decimal(*people), *people};
  return {std::string(kTwiceAsMany), std::nullopt};
}

// Builds a single row whose cells follow the order of the columns above them; a column added or
// moved needs the same change in the row.
ReportTable forecast_table(const model::Estimate& e, std::int64_t points_end, std::size_t infobase_count, std::int32_t offset) {
  std::string title = "Прогноз: разных людей за час";
  if (infobase_count > 1) title += " (человек в двух базах считается дважды)";
  ReportTable table{std::move(title),
                    {block::table_column("lower", "Нижняя граница", ""), block::table_column("upper", "Верхняя граница", ""),
                     block::table_column("usual", "Обычная нагрузка", ""), block::table_column("max_people", "Максимум людей", ""),
                     block::table_column("window_end", "Дата точек", ""), block::table_column("stop", "Причина упора", "")},
                    {},
                    false};
  const auto date = local_date(points_end, offset);
  // If the local date can't be computed, the raw timestamp is the text. The cell's numeric value
  // is the timestamp in both cases.
  const std::string date_text = date ? fmt::format("{:02}.{:02}.{}", static_cast<unsigned>(date->day()),
                                                   static_cast<unsigned>(date->month()), static_cast<int>(date->year()))
                                     : std::to_string(points_end);
  table.rows.push_back({{bound_cell(e.lower),
                         bound_cell(e.upper),
                         {format::one_decimal(e.usual_people), e.usual_people},
                         {format::one_decimal(e.max_people), e.max_people},
                         {date_text, static_cast<double>(points_end)},
                         {std::string(stop_texts(e.stop).cell), std::nullopt}},
                        std::nullopt,
                        std::nullopt});
  return table;
}

// Words the saved bounds as absolute people, unlike estimate_text(): 40.2 and 55.7 become 40–56.
// Bounds that round to the same number collapse into one.
std::string stored_range(const build::DeferredForecast& stored) {
  if (!stored.lower) return std::string(kTwiceAsMany);
  const std::string lo = whole(*stored.lower);
  if (!stored.upper) return fmt::format("не меньше {} человек (дальше двух максимумов не видно)", lo);
  const std::string hi = whole(*stored.upper);
  return lo == hi ? fmt::format("{} человек", lo) : fmt::format("{}–{} человек", lo, hi);
}

std::optional<ReportTable> self_check_table(const model::Estimate& e, const CapacitySeries& series, std::int32_t offset,
                                            const std::optional<build::DeferredForecast>& stored) {
  if (!stored) return std::nullopt;
  // A forecast saved before the change mark described the system as it was before that change, so
  // it is not judged by the hours after it.
  if (series.change_mark && stored->saved_at < series.change_mark->ts) return std::nullopt;
  // There is something to check once the load has gone above the maximum known at saving. Written
  // as a negation, the test also drops a NaN on either side.
  if (!(e.max_people > stored->max_people)) return std::nullopt;
  const auto date = day_and_month(stored->saved_at, offset);
  if (!date) return std::nullopt;
  const std::string range = stored_range(*stored);
  std::string text;
  if (const auto level = model::first_slowdown_level(series.hours, stored->max_people, 1.5)) {
    // A range with a lower bound alone ends in a parenthesis, so a semicolon follows it; the other
    // forms take a comma.
    const char* separator = stored->lower && !stored->upper ? "; " : ", ";
    text = fmt::format("{} прогнозировали предел {}{}замедление в 1,5 раза наступило на {}", *date, range, separator, *level);
  } else if (stored->upper && e.max_people > *stored->upper) {
    // No slowdown was found, yet the load has passed the saved upper bound. With 70 people now and
    // an upper bound of 56, the forecast is called cautious.
    text = fmt::format("{} прогнозировали предел {}, сейчас уже до {}, а замедления в 1,5 раза нет — прогноз был осторожным", *date, range,
                       format::one_decimal(e.max_people));
  } else {
    // Also the outcome when no upper bound was saved, since there is then nothing to exceed.
    text = fmt::format("прогноз пока держится: сейчас до {} человек", format::one_decimal(e.max_people));
  }
  return ReportTable{"Самопроверка прогноза", {block::table_column("self_check", "Что видно", "")}, {{{{text, std::nullopt}}, std::nullopt, std::nullopt}}, false};
}

// Blank addresses count as neither local nor remote. Local and remote together give the mixed
// text, remote alone the other one, and a list that is local or empty gives no caveat.
std::optional<std::string> dbms_caveat(const build::ReportHosts& hosts) {
  bool local = false;
  bool remote = false;
  for (const auto& address : hosts.dbms_hosts) {
    const auto trimmed = qel_base::unicode::trim(address);
    if (trimmed.empty()) continue;
    (qel_exec_core::is_local_sql_server(trimmed, hosts.os_hosts, hosts.local_addresses) ? local : remote) = true;
  }
  if (remote && local) return "у части баз СУБД на другом сервере";
  if (remote) return "СУБД на другом сервере, её процессор здесь не виден";
  return std::nullopt;
}

ReportTable caveats_table(const std::string& headline, const build::ReportHosts& hosts) {
  ReportTable table{"Оговорки", {block::table_column("note", "Что видно", "")}, {}, false};
  const auto add = [&](std::string text) { table.rows.push_back({{{std::move(text), std::nullopt}}, std::nullopt, std::nullopt}); };
  // The present-mix note is added when the headline lacks it, as with a limit already reached. The
  // search works because estimate_text() inserts this same constant; wording typed in by hand
  // there would show the note twice.
  if (headline.find(kPresentMix) == std::string::npos) add(std::string(kPresentMix));
  add("не дальше двух максимумов виденной нагрузки");
  add("предварительно, до проверки на настоящих серверах 1С");
  add("процессор — этой машины");
  if (auto caveat = dbms_caveat(hosts)) add(std::move(*caveat));
  return table;
}

}  // namespace

// Appends the date and the kind of the change that started the window. Without a mark, or with a
// date that can't be computed, the text stays as given.
BlockHeadline change_mark_text(const CapacitySeries& series, std::int32_t day_utc_offset_s, const std::string& text) {
  BlockHeadline headline{text, std::nullopt, "", std::nullopt};
  if (!series.change_mark) return headline;
  const auto date = day_and_month(series.change_mark->ts, day_utc_offset_s);
  if (!date) return headline;
  headline.text = fmt::format("{}, считаем с {}: {}", text, *date, mark_kind_name(series.change_mark->kind));
  return headline;
}

// Gives the state and bare text, before any change mark is added to it.
std::pair<BlockState, std::string> headline_of(const model::CapacityForecast& answer) {
  if (const auto* refused = std::get_if<model::Refused>(&answer)) return refusal(refused->reason);
  return {BlockState::Ready, estimate_text(std::get<model::Estimate>(answer))};
}

std::vector<ReportTable> estimate_details(const model::Estimate& e, const CapacitySeries& series, std::size_t infobase_count,
                                          const build::ReportHosts& hosts, std::int32_t day_utc_offset_s,
                                          const std::optional<build::DeferredForecast>& stored, const std::string& headline) {
  std::vector<ReportTable> details{forecast_table(e, last_second(series), infobase_count, day_utc_offset_s)};
  if (auto check = self_check_table(e, series, day_utc_offset_s, stored)) details.push_back(std::move(*check));
  details.push_back(caveats_table(headline, hosts));
  return details;
}

// Fills the block and returns the record to save. On a refusal the state and headline are set, the
// details stay untouched and nothing is returned for saving.
std::optional<build::ForecastToDefer> forecast(ReportBlock& block, const CapacitySeries& series, std::size_t infobase_count,
                                               const build::ReportHosts& hosts, std::int32_t day_utc_offset_s,
                                               const std::optional<build::DeferredForecast>& stored) {
  const auto answer = model::estimate(series.scatter, series.check, series.hours, day_utc_offset_s);
  auto [state, text] = headline_of(answer);
  block.state = state;
  block.headline = change_mark_text(series, day_utc_offset_s, text);
  const auto* e = std::get_if<model::Estimate>(&answer);
  if (e == nullptr) return std::nullopt;
  // Reads block.headline, so the headline must already be assigned; dereferencing it while empty
  // would be undefined behaviour.
  block.details = estimate_details(*e, series, infobase_count, hosts, day_utc_offset_s, stored, block.headline->text);
  // Bounds are saved as absolute people, with nullopt for one out of sight, next to the seen
  // maximum that a later self-check compares with.
  return build::ForecastToDefer{finite(e->lower), finite(e->upper), e->max_people, last_second(series), std::string(stop_texts(e->stop).cell)};
}

}  // namespace qel_exec_reports::reports::blocks::capacity
