#include "qel_metrics_store/overview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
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

// A stretch of a row's period that one layer holds, with its extremes.
struct Part {
  Layer layer = Layer::Raw;
  std::int64_t from = 0;
  std::int64_t to = 0;
  double max = 0;
  double min = 0;
};

// A bucket of a row whose extreme reached the norm while its other end did
// not: where it lies beyond, only a finer layer says.
struct Straddle {
  std::size_t row = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// A layer's statistics over a row's stretch: count, extremes, the buckets
// that reached the warning level and the alarm level, the oldest and newest
// bucket and the most samples one holds. Of the buckets wholly beyond the
// norm: the samples of those holding at most one a raw step, and the number
// of denser ones (a measuring stretch), which fill their width; the starts
// of those only partly beyond.
struct LayerStats {
  std::int64_t count = 0;
  double max = 0;
  double min = 0;
  std::int64_t warn_hits = 0;
  std::int64_t alarm_hits = 0;
  std::int64_t above_samples = 0;
  std::int64_t above_dense = 0;
  std::int64_t samples_max = 0;
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  // Of raw points: the shortest spacing between one and the next.
  std::int64_t spacing = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> straddling;
};

// Of a bucket that lies across the period's start or end: its samples and
// dense width beyond the norm, and the time of the period it spans, which
// bounds what it counts.
struct Edge {
  std::int64_t samples = 0;
  std::int64_t full_s = 0;
  std::int64_t span = 0;
};

// A point of a row: its time, value and the layer that holds it.
struct Moment {
  std::int64_t ts = 0;
  double value = 0;
  Layer layer = Layer::Raw;
};

struct Row {
  std::string key;
  std::string title;
  std::string unit;
  std::int64_t series_id = 0;
  std::int64_t count = 0;
  std::optional<double> max;
  std::optional<double> min;
  std::int64_t above_s = 0;
  // Time beyond the norm as the layers give it, weighed by `weigh_above`
  // once every layer is read: samples of buckets and raw points wholly
  // beyond, widths of the dense buckets, the raw stretches' spans and how
  // many they are, and the shortest time a sample covers that a layer shows.
  std::int64_t above_samples = 0;
  std::int64_t above_full_s = 0;
  std::int64_t raw_above = 0;
  std::int64_t raw_span = 0;
  std::int64_t raw_parts = 0;
  std::vector<Edge> edges;
  double sample_step = std::numeric_limits<double>::infinity();
  bool higher_is_worse = true;
  double warn = kNoNorm;
  double alarm = kNoNorm;
  std::int64_t warn_hits = 0;
  std::int64_t alarm_hits = 0;
  Verdict level = Verdict::NoData;
  // In time order, each past the newest bucket of the one before.
  std::vector<Part> parts;
  // Where the next finer layer's stretch starts.
  std::int64_t next = 0;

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
    if (auto read = add_layers(); !read) return std::unexpected(std::move(read.error()));
    for (Row& row : rows_) {
      row.above_s = weigh_above(row);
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
    const bool plain_free = s.name.starts_with("disk.") && s.name.ends_with(".free") && !s.name.starts_with("disk.1c_");
    if (!plain_free) {
      if (const auto norm = thresholds::find_rule(norms, s.name)) {
        row.warn = norm->per_core ? norm->warn * cores : norm->warn;
        row.alarm = norm->per_core ? norm->alarm * cores : norm->alarm;
        row.higher_is_worse = norm->higher_is_worse;
      }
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

  // The buckets of one layer for `n` rows at once, each row from its own
  // start, as series_read::walk_layers reads a period. A statement per row
  // and layer cost more than the few buckets a row has past the coarse
  // layer, so a layer is one statement for all rows; CROSS JOIN keeps the
  // rows outside, each seeking its own series. The buckets come back whole
  // and are counted here against the row's own levels, which over a quarter
  // is also cheaper than aggregates in SQL. The parameters: (row, series,
  // start) for each row, then the stretch's end.
  static std::string layer_text(Layer layer, std::size_t n) {
    std::string rows;
    for (std::size_t i = 0; i < n; ++i) rows += i == 0 ? "(?,?,?)" : ",(?,?,?)";
    return fmt::format(
        "WITH s(k, id, start) AS (VALUES {}) SELECT s.k, p.ts, p.{}, p.{}, {} FROM s CROSS JOIN {} p "
        "ON p.series_id = s.id AND p.ts >= s.start AND p.ts < ?",
        rows, upper(layer), lower(layer), layer == Layer::Raw ? "1" : "p.sample_count", table_of(layer));
  }

  // Adds one layer's statistics over a stretch ending at `end` to a row;
  // `edge_span`, where the stretch is a bucket lying across an end of the period,
  // is the time of the period it spans. The next layer starts past the
  // newest bucket.
  void add_part(Row& row, Layer layer, const LayerStats& stats, std::int64_t end, std::int64_t edge_span) const {
    if (stats.count == 0) return;
    row.parts.push_back(Part{layer, row.next, stats.newest + 1, stats.max, stats.min});
    row.count += stats.count;
    row.max = std::max(row.max.value_or(stats.max), stats.max);
    row.min = std::min(row.min.value_or(stats.min), stats.min);
    row.warn_hits += stats.warn_hits;
    row.alarm_hits += stats.alarm_hits;
    // A layer shows its sampling step by its fullest bucket, raw points by
    // their shortest spacing: a stop or a missed tick between them is no
    // longer step, as a bucket's missing samples are none either.
    const auto shown_step = [](std::int64_t time, std::int64_t samples) {
      return static_cast<double>(time) / static_cast<double>(samples);
    };
    if (layer == Layer::Raw) {
      // The head of the period, its middle and its end may each be a raw
      // stretch; each holds its span and a step.
      row.raw_above += stats.above_samples;
      row.raw_span += stats.newest - stats.oldest;
      ++row.raw_parts;
      if (stats.count >= 2) row.sample_step = std::min(row.sample_step, shown_step(stats.spacing, 1));
    } else if (edge_span > 0) {
      row.edges.push_back(Edge{stats.above_samples, stats.above_dense * width_of(layer), edge_span});
      row.sample_step = std::min(row.sample_step, shown_step(width_of(layer), stats.samples_max));
    } else {
      row.above_samples += stats.above_samples;
      row.above_full_s += stats.above_dense * width_of(layer);
      row.sample_step = std::min(row.sample_step, shown_step(width_of(layer), stats.samples_max));
    }
    row.next = series_read::after_bucket(stats.newest, layer, end);
  }

  // A whole bucket partly beyond the norm, to be read again from the finer
  // layers once the walk is done. A bucket across an end of the period was
  // left to stand for it only where no finer layer holds its stretch.
  void add_straddles(std::size_t k, Layer layer, const LayerStats& stats, std::int64_t end, std::int64_t edge_span) {
    if (layer == Layer::Raw || edge_span > 0) return;
    for (const std::int64_t ts : stats.straddling) {
      straddles_[static_cast<std::size_t>(layer) - 1].push_back(Straddle{k, ts, std::min(end, series_read::after_bucket(ts, layer, end))});
    }
  }

  // Time beyond the norm of the buckets partly beyond it, each stretch from
  // the finest layer that still holds it, counted by the time its points
  // hold: before a roll-up the raw points said it, and they or the minutes
  // rolled from them still do. Only buckets partly beyond are read again,
  // one statement a layer for the whole period; a stretch no finer layer
  // holds counts as its bucket did.
  StoreResult<void> reread_straddles() {
    for (int level = static_cast<int>(Layer::FiveMinute); level >= 0; --level) {
      const auto layer = static_cast<Layer>(level);
      const std::vector<Straddle> all = std::move(straddles_[static_cast<std::size_t>(level)]);
      auto held = held_spans(layer, all);
      if (!held) return std::unexpected(std::move(held.error()));
      // A stretch wholly outside what the layer holds of its series reads
      // nothing there: it goes on to the next finer layer unasked. The
      // layers' retentions are read, not assumed.
      std::vector<Straddle> list;
      for (const Straddle& straddle : all) {
        const auto span = held->find(rows_[straddle.row].series_id);
        if (span != held->end() && straddle.to > span->second.first && straddle.from <= span->second.second) {
          list.push_back(straddle);
        } else {
          add_reread(straddle, layer, LayerStats{});
        }
      }
      if (auto read = reread(layer, list); !read) return read;
    }
    return {};
  }

  // Of the straddles' series, the oldest and the newest point `layer` holds,
  // each an indexed end of the series' key; a series it holds none of is
  // left out. One fixed text a layer, so that the statement stays prepared.
  StoreResult<std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>> held_spans(Layer layer,
                                                                                      std::span<const Straddle> list) {
    std::set<std::int64_t> ids;
    for (const Straddle& straddle : list) ids.insert(rows_[straddle.row].series_id);
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> out;
    if (ids.empty()) return out;
    auto statement = store_.statements().get(fmt::format(
        "SELECT (SELECT MIN(ts) FROM {0} WHERE series_id = ?1), (SELECT MAX(ts) FROM {0} WHERE series_id = ?1)", table_of(layer)));
    if (!statement) return std::unexpected(std::move(statement.error()));
    sql::Statement& st = **statement;
    for (const std::int64_t id : ids) {
      if (auto bound = st.rebind({id}); !bound) return std::unexpected(std::move(bound.error()));
      auto stepped = st.step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (*stepped && !st.is_null(0)) out.emplace(id, std::pair{st.column_int(0), st.column_int(1)});
      st.reset();
    }
    return out;
  }

  // The stretches a layer may hold, in statements of up to 2000.
  StoreResult<void> reread(Layer layer, std::span<const Straddle> list) {
    constexpr std::size_t kChunk = 2000;
    for (std::size_t first = 0; first < list.size(); first += kChunk) {
      if (auto read = reread_chunk(layer, list.subspan(first, std::min(kChunk, list.size() - first))); !read) return read;
    }
    return {};
  }

  StoreResult<void> reread_chunk(Layer layer, std::span<const Straddle> chunk) {
    std::string values;
    for (std::size_t i = 0; i < chunk.size(); ++i) values += i == 0 ? "(?,?,?,?)" : ",(?,?,?,?)";
    auto statement = store_.statements().get(fmt::format(
        "WITH s(k, id, start, stop) AS (VALUES {}) SELECT s.k, p.ts, p.{}, p.{}, {} FROM s CROSS JOIN {} p "
        "ON p.series_id = s.id AND p.ts >= s.start AND p.ts < s.stop",
        values, upper(layer), lower(layer), layer == Layer::Raw ? "1" : "p.sample_count", table_of(layer)));
    if (!statement) return std::unexpected(std::move(statement.error()));
    sql::Statement& st = **statement;
    std::vector<sql::Param> params;
    params.reserve(4 * chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      params.insert(params.end(), {static_cast<std::int64_t>(i), rows_[chunk[i].row].series_id, chunk[i].from, chunk[i].to});
    }
    if (auto bound = st.rebind(params); !bound) return std::unexpected(std::move(bound.error()));
    std::vector<LayerStats> stats(chunk.size());
    for (;;) {
      auto stepped = st.step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (!*stepped) break;
      const auto i = static_cast<std::size_t>(st.column_int(0));
      count_bucket(stats[i], rows_[chunk[i].row], width_of(layer), st.column_int(1), st.column_double(2), st.column_double(3),
                   std::max<std::int64_t>(st.column_int(4), 1));
    }
    st.reset();
    for (std::size_t i = 0; i < chunk.size(); ++i) add_reread(chunk[i], layer, stats[i]);
    return {};
  }

  // A straddling bucket's stretch as `layer` holds it: its time beyond the
  // norm to its row, its own straddling buckets to the next finer layer;
  // a stretch this layer holds nothing of goes on to the next finer one.
  void add_reread(const Straddle& straddle, Layer layer, const LayerStats& stats) {
    Row& row = rows_[straddle.row];
    if (stats.count == 0) {
      if (layer != Layer::Raw) straddles_[static_cast<std::size_t>(layer) - 1].push_back(straddle);
      return;
    }
    if (layer == Layer::Raw) {
      row.raw_above += stats.above_samples;
      row.raw_span += stats.newest - stats.oldest;
      ++row.raw_parts;
      return;
    }
    row.above_samples += stats.above_samples;
    row.above_full_s += stats.above_dense * width_of(layer);
    add_straddles(straddle.row, layer, stats, straddle.to, 0);
  }

  // Time beyond the norm with each layer's samples weighed by the time they
  // cover: a bucket of n samples holds n sampling steps of its width, so one
  // that a recording began or stopped inside counts the time it holds. The
  // step is the shortest one a layer of the row shows, as a full bucket of a
  // series sampled each minute holds five samples in five minutes and an
  // imported hour one; never below the collector's raw step, so that a
  // measuring stretch sampled each second makes no other bucket shorter.
  // Raw points cover no more than their span and a step, the buckets
  // across the period's ends no more than their parts inside.
  static std::int64_t weigh_above(const Row& row) {
    const auto raw_step = static_cast<double>(width_of(Layer::Raw));
    const double step = std::isfinite(row.sample_step) ? std::max(raw_step, row.sample_step) : raw_step;
    const double raw = std::min(static_cast<double>(row.raw_above) * step, static_cast<double>(row.raw_span) + static_cast<double>(row.raw_parts) * step);
    std::int64_t edges = 0;
    for (const Edge& edge : row.edges) {
      edges += std::min<std::int64_t>(std::llround(static_cast<double>(edge.samples) * step) + edge.full_s, edge.span);
    }
    return std::llround(static_cast<double>(row.above_samples) * step + (row.raw_above > 0 ? raw : 0)) + row.above_full_s + edges;
  }

  // A bucket of a layer `width` wide holding `samples`, counted into its
  // row's statistics.
  static void count_bucket(LayerStats& stats, const Row& row, std::int64_t width, std::int64_t ts, double up, double lo,
                           std::int64_t samples) {
    const double edge = row.higher_is_worse ? up : lo;
    const double whole = row.higher_is_worse ? lo : up;
    const auto beyond = [&](double value, double level) { return row.higher_is_worse ? value >= level : value <= level; };
    stats.max = stats.count == 0 ? up : std::max(stats.max, up);
    stats.min = stats.count == 0 ? lo : std::min(stats.min, lo);
    // A row's points come in time order, its index's.
    if (stats.count > 0 && ts > stats.newest) stats.spacing = std::min(stats.spacing, ts - stats.newest);
    stats.newest = stats.count == 0 ? ts : std::max(stats.newest, ts);
    stats.oldest = stats.count == 0 ? ts : std::min(stats.oldest, ts);
    stats.samples_max = std::max(stats.samples_max, samples);
    ++stats.count;
    stats.warn_hits += beyond(edge, row.warn) ? 1 : 0;
    stats.alarm_hits += beyond(edge, row.alarm) ? 1 : 0;
    if (!beyond(whole, row.warn)) {
      if (beyond(edge, row.warn)) stats.straddling.push_back(ts);
      return;
    }
    if (samples > width / width_of(Layer::Raw)) {
      ++stats.above_dense;
    } else {
      stats.above_samples += samples;
    }
  }

  StoreResult<void> add_layer(Layer layer, std::span<const std::size_t> chunk, std::int64_t end, std::int64_t edge_span) {
    auto statement = store_.statements().get(layer_text(layer, chunk.size()));
    if (!statement) return std::unexpected(std::move(statement.error()));
    sql::Statement& st = **statement;
    std::vector<sql::Param> params;
    params.reserve(3 * chunk.size() + 1);
    for (const std::size_t k : chunk) {
      params.insert(params.end(), {static_cast<std::int64_t>(k), rows_[k].series_id, rows_[k].next});
    }
    params.emplace_back(end);
    if (auto bound = st.rebind(params); !bound) return std::unexpected(std::move(bound.error()));
    std::vector<LayerStats> stats(rows_.size());
    for (;;) {
      auto stepped = st.step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (!*stepped) break;
      const auto k = static_cast<std::size_t>(st.column_int(0));
      count_bucket(stats[k], rows_[k], width_of(layer), st.column_int(1), st.column_double(2), st.column_double(3),
                   std::max<std::int64_t>(st.column_int(4), 1));
    }
    st.reset();
    for (const std::size_t k : chunk) {
      add_part(rows_[k], layer, stats[k], end, edge_span);
      add_straddles(k, layer, stats[k], end, edge_span);
    }
    return {};
  }

  // One layer for the rows whose stretch is still open before `end`; a few
  // hundred rows a statement keep its text and parameters within bounds.
  StoreResult<void> read_layer(Layer layer, std::span<const std::size_t> rows, std::int64_t end, std::int64_t edge_span = 0) {
    constexpr std::size_t kChunk = 500;
    std::vector<std::size_t> open;
    for (const std::size_t k : rows) {
      if (rows_[k].next < end) open.push_back(k);
    }
    for (std::size_t first = 0; first < open.size(); first += kChunk) {
      const auto chunk = std::span(open).subspan(first, std::min(kChunk, open.size() - first));
      if (auto added = add_layer(layer, chunk, end, edge_span); !added) return std::unexpected(std::move(added.error()));
    }
    return {};
  }

  // The part [from, to) of the bucket of `coarsest` at `bucket` that lies
  // across an end of the period: from the finer layers, or, for a row they
  // hold none of it for, the bucket itself, counted for the time of the
  // period it spans.
  StoreResult<void> walk_edge(Layer coarsest, std::int64_t bucket, std::int64_t from, std::int64_t to,
                              std::span<const std::size_t> rows) {
    std::vector<std::int64_t> counted;
    counted.reserve(rows.size());
    for (const std::size_t k : rows) counted.push_back(rows_[k].count);
    const auto finer = static_cast<Layer>(static_cast<int>(coarsest) - 1);
    if (auto walked = walk(finer, from, to, rows); !walked) return walked;
    std::vector<std::size_t> bare;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows_[rows[i]].count == counted[i]) bare.push_back(rows[i]);
    }
    // A finer layer holding any of the bucket's stretch holds the part
    // inside the period too, if without a point there: the bucket's samples
    // lie outside.
    const std::int64_t end = series_read::after_bucket(bucket, coarsest, std::numeric_limits<std::int64_t>::max());
    for (int level = static_cast<int>(finer); level >= 0 && !bare.empty(); --level) {
      auto held = rows_holding(static_cast<Layer>(level), bare, bucket, end);
      if (!held) return std::unexpected(std::move(held.error()));
      std::erase_if(bare, [&](std::size_t k) { return held->contains(k); });
    }
    for (const std::size_t k : bare) rows_[k].next = bucket;
    return read_layer(coarsest, bare, to, to - from);
  }

