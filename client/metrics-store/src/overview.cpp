#include "qel_metrics_store/overview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/read_snapshot.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/thresholds.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"
#include "sql.hpp"

namespace qel_metrics_store::overview {

namespace {

constexpr double kNoNorm = std::numeric_limits<double>::max();

struct GroupSpec {
  std::string_view id;
  std::string_view title;
  std::vector<std::string_view> members;
  std::vector<std::string_view> headline;
};

const std::array<GroupSpec, 5>& tile_specs() {
  static const std::array<GroupSpec, 5> specs{{
      {"cpu", "Процессор", {"cpu.total", "cpu.queue"}, {"cpu.total"}},
      {"memory", "Память", {"mem.available"}, {}},
      {"disks", "Диски", {"disk.{}.queue"}, {}},
      {"onec", "1С", {"cluster.sessions", "eventlog.{}.errors"}, {"cluster.sessions"}},
      {"db", "База данных", {"db.sessions.blocked"}, {}},
  }};
  return specs;
}

const std::array<GroupSpec, 6>& group_specs() {
  static const std::array<GroupSpec, 6> specs{{
      {"cores", "Ядра", {"cpu.cores.max", "cpu.cores.busy", "cpu.core.{}"}, {"cpu.cores.max", "cpu.core.{}"}},
      {"volumes", "Тома", {"disk.*"}, {}},
      {"onec_procs", "Процессы 1С", {"proc.*", "cluster.*"}, {}},
      {"journal", "Журналы 1С", {"eventlog.*", "techlog.*"}, {}},
      {"network", "Сеть", {"net.*"}, {}},
      {"collector", "Сборщик", {"collector.*"}, {}},
  }};
  return specs;
}

constexpr std::array<std::string_view, 14> kGrouped{"cpu.cores.max", "cpu.cores.busy", "cpu.core.{}", "disk.*",
                                                    "proc.*",        "cluster.*",      "eventlog.*",  "techlog.*",
                                                    "net.*",         "collector.*",    "cpu.total",   "cpu.queue",
                                                    "mem.available", "db.wait.*"};

// A point of a row: its time, value and the layer that holds it.
using Moment = series_read::LayerValue;

struct Row {
  std::string key;
  std::string title;
  std::string unit;
  std::int64_t series_id = 0;
  std::int64_t count = 0;
  std::optional<double> max;
  std::optional<double> min;
  std::int64_t above_s = 0;
  bool higher_is_worse = true;
  double warn = kNoNorm;
  double alarm = kNoNorm;
  std::int64_t warn_hits = 0;
  std::int64_t alarm_hits = 0;
  Verdict level = Verdict::NoData;
  // Of the period read: its newest point, and the first points holding the
  // largest and the smallest value.
  std::optional<Moment> newest;
  std::optional<Moment> highest;
  std::optional<Moment> lowest;

  double badness() const {
    const auto value = higher_is_worse ? max : (min ? std::optional(-*min) : std::nullopt);
    return value.value_or(-std::numeric_limits<double>::infinity());
  }

  bool has_norm() const { return warn != kNoNorm; }
  bool beyond_norm() const { return has_norm() && (level == Verdict::Warning || level == Verdict::Alarm); }

