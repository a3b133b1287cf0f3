// The retelling of each chosen series: values, trend, the latest value
// against the same hour of the four weeks before, coverage and gaps.
#include "metrics_mcp/history.hpp"

#include <algorithm>
#include <cmath>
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

double mean_avg(const std::vector<LayerPoint>& rows) {
  double sum = 0;
  for (const auto& row : rows) sum += row.avg_value;
  return sum / static_cast<double>(rows.size());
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

std::string values_line(const std::vector<LayerPoint>& rows, const std::string& unit) {
  double low = rows.front().min_value;
  double high = rows.front().max_value;
  for (const auto& row : rows) {
    low = std::min(low, row.min_value);
    high = std::max(high, row.max_value);
  }
  return fmt::format("Минимум {}, среднее {}, максимум {}.", value_text(low, unit), value_text(mean_avg(rows), unit),
                     value_text(high, unit));
}

std::string trend_line(const std::vector<LayerPoint>& rows, const HistoryDigestArgs& args, const std::string& unit) {
  const std::int64_t mid = args.from + (args.to - args.from) / 2;
  std::vector<LayerPoint> first;
  std::vector<LayerPoint> second;
  for (const auto& row : rows) (row.ts < mid ? first : second).push_back(row);
  if (first.empty() || second.empty()) {
    return "Тренд: судить не по чему — точки есть только в одной половине периода.";
  }
  const double a = mean_avg(first);
  const double b = mean_avg(second);
  const double larger = std::max(std::abs(a), std::abs(b));
  const double change = std::abs(b - a);
  std::string_view word = "ровно";
  if (!(change < 1e-9 || larger == 0 || change / larger < 0.1)) word = b > a ? "рост" : "спад";
  return fmt::format("Тренд: {} — первая половина периода {}, вторая {}.", word, value_text(a, unit), value_text(b, unit));
}

ms::StoreResult<std::string> usual_line(ms::MetricsStore& store, const ms::SeriesRow& series,
                                        const std::vector<LayerPoint>& rows, const HistoryDigestArgs& args,
                                        std::int32_t offset) {
  const LayerPoint& latest = rows.back();
  const LocalHour at = local_hour(latest.ts, offset);
  auto before = ms::series_read::read_series(store, series.id, saturating_sub(args.from, kFourWeeks), args.from, 3600);
  if (!before) return std::unexpected(std::move(before.error()));
  std::vector<double> kept;
  if (*before) {
    for (const auto& row : buckets_of(**before)) {
      if (local_hour(row.ts, offset) == at) kept.push_back(row.avg_value);
    }
  }
  const std::string_view day_class = at.weekend ? "выходные" : "будни";
  const std::string now = value_text(latest.avg_value, series.unit);
  if (kept.size() < 5) {
    return fmt::format("Сейчас {}; сравнивать не с чем: за прошлые 4 недели в этот час ({}) набралось наблюдений: {}.",
                       now, day_class, kept.size());
  }
  std::ranges::sort(kept);
  const std::size_t n = kept.size();
  const double q1 = kept[(n - 1) / 4];
  const double q3 = kept[3 * (n - 1) / 4];
  std::string_view verdict = "как обычно";
  if (latest.avg_value > q3) {
    verdict = "выше обычного";
  } else if (latest.avg_value < q1) {
    verdict = "ниже обычного";
  }
  return fmt::format("Сейчас {}; обычно в это время ({}, прошлые 4 недели) {}–{} (наблюдений: {}) — {}.", now, day_class,
                     number_text(q1), value_text(q3, series.unit), n, verdict);
}

std::string gaps_line(const std::vector<ms::Gap>& gaps, const std::string& source, std::int32_t offset) {
  if (gaps.empty()) return "Разрывов нет: точки на месте весь период.";
  std::string joined;
  for (std::size_t i = 0; i < gaps.size() && i < kGapsWritten; ++i) {
    if (i > 0) joined += "; ";
    joined += fmt::format("{} — {} ({})", format_day_time(offset, gaps[i].from), format_day_time(offset, gaps[i].to),
                          duration_text(gaps[i].to - gaps[i].from));
  }
  const std::string tail = gaps.size() > kGapsWritten ? fmt::format(" и ещё {}", gaps.size() - kGapsWritten) : "";
  return fmt::format("Разрывы: {}{}. Источник ряда — {}.", joined, tail, source_label(source));
}

ms::StoreResult<std::string> series_digest(ms::MetricsStore& store, const ms::SeriesRow& series,
                                           const HistoryDigestArgs& args, std::int64_t step) {
  const std::string ref = series_ref(series.id, args, step);
  auto read = ms::series_read::read_series(store, series.id, args.from, args.to, step);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return fmt::format("Ряд «{}» из хранилища пропал между запросами. Ссылка на ряд: {}.", series.name, ref);
  const std::int32_t offset = text_offset(store);
  const std::int64_t layer_step = (*read)->step_s;
  const auto rows = buckets_of(**read);
  std::vector<std::string> lines{fmt::format("Ряд «{}» (источник: {}), период {} — {}, шаг {}.", series.name,
                                             source_label(series.source), format_day_time(offset, args.from),
                                             format_day_time(offset, args.to), duration_text(layer_step))};
  if (rows.empty()) {
    lines.emplace_back("За период точек нет — ряд в это время не писался.");
  } else {
    lines.push_back(values_line(rows, series.unit));
    lines.push_back(trend_line(rows, args, series.unit));
    auto usual = usual_line(store, series, rows, args, offset);
    if (!usual) return std::unexpected(std::move(usual.error()));
    lines.push_back(std::move(*usual));
  }
  const std::int64_t length = args.to - args.from;
  const std::int64_t expected = (length + layer_step - 1) / layer_step;
  const std::int64_t got = static_cast<std::int64_t>(rows.size());
  lines.push_back(fmt::format("Покрытие периода {} % ({} из {} точек).", (200 * got + expected) / (2 * expected), got,
                              expected));
  std::vector<ms::Gap> gaps = (*read)->gaps;
  if (rows.empty() && gaps.empty()) gaps.push_back({args.from, args.to});
  lines.push_back(gaps_line(gaps, series.source, offset));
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

std::string number_text(double value) {
  const double rounded = std::round(value * 10) / 10;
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