  // Of `rows`, those whose series `layer` holds a row of over [start, end),
  // in one statement.
  StoreResult<std::set<std::size_t>> rows_holding(Layer layer, std::span<const std::size_t> rows, std::int64_t start,
                                                  std::int64_t end) {
    std::set<std::size_t> out;
    constexpr std::size_t kChunk = 500;
    for (std::size_t first = 0; first < rows.size(); first += kChunk) {
      const auto chunk = rows.subspan(first, std::min(kChunk, rows.size() - first));
      std::string values;
      for (std::size_t i = 0; i < chunk.size(); ++i) values += i == 0 ? "(?,?)" : ",(?,?)";
      auto statement = store_.statements().get(fmt::format(
          "WITH s(k, id) AS (VALUES {}) SELECT s.k FROM s WHERE EXISTS "
          "(SELECT 1 FROM {} p WHERE p.series_id = s.id AND p.ts >= ? AND p.ts < ?)",
          values, table_of(layer)));
      if (!statement) return std::unexpected(std::move(statement.error()));
      sql::Statement& st = **statement;
      std::vector<sql::Param> params;
      for (const std::size_t k : chunk) params.insert(params.end(), {static_cast<std::int64_t>(k), rows_[k].series_id});
      params.emplace_back(start);
      params.emplace_back(end);
      if (auto bound = st.rebind(params); !bound) return std::unexpected(std::move(bound.error()));
      for (;;) {
        auto stepped = st.step();
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        out.insert(static_cast<std::size_t>(st.column_int(0)));
      }
      st.reset();
    }
    return out;
  }