  // The peak against the row's own warning level: rows of different units
  // compare by how far each went towards or past its norm. A peak that
  // reaches a level of zero or below is as far as it gets.
  double peak_ratio() const {
    const auto peak = higher_is_worse ? max : min;
    if (!has_norm() || !peak) return -std::numeric_limits<double>::infinity();
    const double over = higher_is_worse ? *peak : warn;
    const double under = higher_is_worse ? warn : *peak;
    return under > 0 ? over / under : std::numeric_limits<double>::infinity();
  }
};

int rank(Verdict v) {
  switch (v) {
    case Verdict::Alarm: return 3;
    case Verdict::Warning: return 2;
    case Verdict::Normal: return 1;
    case Verdict::NoData: return 0;
  }
  return 0;
}

std::string_view plural(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
  const std::int64_t tens = n % 100;
  if (tens >= 11 && tens <= 14) return many;
  const std::int64_t last = n % 10;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

bool matches_any(std::span<const std::string_view> patterns, std::string_view key) {
  for (const auto pattern : patterns) {
    if (key_matches(pattern, key)) return true;
  }
  return false;
}

class Builder {
 public:
  Builder(MetricsStore& store, std::int64_t from, std::int64_t to) : store_(store), from_(from), to_(to) {
    const std::int64_t d = to - from;
    layer_ = d >= 86'400 ? Layer::Hour : d >= 7200 ? Layer::FiveMinute : d >= 1440 ? Layer::Minute : Layer::Raw;
    const std::int32_t offset = ops_merge::store_utc_offset(store);
    offset_ = std::abs(static_cast<std::int64_t>(offset)) >= 86'400 ? 0 : offset;
  }

  StoreResult<Overview> build() {
    Overview out;
    auto cores = thresholds::server_cores(store_);
    if (!cores) return std::unexpected(std::move(cores.error()));
    out.cores = *cores;
    auto norms = thresholds::norms_for(store_);
    if (!norms) return std::unexpected(std::move(norms.error()));
    auto series = series_read::list_series(store_);
    if (!series) return std::unexpected(std::move(series.error()));
    for (const auto& s : *series) {
      auto row = build_row(s, *norms, *cores);
      if (!row) return std::unexpected(std::move(row.error()));
      rows_.push_back(std::move(*row));
    }
    for (Row& row : rows_) {
      if (auto read = read_row(row); !read) return std::unexpected(std::move(read.error()));
      row.level = row.count == 0      ? Verdict::NoData
                  : row.alarm_hits > 0 ? Verdict::Alarm
                  : row.warn_hits > 0  ? Verdict::Warning
                                       : Verdict::Normal;
    }
    for (const auto& def : tile_specs()) {
      auto tile = group(def.id, def.title, filter(def.members), filter(def.headline.empty() ? def.members : def.headline));
      if (!tile) return std::unexpected(std::move(tile.error()));
      out.tiles.push_back(std::move(*tile));
    }
    for (const auto& def : group_specs()) {
      auto g = group(def.id, def.title, filter(def.members), filter(def.headline.empty() ? def.members : def.headline));
      if (!g) return std::unexpected(std::move(g.error()));
      out.groups.push_back(std::move(*g));
    }
    std::vector<const Row*> rest;
    for (const Row& row : rows_) {
      if (!matches_any(kGrouped, row.key)) rest.push_back(&row);
    }
    if (!rest.empty()) {
      auto other = group("other", "Прочее", rest, rest);
      if (!other) return std::unexpected(std::move(other.error()));
      out.groups.push_back(std::move(*other));
    }
    return out;
  }

 private:
  static std::string_view upper(Layer layer) { return layer == Layer::Raw ? "value" : "max_value"; }
  static std::string_view lower(Layer layer) { return layer == Layer::Raw ? "value" : "min_value"; }

  StoreResult<Row> build_row(const SeriesRow& s, const std::vector<NormRow>& norms, std::uint32_t cores) {
    Row row{s.name, {}, {}, s.id};
    if (const auto norm = thresholds::series_norm(norms, s.name, cores)) {
      row.warn = norm->warn;
      row.alarm = norm->alarm;
      row.higher_is_worse = norm->higher_is_worse;
    }
    const auto label = labels::lookup(s.name);
    if (auto disk = labels::disk_label(store_, s.name)) {
      row.title = std::move(*disk);
    } else {
      row.title = label ? label->text : s.name;
    }
    row.unit = !s.unit.empty() ? s.unit : label ? label->unit : "";
    return row;
  }

  // A row's figures from the one period read of [from, to): the extremes
  // of its points, the levels they reach and the time beyond the warning
  // level.
  StoreResult<void> read_row(Row& row) {
    const series_read::Level warn{row.warn, row.higher_is_worse};
    const series_read::Level alarm{row.alarm, row.higher_is_worse};
    auto read = series_read::read_period(store_, row.series_id, from_, to_, width_of(layer_),
                                           row.has_norm() ? std::optional(warn) : std::nullopt);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return {};
    const SeriesRead& r = **read;
    const auto point = [&](std::size_t i) {
      if (const auto* raw = std::get_if<std::vector<RawPoint>>(&r.points)) {
        const RawPoint& p = (*raw)[i];
        return LayerPoint{p.ts, p.value, p.value, p.value};
      }
      return std::get<std::vector<LayerPoint>>(r.points)[i];
    };
    row.above_s = r.beyond_s;
    std::size_t i = 0;
    for (const LayerRun& run : r.runs) {
      for (std::size_t n = 0; n < run.points; ++n, ++i) {
        const LayerPoint p = point(i);
        const double edge = row.higher_is_worse ? p.max_value : p.min_value;
        if (!row.max || p.max_value > *row.max) row.highest = Moment{p.ts, p.max_value, run.layer};
        if (!row.min || p.min_value < *row.min) row.lowest = Moment{p.ts, p.min_value, run.layer};
        row.max = std::max(row.max.value_or(p.max_value), p.max_value);
        row.min = std::min(row.min.value_or(p.min_value), p.min_value);
        row.newest = Moment{p.ts, p.avg_value, run.layer};
        ++row.count;
        row.warn_hits += warn.reached_by(edge) ? 1 : 0;
        row.alarm_hits += alarm.reached_by(edge) ? 1 : 0;
      }
    }
    return {};
  }

  std::vector<const Row*> filter(std::span<const std::string_view> patterns) const {
    std::vector<const Row*> out;
    for (const Row& row : rows_) {
      if (matches_any(patterns, row.key)) out.push_back(&row);
    }
    return out;
  }

  // Only a row that stood beyond its own norm is a problem. The higher level
  // it reached wins first, so that the group's colour, which is the named
  // row's level, never belongs to another row; then the longer time beyond
  // the norm, then the peak further past its own level; remaining ties go to
  // the later row. Raw values of different units never compare.
  static bool worse_than(const Row& row, const Row& other) {
    if (rank(row.level) != rank(other.level)) return rank(row.level) > rank(other.level);
    if (row.above_s != other.above_s) return row.above_s > other.above_s;
    return row.peak_ratio() >= other.peak_ratio();
  }

  static const Row* worst_of(const std::vector<const Row*>& rows) {
    const Row* worst = nullptr;
    for (const Row* row : rows) {
      if (row->beyond_norm() && (worst == nullptr || worse_than(*row, *worst))) worst = row;
    }
    return worst;
  }

  // The series whose values head a tile: its worst row; in a tile within its
  // norms, the row nearest its norm, and among rows without one the largest.
  static const Row* headline_of(const std::vector<const Row*>& rows) {
    if (const Row* worst = worst_of(rows)) return worst;
    const Row* best = nullptr;
    for (const Row* row : rows) {
      if (row->count == 0) continue;
      if (best == nullptr || row->peak_ratio() > best->peak_ratio() ||
          (row->peak_ratio() == best->peak_ratio() && row->badness() >= best->badness())) {
        best = row;
      }
    }
    return best;
  }

  // The newest point of the row's period, whatever layer holds it.
  StoreResult<std::optional<Moment>> newest_point(const Row& row) {
    if (!row.newest) return row.newest;
    auto found = series_read::newest_point(store_, row.series_id, *row.newest, to_);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::optional(*found);
  }

  static std::string extreme_text(Layer layer, bool lowest) {
    return fmt::format("SELECT ts FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY {} {}, ts ASC LIMIT 1",
                       table_of(layer), lowest ? lower(layer) : upper(layer), lowest ? "ASC" : "DESC");
  }

  // The earliest time of the row's largest (or, `lowest`, smallest) value,
  // named by its minute: a raw point's minute, or inside the bucket holding
  // it the minute layer's, or the five-minute one's where minutes are no
  // longer kept. A row heads a tile and a section both: each time is looked
  // up once.
  StoreResult<std::optional<std::int64_t>> extreme_time(const Row& row, bool lowest) {
    const auto known = extreme_times_.find({&row, lowest});
    if (known != extreme_times_.end()) return known->second;
    const std::optional<Moment>& at = lowest ? row.lowest : row.highest;
    if (!at) return std::optional<std::int64_t>();
    std::optional<std::int64_t> found = at->layer == Layer::Raw ? bucket_start(at->ts, width_of(Layer::Minute)) : at->ts;
    for (auto layer = Layer::Minute; layer < at->layer; layer = static_cast<Layer>(static_cast<int>(layer) + 1)) {
      auto inner = sql::cached_int(store_.statements(), extreme_texts_[2 * static_cast<std::size_t>(layer) + (lowest ? 1 : 0)],
                                   {row.series_id, at->ts, std::min(to_, series_read::after_bucket(at->ts, at->layer, to_))});
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (!*inner) continue;
      found = *inner;
      break;
    }
    extreme_times_.emplace(std::pair{&row, lowest}, found);
    return found;
  }

  // Whether the newest point is older than two steps of its layer at the
  // period's end, or now if that is earlier.
  bool stale(const Moment& point) const {
    const std::int64_t now = std::min(to_, qel_platform::unix_seconds(store_.clock()));
    std::int64_t age = 0;
    return !__builtin_sub_overflow(now, point.ts, &age) && age > 2 * width_of(point.layer) + series_read::kWriteLag;
  }

  std::string time_text(std::optional<std::int64_t> ts) const {
    if (!ts) return "";
    const auto local = std::chrono::sys_seconds{std::chrono::seconds{*ts + offset_}};
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    if (!date.ok() || date.year() < std::chrono::year{1} || date.year() > std::chrono::year{9999}) return "";
    const std::chrono::hh_mm_ss clock{local - day};
    const auto hours = clock.hours().count();
    const auto minutes = clock.minutes().count();
    if (to_ - from_ <= 86'400) return fmt::format(" в {:02}:{:02}", hours, minutes);
    return fmt::format(" {:02}.{:02} в {:02}:{:02}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                       hours, minutes);
  }

  StoreResult<std::string> summary(Verdict verdict, const std::vector<const Row*>& members, const Row* worst, const Row* headline) {
    if (verdict == Verdict::NoData) return std::string("нет данных");
    // Within its norms a tile names no row, whatever its largest value.
    if (verdict == Verdict::Normal || worst == nullptr) return std::string("в норме");
    std::string out = members.size() >= 2 ? worst->title + ": " : "";
    if (worst->above_s < 1) {
      out += worst->higher_is_worse ? "поднимался выше нормы" : "опускался ниже нормы";
    } else {
      out += fmt::format("{} {}", worst->higher_is_worse ? "выше нормы" : "ниже нормы", duration_text(worst->above_s));
    }
    if (headline == worst) {
      const auto value = worst->higher_is_worse ? worst->max : worst->min;
      auto ts = extreme_time(*worst, !worst->higher_is_worse);
      if (!ts) return std::unexpected(std::move(ts.error()));
      out += fmt::format(", {} {}{}{}", worst->higher_is_worse ? "максимум" : "минимум", value_text(value.value_or(0)),
                         worst->unit.empty() ? "" : " " + worst->unit, time_text(*ts));
    }
    return out;
  }

  StoreResult<OverviewGroup> group(std::string_view id, std::string_view title, const std::vector<const Row*>& members,
                                   const std::vector<const Row*>& headline_set) {
    OverviewGroup out{std::string(id), std::string(title)};
    out.series_total = members.size();
    // Without a row beyond its norm the group is within its norms or has no
    // data; with one, it takes that row's level.
    Verdict verdict = Verdict::NoData;
    for (const Row* row : members) {
      if (row->count > 0) verdict = Verdict::Normal;
      if (row->count == 0) ++out.series_empty;
    }
    const Row* worst = worst_of(members);
    if (worst != nullptr) {
      verdict = worst->level;
      out.above_s = worst->above_s;
      out.worst = WorstSeries{worst->key, worst->title, worst->series_id};
    }
    out.verdict = verdict;
    const Row* headline = headline_of(headline_set);
    const Row* unit_row = headline != nullptr ? headline : headline_set.empty() ? nullptr : headline_set.front();
    if (unit_row != nullptr) out.unit = unit_row->unit;
    if (headline != nullptr) {
      out.headline = WorstSeries{headline->key, headline->title, headline->series_id};
      auto current = newest_point(*headline);
      if (!current) return std::unexpected(std::move(current.error()));
      if (*current) {
        out.current = (*current)->value;
        out.current_ts = (*current)->ts;
        out.current_stale = stale(**current);
      }
      out.max = headline->max;
      auto ts = extreme_time(*headline, false);
      if (!ts) return std::unexpected(std::move(ts.error()));
      out.max_ts = *ts;
    }
    auto text = summary(verdict, members, worst, headline);
    if (!text) return std::unexpected(std::move(text.error()));
    out.summary = std::move(*text);
    return out;
  }

  MetricsStore& store_;
  std::int64_t from_;
  std::int64_t to_;
  Layer layer_ = Layer::Raw;
  std::int64_t offset_ = 0;
  std::vector<Row> rows_;
  // By layer, the largest and the smallest.
  std::array<std::string, 8> extreme_texts_{extreme_text(Layer::Raw, false),        extreme_text(Layer::Raw, true),
                                            extreme_text(Layer::Minute, false),     extreme_text(Layer::Minute, true),
                                            extreme_text(Layer::FiveMinute, false), extreme_text(Layer::FiveMinute, true),
                                            extreme_text(Layer::Hour, false),       extreme_text(Layer::Hour, true)};
  std::map<std::pair<const Row*, bool>, std::optional<std::int64_t>> extreme_times_;
};

}  // namespace

std::string duration_text(std::int64_t t) {
  if (t < 60) return "меньше минуты";
  if (t < 3600) {
    const std::int64_t m = t / 60;
    return fmt::format("{} {}", m, plural(m, "минуту", "минуты", "минут"));
  }
  if (t < 86'400) {
    const std::int64_t h = t / 3600;
    const std::int64_t m = t / 60 % 60;
    std::string out = fmt::format("{} {}", h, plural(h, "час", "часа", "часов"));
    if (m != 0) out += fmt::format(" {} {}", m, plural(m, "минуту", "минуты", "минут"));
    return out;
  }
  const std::int64_t d = t / 86'400;
  const std::int64_t h = t / 3600 % 24;
  std::string out = fmt::format("{} {}", d, plural(d, "день", "дня", "дней"));
  if (h != 0) out += fmt::format(" {} {}", h, plural(h, "час", "часа", "часов"));
  return out;
}

std::string value_text(double value) {
  if (std::abs(value - std::round(value)) < 0.05) return fmt::format("{:.0f}", std::round(value) + 0.0);
  std::string text = fmt::format("{:.1f}", value);
  std::ranges::replace(text, '.', ',');
  return text;
}

StoreResult<Overview> overview(MetricsStore& store, std::int64_t from, std::int64_t to) {
  // One read transaction for the dozen statements of a build: every layer
  // is read in one state of the file, so a roll-up committed meanwhile
  // neither counts a stretch twice nor leaves it out, and no statement
  // takes the file's read lock of its own.
  auto snapshot = ReadSnapshot::begin(store);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return Builder(store, from, to).build();
}

}  // namespace qel_metrics_store::overview
