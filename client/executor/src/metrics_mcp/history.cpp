// The retelling of each chosen series: values, trend, the latest value
// against the same hour of the four weeks before, coverage and gaps, each
// over the period read to its end from the finer layers.
#include "metrics_mcp/history.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"

namespace qel_executor::metrics_mcp::history {
namespace {

namespace ms = qel_metrics_store;
using ms::LayerPoint;

constexpr std::int64_t kFourWeeks = 2'419'200;
constexpr std::size_t kListed = 10;
constexpr std::size_t kGapsWritten = 3;

std::string series_ref(std::int64_t id, const HistoryDigestArgs& args, std::int64_t step) {
  return fmt::format("qel-metrics:{}:{}:{}:{}", id, args.from, args.to, step);
}

std::string value_text(double value, const std::string& unit) {
  return unit.empty() ? number_text(value) : number_text(value) + " " + unit;
}

std::vector<LayerPoint> buckets_of(const ms::SeriesRead& read) {
  if (const auto* layer = std::get_if<std::vector<LayerPoint>>(&read.points)) return *layer;
  std::vector<LayerPoint> out;
  for (const auto& point : std::get<std::vector<ms::RawPoint>>(read.points)) {
    out.push_back({point.ts, point.value, point.value, point.value});
  }
  return out;
}

// A period's points, each with the time it holds, which the coverage adds
// up, and the samples it holds, by which a mean weighs it as the roll-ups
// do, so that no roll-up moves the mean.
struct Points {
  std::vector<LayerPoint> rows;
  std::vector<std::int64_t> held;
  std::vector<std::int64_t> samples;
  std::int64_t held_total = 0;
};

Points points_of(const ms::SeriesRead& read) {
  // Buckets reaching past the period give no point, but cover their part.
  Points out{buckets_of(read), read.held, read.samples, read.edge_held_s};
  for (const std::int64_t held : out.held) out.held_total += held;
  return out;
}

// The mean of the points that `take` keeps, each weighed by the samples it
// holds. Null when none is kept.
template <class Take>
std::optional<double> mean_of(const Points& points, Take take) {
  double sum = 0;
  std::int64_t weight = 0;
  for (std::size_t i = 0; i < points.rows.size(); ++i) {
    if (!take(points.rows[i])) continue;
    sum += points.rows[i].avg_value * static_cast<double>(points.samples[i]);
    weight += points.samples[i];
  }
  if (weight == 0) return std::nullopt;
  return sum / static_cast<double>(weight);
}

struct LocalHour {
  std::int64_t hour = 0;
  bool weekend = false;
  friend bool operator==(const LocalHour&, const LocalHour&) = default;
};

LocalHour local_hour(std::int64_t ts, std::int32_t offset) {
  const std::int64_t local = ts + offset;
  const std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  const std::int64_t second = local - days * 86400;
  // 1970-01-01 was a Thursday: day 0 is weekday 4 counting from Sunday.
  const std::int64_t weekday = ((days + 4) % 7 + 7) % 7;
  return {second / 3600, weekday == 0 || weekday == 6};
}

std::string values_line(const Points& points, const std::string& unit) {
  double low = points.rows.front().min_value;
  double high = points.rows.front().max_value;
  for (const auto& row : points.rows) {
    low = std::min(low, row.min_value);
    high = std::max(high, row.max_value);
  }
  const double mean = *mean_of(points, [](const LayerPoint&) { return true; });
  return fmt::format("Минимум {}, среднее {}, максимум {}.", value_text(low, unit), value_text(mean, unit),
                     value_text(high, unit));
}

std::string trend_line(const Points& points, const HistoryDigestArgs& args, const std::string& unit) {
  const std::int64_t mid = args.from + (args.to - args.from) / 2;
  const auto first = mean_of(points, [&](const LayerPoint& row) { return row.ts < mid; });
  const auto second = mean_of(points, [&](const LayerPoint& row) { return row.ts >= mid; });
  if (!first || !second) return "Тренд: судить не по чему — точки есть только в одной половине периода.";
  const double a = *first;
  const double b = *second;
  const double larger = std::max(std::abs(a), std::abs(b));
  const double change = std::abs(b - a);
  std::string_view word = "ровно";
  if (!(change < 1e-9 || larger == 0 || change / larger < 0.1)) word = b > a ? "рост" : "спад";
  return fmt::format("Тренд: {} — первая половина периода {}, вторая {}.", word, value_text(a, unit), value_text(b, unit));
}

// The mean of each hour of the four weeks before the period that falls on
// the local hour `at`: the whole hour buckets of that hour of each day, then
// the period read of the stretch past the newest of them up to the period's
// start, its points weighed into the hours they fall in. An hour bucket
// that `to` cuts is no whole hour before the period: the read takes it.
ms::StoreResult<std::vector<double>> same_hours(ms::MetricsStore& store, std::int64_t series_id, std::int64_t to,
                                                LocalHour at, std::int32_t offset) {
  namespace read = ms::series_read;
  const std::int64_t from = saturating_sub(to, kFourWeeks);
  const std::int64_t whole_to = ms::bucket_start(to, 3600);
  auto hours = read::hour_of_day_values(store, ms::Layer::Hour, series_id, from, whole_to, offset, at.hour);
  if (!hours) return std::unexpected(std::move(hours.error()));
  std::vector<double> kept;
  for (const auto& hour : *hours) {
    if (local_hour(hour.ts, offset) == at) kept.push_back(hour.value);
  }
  auto newest = read::latest_in_layer(store, series_id, ms::Layer::Hour, from, whole_to);
  if (!newest) return std::unexpected(std::move(newest.error()));
  const std::int64_t tail_from = *newest ? read::after_bucket((*newest)->ts, ms::Layer::Hour, to) : from;
  if (tail_from >= to) return kept;
  auto tail = read::read_period(store, series_id, tail_from, to, 300);
  if (!tail) return std::unexpected(std::move(tail.error()));
  if (!*tail) return kept;
  const Points points = points_of(**tail);
  std::map<std::int64_t, std::pair<double, double>> parts;  // hour → weighed sum, weight
  for (std::size_t i = 0; i < points.rows.size(); ++i) {
    const LayerPoint& row = points.rows[i];
    if (!(local_hour(row.ts, offset) == at)) continue;
    auto& [sum, weight] = parts[ms::bucket_start(row.ts, 3600)];
    sum += row.avg_value * static_cast<double>(points.samples[i]);
    weight += static_cast<double>(points.samples[i]);
  }
  for (const auto& [hour, part] : parts) {
    if (part.second > 0) kept.push_back(part.first / part.second);
  }
  return kept;
}

ms::StoreResult<std::string> usual_line(ms::MetricsStore& store, const ms::SeriesRow& series,
                                        const ms::series_read::LayerValue& latest, const HistoryDigestArgs& args,
                                        std::int32_t offset) {
  const LocalHour at = local_hour(latest.ts, offset);
  auto same = same_hours(store, series.id, args.from, at, offset);
  if (!same) return std::unexpected(std::move(same.error()));
  std::vector<double>& kept = *same;
  const std::string_view day_class = at.weekend ? "выходные" : "будни";
  const std::string now = fmt::format("{} (последняя точка {})", value_text(latest.value, series.unit),
                                      format_day_time(offset, latest.ts));
  if (kept.size() < 5) {
    return fmt::format("Сейчас {}; сравнивать не с чем: за прошлые 4 недели в этот час ({}) набралось наблюдений: {}.",
                       now, day_class, kept.size());
  }
  std::ranges::sort(kept);
  const std::size_t n = kept.size();
  const double q1 = kept[(n - 1) / 4];
  const double q3 = kept[3 * (n - 1) / 4];
  // Judged on the figures as written: a value the shown range holds is usual.
  const double shown = shown_value(latest.value);
  std::string_view verdict = "как обычно";
  if (shown > shown_value(q3)) {
    verdict = "выше обычного";
  } else if (shown < shown_value(q1)) {
    verdict = "ниже обычного";
  }
  return fmt::format("Сейчас {}; обычно в это время ({}, прошлые 4 недели) {}–{} (наблюдений: {}) — {}.", now, day_class,
                     number_text(q1), value_text(q3, series.unit), n, verdict);
}

// `recording` says the series' first point lies inside the period, so that
// the stretch before it is no gap.
std::string gaps_line(const std::vector<ms::Gap>& gaps, const std::string& source, std::int32_t offset, bool recording) {
  if (gaps.empty()) return recording ? "Разрывов с начала записи нет." : "Разрывов нет: точки на месте весь период.";
  std::string joined;
  for (std::size_t i = 0; i < gaps.size() && i < kGapsWritten; ++i) {
    if (i > 0) joined += "; ";
    joined += fmt::format("{} — {} ({})", format_day_time(offset, gaps[i].from), format_day_time(offset, gaps[i].to),
                          duration_text(gaps[i].to - gaps[i].from));
  }
  const std::string tail = gaps.size() > kGapsWritten ? fmt::format(" и ещё {}", gaps.size() - kGapsWritten) : "";
  return fmt::format("Разрывы: {}{}. Источник ряда — {}.", joined, tail, source_label(source));
}

// What a period without points says: what the store holds of the series,
// never that the series was not written then.
std::string no_points_line(const std::optional<ms::SeriesSpan>& span, std::int32_t offset) {
  if (!span) return "Точек этого ряда в хранилище пока нет.";
  return fmt::format("За этот период в хранилище пока нет точек ряда; записаны точки с {} по {}.",
                     format_day_time(offset, span->first_ts), format_day_time(offset, span->last_ts));
}

// Whole percents rounded half up, but a period not covered whole is never
// said to be: its tenths there are rounded down («99,6 %»).
std::string covered_percent(std::int64_t held, std::int64_t length) {
  const std::int64_t whole = (200 * held + length) / (2 * length);
  if (whole < 100 || held >= length) return fmt::format("{}", whole);
  return fmt::format("99,{}", 1000 * held / length % 10);
}

std::string coverage_line(std::int64_t held, std::int64_t length) {
  return fmt::format("Покрытие периода {} % ({} из {}).", covered_percent(held, length), duration_text(held),
                     duration_text(length));
}

ms::StoreResult<std::string> series_digest(ms::MetricsStore& store, const ms::SeriesRow& series,
                                           const HistoryDigestArgs& args, std::int64_t step) {
  const std::string ref = series_ref(series.id, args, step);
  auto read = ms::series_read::read_period(store, series.id, args.from, args.to, step);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return fmt::format("Ряд «{}» из хранилища пропал между запросами. Ссылка на ряд: {}.", series.name, ref);
  const std::int32_t offset = text_offset(store);
  // The read dates the recording by its first point, within the period.
  const std::int64_t first = (*read)->recorded_from;
  const bool recording = first > args.from && first < args.to;
  const Points points = points_of(**read);
  std::vector<std::string> lines{fmt::format("Ряд «{}» (источник: {}), период {} — {}, шаг {}.", series.name,
                                             source_label(series.source), format_day_time(offset, args.from),
                                             format_day_time(offset, args.to), duration_text((*read)->step_s))};
  const std::int64_t length = args.to - args.from;
  if (points.rows.empty()) {
    auto span = ms::series_read::series_span(store, series.id);
    if (!span) return std::unexpected(std::move(span.error()));
    lines.push_back(no_points_line(*span, offset));
    lines.push_back(coverage_line(0, length));
  } else {
    if (recording) {
      lines.push_back(fmt::format("Запись ряда идёт с {}: раньше точек в хранилище нет.", format_day_time(offset, first)));
    }
    lines.push_back(values_line(points, series.unit));
    lines.push_back(trend_line(points, args, series.unit));
    // «Сейчас» is the same before and after a roll-up, and never a bucket
    // reaching past the period.
    const LayerPoint& last = points.rows.back();
    auto latest = ms::series_read::newest_point(store, series.id, {last.ts, last.avg_value, (*read)->runs.back().layer}, args.to);
    if (!latest) return std::unexpected(std::move(latest.error()));
    auto usual = usual_line(store, series, *latest, args, offset);
    if (!usual) return std::unexpected(std::move(usual.error()));
    lines.push_back(std::move(*usual));
    lines.push_back(coverage_line(points.held_total, length));
    lines.push_back(gaps_line((*read)->gaps, series.source, offset, recording));
  }
  lines.push_back(fmt::format("Ссылка на ряд: {}.", ref));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string series_word(std::size_t n) {
  if (n % 10 == 1 && n % 100 != 11) return "ряд";
  if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14)) return "ряда";
  return "рядов";
}

std::string not_found(const std::vector<ms::SeriesRow>& rows, const std::string& query) {
  if (rows.empty()) return fmt::format("Рядов по запросу «{}» не нашлось: хранилище рядов пока пустое.", query);
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < rows.size() && i < kListed; ++i) {
    listed.push_back(fmt::format("«{}» ({})", rows[i].name, source_label(rows[i].source)));
  }
  return fmt::format("Рядов по запросу «{}» не нашлось. Сейчас в хранилище есть: {}.", query, fmt::join(listed, ", "));
}

}  // namespace