  // [from, to) for the rows, as series_read::walk_layers reads a period:
  // the stretches before its first whole bucket of `coarsest` and after its
  // last one from the finer layers, or, for a row they hold none of it for,
  // the bucket lying across that end; between them the layers coarsest
  // first, each from the end of the newest bucket of the coarser ones.
  StoreResult<void> walk(Layer coarsest, std::int64_t from, std::int64_t to, std::span<const std::size_t> rows) {
    if (from >= to) return {};
    for (const std::size_t k : rows) rows_[k].next = from;
    if (coarsest == Layer::Raw) return read_layer(Layer::Raw, rows, to);
    const std::int64_t width = width_of(coarsest);
    const std::int64_t head = bucket_start(from, width);
    const std::int64_t tail = bucket_start(to, width);
    if (head == tail) return walk_edge(coarsest, head, from, to, rows);
    std::int64_t start = from;
    if (head < from) {
      start = series_read::after_bucket(head, coarsest, to);
      if (auto walked = walk_edge(coarsest, head, from, start, rows); !walked) return walked;
    }
    for (const std::size_t k : rows) rows_[k].next = start;
    for (int level = static_cast<int>(coarsest); level >= 0 && start < tail; --level) {
      if (auto read = read_layer(static_cast<Layer>(level), rows, tail); !read) return read;
    }
    if (tail < to) return walk_edge(coarsest, tail, tail, to, rows);
    return {};
  }

  StoreResult<void> add_layers() {
    std::vector<std::size_t> all(rows_.size());
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    if (auto walked = walk(layer_, from_, to_, all); !walked) return walked;
    return reread_straddles();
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

  // The newest point of the row's period, whatever layer holds it. A bucket
  // stands for the points inside it: the finer layers, where they are still
  // kept, give the newest of them.
  StoreResult<std::optional<Moment>> newest_point(const Row& row) {
    std::optional<Moment> found;
    if (row.parts.empty()) return found;
    std::int64_t from = row.parts.back().from;
    std::int64_t to = row.parts.back().to;
    for (int level = static_cast<int>(row.parts.back().layer); level >= 0; --level) {
      const auto layer = static_cast<Layer>(level);
      auto point = series_read::latest_in_layer(store_, row.series_id, layer, from, to);
      if (!point) return std::unexpected(std::move(point.error()));
      if (!*point) continue;
      found = Moment{(*point)->ts, (*point)->value, layer};
      from = found->ts;
      to = std::min(to_, series_read::after_bucket(found->ts, layer, to_));
    }
    return found;
  }

  static std::string extreme_text(Layer layer, bool lowest) {
    return fmt::format("SELECT ts FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY {} {}, ts ASC LIMIT 1",
                       table_of(layer), lowest ? lower(layer) : upper(layer), lowest ? "ASC" : "DESC");
  }

  // The earliest time of the row's largest (or, `lowest`, smallest) value:
  // in the first stretch that reaches it and there inside its bucket, so
  // that the time is a point's minute, not the start of the bucket holding
  // it: the minute layer says it, or the five-minute one where minutes are
  // no longer kept. A row heads a tile and a section both: each time is
  // looked up once.
  StoreResult<std::optional<std::int64_t>> extreme_time(const Row& row, bool lowest) {
    const auto known = extreme_times_.find({&row, lowest});
    if (known != extreme_times_.end()) return known->second;
    const auto extreme = lowest ? row.min : row.max;
    const auto part = std::ranges::find_if(row.parts, [&](const Part& p) { return (lowest ? p.min : p.max) == extreme; });
    if (part == row.parts.end()) return std::optional<std::int64_t>();
    const auto in_layer = [&](Layer layer, std::int64_t from, std::int64_t to) {
      return sql::cached_int(store_.statements(), extreme_texts_[2 * static_cast<std::size_t>(layer) + (lowest ? 1 : 0)],
                             {row.series_id, from, to});
    };
    auto found = in_layer(part->layer, part->from, part->to);
    if (!found) return std::unexpected(std::move(found.error()));
    for (auto layer = Layer::Minute; *found && layer < part->layer; layer = static_cast<Layer>(static_cast<int>(layer) + 1)) {
      auto inner = in_layer(layer, **found, std::min(to_, series_read::after_bucket(**found, part->layer, to_)));
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (!*inner) continue;
      found = *inner;
      break;
    }
    extreme_times_.emplace(std::pair{&row, lowest}, *found);
    return *found;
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
  // By layer, the stretches of coarser buckets partly beyond the norm that
  // it is to read.
  std::array<std::vector<Straddle>, 3> straddles_;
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