double shown_value(double value) { return std::round(value * 10) / 10; }

std::string number_text(double value) {
  const double rounded = shown_value(value);
  const double whole = std::round(rounded);
  if (std::abs(rounded - whole) < 1e-9) return fmt::format("{}", whole);
  std::string text = fmt::format("{:.1f}", rounded);
  std::ranges::replace(text, '.', ',');
  return text;
}

std::string duration_text(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  if (s < 60) return fmt::format("{} с", s);
  if (s < 3600) return fmt::format("{} мин", s / 60);
  if (s % 3600 < 60) return fmt::format("{} ч", s / 3600);
  return fmt::format("{} ч {} мин", s / 3600, s % 3600 / 60);
}

std::int64_t step_for(std::int64_t length) {
  if (length <= 3600) return 60;
  if (length <= 43200) return 300;
  return 3600;
}

std::expected<HistoryDigestArgs, std::string> parse_args(const Json& arguments, std::int64_t now) {
  if (!arguments.is_object()) return std::unexpected(std::string("аргументы должны быть объектом JSON"));
  const Json* series = member_of(arguments, "series");
  const std::string trimmed =
      series != nullptr && series->is_string() ? std::string(qel_base::unicode::trim(series->get_ref<const std::string&>())) : "";
  if (trimmed.empty()) return std::unexpected(std::string("нужно поле series: ключ ряда, имя ряда или название группы"));
  auto period = parse_period(member_of(arguments, "period"), now);
  if (!period) return std::unexpected(std::move(period.error()));
  return HistoryDigestArgs{trimmed, period->from, period->to};
}

ms::StoreResult<Json> digest(ms::MetricsStore& store, const HistoryDigestArgs& args) {
  const std::int64_t step = step_for(args.to - args.from);
  auto rows = ms::series_read::list_series(store);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const Choice choice = choose_series(*rows, args.series);
  Json shown = Json::array();
  std::vector<std::string> paragraphs;
  if (choice.shown.empty()) paragraphs.push_back(not_found(*rows, args.series));
  if (choice.matched > choice.shown.size()) {
    paragraphs.push_back(fmt::format(
        "По запросу подошло {} {} — показаны не все. Ниже {} из них, отобранных по кругу между источниками, базами и "
        "типами событий; уточните запрос (точное имя ряда, метка базы журнала регистрации), чтобы увидеть остальные.",
        choice.matched, series_word(choice.matched), choice.shown.size()));
  }
  for (const auto& series : choice.shown) {
    auto text = series_digest(store, series, args, step);
    if (!text) return std::unexpected(std::move(text.error()));
    shown.push_back(Json{{"series_ref", series_ref(series.id, args, step)},
                         {"name", series.name},
                         {"source", series.source},
                         {"unit", series.unit},
                         {"digest", *text}});
    paragraphs.push_back(std::move(*text));
  }
  return Json{{"period", Json{{"from", args.from}, {"to", args.to}, {"step_s", step}}},
              {"series", std::move(shown)},
              {"digest", fmt::format("{}", fmt::join(paragraphs, "\n\n"))}};
}

}  // namespace qel_executor::metrics_mcp::history
