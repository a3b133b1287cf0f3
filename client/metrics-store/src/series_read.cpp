#include "qel_metrics_store/series_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "qel_metrics_store/store.hpp"
#include "period_pieces.hpp"
#include "period_rows.hpp"
#include "qel_platform/clock.hpp"
#include "sql.hpp"

namespace qel_metrics_store::series_read {

namespace {

constexpr Layer kLayers[] = {Layer::Raw, Layer::Minute, Layer::FiveMinute, Layer::Hour};

std::string_view value_column(Layer layer) { return layer == Layer::Raw ? "value" : "avg_value"; }

// Steps a bound statement to its end, mapping each row.
template <class T, class Map>
StoreResult<std::vector<T>> rows(sql::Statement& statement, Map map) {
  std::vector<T> out;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    out.push_back(map(statement));
  }
  statement.reset();
  return out;
}

template <class T, class Map>
StoreResult<std::vector<T>> cached_rows(MetricsStore& store, const std::string& text, std::initializer_list<sql::Param> params,
                                        Map map) {
  auto statement = store.statements().get(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  return rows<T>(**statement, map);
}

template <class T, class Map>
StoreResult<std::vector<T>> fresh_rows(MetricsStore& store, std::string_view text, std::initializer_list<sql::Param> params,
                                       Map map) {
  auto statement = sql::Statement::prepare(store.connection(), text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  return rows<T>(*statement, map);
}

SeriesRow series_row(sql::Statement& s) { return SeriesRow{s.column_int(0), s.column_text(1), s.column_text(2), s.column_text(3)}; }
RawPoint raw_point(sql::Statement& s) { return RawPoint{s.column_int(0), s.column_double(1)}; }

template <class T>
std::optional<T> first(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  return std::move(list.front());
}

StoreResult<std::optional<SeriesRow>> find_series(MetricsStore& store, std::int64_t series_id) {
  auto series = cached_rows<SeriesRow>(store, "SELECT id, name, unit, source FROM series WHERE id = ?1", {series_id}, series_row);
  if (!series) return std::unexpected(std::move(series.error()));
  return first(std::move(*series));
}

StoreResult<std::vector<LayerPoint>> bucket_points(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from,
                                                   std::int64_t to) {
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT ts, min_value, avg_value, max_value FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts",
                       table_of(each));
  });
  return cached_rows<LayerPoint>(
      store, texts[static_cast<std::size_t>(layer)], {series_id, from, to},
      [](sql::Statement& s) { return LayerPoint{s.column_int(0), s.column_double(1), s.column_double(2), s.column_double(3)}; });
}

// The step of each point in turn, by the run that holds it; past the runs
// the last run's step.
class PointSteps {
 public:
  explicit PointSteps(const std::vector<LayerRun>& runs) : runs_(runs) {}
  // Called for every point of every read: most calls stay in the run of the
  // call before, and count down what is left of it.
  std::int64_t next() {
    if (left_ == 0) enter_next_run();
    if (left_ > 0) --left_;
    return step_;
  }

 private:
  void enter_next_run() {
    while (run_ < runs_.size() && runs_[run_].points == 0) ++run_;
    if (run_ == runs_.size()) {
      step_ = runs_.empty() ? width_of(Layer::Raw) : runs_.back().step_s;
      return;
    }
    step_ = runs_[run_].step_s;
    left_ = runs_[run_].points;
    ++run_;
  }

  const std::vector<LayerRun>& runs_;
  std::size_t run_ = 0;
  std::size_t left_ = 0;
  std::int64_t step_ = 0;
};

std::int64_t pending_from(MetricsStore& store) { return qel_platform::unix_seconds(store.clock()) - kWriteLag; }

LayerRun run_of(Layer layer, const std::vector<std::int64_t>& times) {
  return {layer, times.size(), layer == Layer::Raw ? raw_spacing(times) : width_of(layer)};
}

// A series' span from each layer's oldest and newest row. The first point
// is the oldest raw point where the raw layer still holds the start, else
// the oldest row of the finest layer that does: a layer's oldest row narrows
// the coarser ones' when it lies inside their oldest bucket or before it,
// and one past that bucket only tells that the layer was cleaned.
class SpanFold {
 public:
  void add(Layer layer, std::int64_t low, std::int64_t high) {
    oldest_[static_cast<std::size_t>(layer)] = low;
    last_ = last_ ? std::max(*last_, high) : high;
    if (!step_) step_ = width_of(layer);
  }

  std::optional<SeriesSpan> span() const {
    auto found = first_of();
    if (!found) return std::nullopt;
    return SeriesSpan{found->first, *last_, *step_};
  }

  // The first point and the layer whose oldest row it is.
  std::optional<std::pair<std::int64_t, Layer>> first_of() const {
    if (!last_) return std::nullopt;
    std::optional<std::int64_t> first;
    Layer at = Layer::Hour;
    for (int level = static_cast<int>(Layer::Hour); level >= 0; --level) {
      const auto layer = static_cast<Layer>(level);
      const auto low = oldest_[static_cast<std::size_t>(layer)];
      if (!low) continue;
      if (!first || *low < after_bucket(*first, at, std::numeric_limits<std::int64_t>::max())) {
        first = *low;
        at = layer;
      }
    }
    return std::pair{*first, at};
  }

 private:
  std::array<std::optional<std::int64_t>, 4> oldest_{};
  std::optional<std::int64_t> last_;
  std::optional<std::int64_t> step_;
};

}  // namespace

Layer layer_for_step(std::int64_t step) {
  if (step >= 3600) return Layer::Hour;
  if (step >= 300) return Layer::FiveMinute;
  if (step >= 60) return Layer::Minute;
  return Layer::Raw;
}

namespace {

// One bucket of `coarsest` that lies across an end of [from, to): its part
// inside, [from, to), from the finer layers that hold it, else the bucket
// itself, starting at `bucket`.
// Whether any layer finer than `coarsest` holds a row over [start, end).
StoreResult<bool> finer_holds(Layer coarsest, std::int64_t start, std::int64_t end, const LayerHolds& holds) {
  for (int level = static_cast<int>(coarsest) - 1; level >= 0; --level) {
    auto any = holds(static_cast<Layer>(level), start, end);
    if (!any) return std::unexpected(std::move(any.error()));
    if (*any) return true;
  }
  return false;
}

StoreResult<void> walk_edge(Layer coarsest, std::int64_t bucket, std::int64_t from, std::int64_t to, const LayerRead& read,
                            const LayerHolds& holds) {
  // Where the cut by age left the finer layers only the later part of the
  // period's head, the bucket across it covers the head they no longer hold;
  // a head shorter than a gap needs none.
  const std::int64_t end = after_bucket(bucket, coarsest, std::numeric_limits<std::int64_t>::max());
  if (bucket < from && end - from >= kShortestGap) {
    auto before = finer_holds(coarsest, bucket, from, holds);
    if (!before) return std::unexpected(std::move(before.error()));
    auto inside = *before ? StoreResult<bool>(false) : finer_holds(coarsest, from, to, holds);
    if (!inside) return std::unexpected(std::move(inside.error()));
    if (*inside) {
      if (auto head = read(coarsest, bucket, from); !head) return std::unexpected(std::move(head.error()));
    }
  }
  bool held = false;
  const LayerRead finer_read = [&](Layer layer, std::int64_t s, std::int64_t e) {
    auto newest = read(layer, s, e);
    if (newest && *newest) held = true;
    return newest;
  };
  const auto finer = static_cast<Layer>(static_cast<int>(coarsest) - 1);
  if (auto walked = walk_layers(finer, from, to, finer_read, holds); !walked) return walked;
  if (held) return {};
  auto any = finer_holds(coarsest, bucket, end, holds);
  if (!any) return std::unexpected(std::move(any.error()));
  if (*any) return {};
  if (auto read_bucket = read(coarsest, bucket, to); !read_bucket) return std::unexpected(std::move(read_bucket.error()));
  return {};
}

}  // namespace

StoreResult<void> walk_layers(Layer coarsest, std::int64_t from, std::int64_t to, const LayerRead& read,
                              const LayerHolds& holds) {
  if (from >= to) return {};
  if (coarsest == Layer::Raw) {
    if (auto raw = read(Layer::Raw, from, to); !raw) return std::unexpected(std::move(raw.error()));
    return {};
  }
  const std::int64_t width = width_of(coarsest);
  const std::int64_t head = bucket_start(from, width);
  const std::int64_t tail = bucket_start(to, width);
  if (head == tail) return walk_edge(coarsest, head, from, to, read, holds);
  std::int64_t start = from;
  if (head < from) {
    start = after_bucket(head, coarsest, to);
    if (auto walked = walk_edge(coarsest, head, from, start, read, holds); !walked) return walked;
  }
  for (int level = static_cast<int>(coarsest); level >= 0 && start < tail; --level) {
    const auto layer = static_cast<Layer>(level);
    StoreResult<std::optional<std::int64_t>> newest = read(layer, start, tail);
    if (!newest) return std::unexpected(std::move(newest.error()));
    if (!*newest) continue;
    start = after_bucket(**newest, layer, tail);
  }
  if (tail < to) return walk_edge(coarsest, tail, tail, to, read, holds);
  return {};
}

namespace {

// The stretch of time a point's samples hold, and whether its bucket misses
// some of its step. A bucket that misses time holds the rest from its start
// where the point before reaches it, else up to its end: a stop begins after
// the samples before it and ends before the samples after it.
struct Held {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Whether the space between two points' stretches is no gap: a stop is a
// gap from a minute on, whatever the layers beside it, so that a missed
// sample or a bucket a few samples short breaks no line.
bool joins(std::int64_t space) { return space < kShortestGap; }

// The stretches of a read's points in turn, each with its step.
class HeldWalk {
 public:
  HeldWalk(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs, std::span<const std::int64_t> missing,
           std::span<const SampleSpan> spans)
      : times_(times), missing_(missing), spans_(spans), steps_(runs) {}

  Held next() {
    const std::size_t i = at_++;
    const std::int64_t step = steps_.next();
    std::int64_t lacks = i < missing_.size() ? std::clamp<std::int64_t>(missing_[i], 0, step) : 0;
    Held held{times_[i], times_[i] + step};
    // A bucket's first and last samples tell where its stretch lies, to the
    // second; what it misses then lies inside it.
    if (i < spans_.size() && spans_[i].known()) {
      held = {spans_[i].from, spans_[i].to};
      lacks = i < missing_.size() ? std::clamp<std::int64_t>(missing_[i], 0, held.to - held.from) : 0;
    }
    if (lacks > 0) {
      if (i > 0 && joins(held.from - last_.to)) {
        held.to -= lacks;
      } else {
        held.from += lacks;
      }
    }
    last_ = held;
    return held;
  }

 private:
  const std::vector<std::int64_t>& times_;
  std::span<const std::int64_t> missing_;
  std::span<const SampleSpan> spans_;
  PointSteps steps_;
  std::size_t at_ = 0;
  Held last_;
};

// Adds the part of [from, to) inside [low, high) as a gap.
void add_gap(std::vector<Gap>& gaps, std::int64_t from, std::int64_t to, std::int64_t low, std::int64_t high) {
  const std::int64_t a = std::max(from, low);
  const std::int64_t b = std::min(to, high);
  if (a < b) gaps.push_back({a, b});
}

}  // namespace

Holding hold(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs, std::int64_t from, std::int64_t to,
             std::int64_t since, std::int64_t pending_from, std::span<const std::int64_t> missing,
             std::span<const SampleSpan> spans) {
  Holding out;
  out.held.assign(times.size(), 0);
  const std::int64_t start = std::max(from, since);
  if (start >= to) return out;
  if (times.empty()) {
    out.gaps.push_back({start, to});
    return out;
  }
  HeldWalk walk(times, runs, missing, spans);
  Held current = walk.next();
  // Before the first point the period is held from its start, or from the
  // recording's, unless a gap lies there.
  std::int64_t begin = start;
  if (current.from - start >= kShortestGap) {
    out.gaps.push_back({start, current.from});
    begin = current.from;
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::int64_t end = current.to;
    std::int64_t next_begin = 0;
    if (i + 1 < times.size()) {
      const Held next = walk.next();
      // A space shorter than a gap is held by the point before it, which
      // holds no more than up to the next.
      if (joins(next.from - end)) {
        end = next.from;
        next_begin = end;
      } else {
        add_gap(out.gaps, end, next.from, start, to);
        next_begin = next.from;
      }
      current = next;
    } else if (to - end < kShortestGap) {
      end = to;
    } else if (end < pending_from) {
      add_gap(out.gaps, end, to, start, to);
    } else {
      // A minute just begun holds no point yet, though the last one's
      // sample reaches into it: the full store still covers the period,
      // up to now and never into a future the period may reach.
      end = std::max(end, pending_from + kWriteLag);
    }
    out.held[i] = std::max<std::int64_t>(0, std::min(end, to) - std::max(begin, start));
    begin = next_begin;
  }
  return out;
}

std::vector<Gap> find_gaps(const std::vector<std::int64_t>& times, std::int64_t from, std::int64_t to, std::int64_t step) {
  return find_gaps(times, {LayerRun{layer_for_step(step), times.size(), step}}, from, to,
                   std::numeric_limits<std::int64_t>::max());
}

std::vector<Gap> find_gaps(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs, std::int64_t from,
                           std::int64_t to, std::int64_t pending_from, std::span<const std::int64_t> missing) {
  return hold(times, runs, from, to, from, pending_from, missing).gaps;
}

std::int64_t raw_spacing(const std::vector<std::int64_t>& times) {
  if (times.size() < 2) return width_of(Layer::Raw);
  // Up to this many intervals, spread over the points, tell a month's spacing as well as all of them.
  constexpr std::size_t kSampled = 1024;
  const std::size_t count = times.size() - 1;
  const std::size_t stride = (count + kSampled - 1) / kSampled;
  std::vector<std::int64_t> spaces;
  spaces.reserve(std::min(count, kSampled));
  for (std::size_t i = 1; i < times.size(); i += stride) spaces.push_back(times[i] - times[i - 1]);
  const auto middle = spaces.begin() + static_cast<std::ptrdiff_t>(spaces.size() / 2);
  std::ranges::nth_element(spaces, middle);
  return std::max(*middle, width_of(Layer::Raw));
}

std::vector<std::int64_t> held_seconds(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs,
                                       std::int64_t since, std::int64_t to, std::span<const std::int64_t> missing,
                                       std::int64_t pending_from) {
  return hold(times, runs, since, to, since, pending_from, missing).held;
}

StoreResult<std::vector<SeriesRow>> list_series(MetricsStore& store) {
  return fresh_rows<SeriesRow>(store, "SELECT id, name, unit, source FROM series ORDER BY source, name", {}, series_row);
}

StoreResult<std::optional<SeriesRead>> read_series(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                   std::int64_t to, std::int64_t step) {
  auto series = find_series(store, series_id);
  if (!series) return std::unexpected(std::move(series.error()));
  if (!*series) return std::optional<SeriesRead>();
  const Layer layer = layer_for_step(step);
  SeriesRead read{std::move(**series), {}, {}, width_of(layer)};
  std::vector<std::int64_t> times;
  if (layer == Layer::Raw) {
    auto points = layer_values(store, Layer::Raw, series_id, from, to);
    if (!points) return std::unexpected(std::move(points.error()));
    for (const auto& p : *points) times.push_back(p.ts);
    read.points = std::move(*points);
  } else {
    auto points = bucket_points(store, layer, series_id, from, to);
    if (!points) return std::unexpected(std::move(points.error()));
    for (const auto& p : *points) times.push_back(p.ts);
    read.points = std::move(*points);
  }
  read.runs = {run_of(layer, times)};
  read.pending_from = pending_from(store);
  read.gaps = find_gaps(times, read.runs, from, to, read.pending_from);
  return std::optional<SeriesRead>(std::move(read));
}

namespace {

// The series' first point from the oldest row of the layer `first` names.
// A bucket's time is its start, but a recording that began inside it wrote
// its samples at its end: against the fullest of the layer's first buckets,
// those it lacks lie before the first point.
StoreResult<std::int64_t> first_point(MetricsStore& store, std::int64_t series_id, std::pair<std::int64_t, Layer> first) {
  if (first.second == Layer::Raw) return first.first;
  auto oldest = cached_rows<std::int64_t>(
      store, fmt::format("SELECT sample_count FROM {} WHERE series_id = ?1 ORDER BY ts LIMIT 12", table_of(first.second)),
      {series_id}, [](sql::Statement& s) { return s.column_int(0); });
  if (!oldest) return std::unexpected(std::move(oldest.error()));
  // A measuring stretch's bucket holds more samples than raw steps: it is
  // no measure of a whole bucket.
  const std::int64_t width = width_of(first.second);
  const std::int64_t full = oldest->empty() ? 0 : std::min(std::ranges::max(*oldest), width / width_of(Layer::Raw));
  const std::int64_t samples = oldest->empty() ? 0 : oldest->front();
  if (full > samples && samples > 0) return first.first + width - samples * width / full;
  return first.first;
}

// Each layer's oldest row of the series, in one statement of a seek each.
StoreResult<LayerOldest> oldest_rows(MetricsStore& store, std::int64_t series_id) {
  static const std::string text = [] {
    std::string out = "SELECT ";
    for (const Layer layer : kLayers) {
      out += fmt::format("{}(SELECT MIN(ts) FROM {} WHERE series_id = ?1)", layer == Layer::Raw ? "" : ", ", table_of(layer));
    }
    return out;
  }();
  auto row = cached_rows<LayerOldest>(store, text, {series_id}, [](sql::Statement& s) {
    LayerOldest out;
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = s.column_optional_int(i);
    return out;
  });
  if (!row) return std::unexpected(std::move(row.error()));
  return row->empty() ? LayerOldest{} : row->front();
}

// Where a period read's data begins: the series' first point within
// [from, to) (series_span's), else `from`. Only the oldest rows are asked,
// and the first buckets' samples only where the point they move may lie
// inside the period: they move it by less than the bucket's width.
StoreResult<std::int64_t> recorded_since(MetricsStore& store, std::int64_t series_id, const LayerOldest& oldest,
                                         std::int64_t from, std::int64_t to) {
  SpanFold fold;
  for (std::size_t i = 0; i < std::size(kLayers); ++i) {
    if (oldest[i]) fold.add(kLayers[i], *oldest[i], *oldest[i]);
  }
  const auto first = fold.first_of();
  if (!first) return from;
  if (first->first <= std::numeric_limits<std::int64_t>::max() - width_of(first->second) &&
      first->first + width_of(first->second) <= from) {
    return from;
  }
  auto point = first_point(store, series_id, *first);
  if (!point) return std::unexpected(std::move(point.error()));
  return std::clamp(*point, from, to);
}

// The layer a period is read from: the step's, unless a coarser layer
// holds a bucket of the period's head before the step's layer's oldest row
// and that head is as long as a gap, as after the cut by age took the
// finer layer's rows there; then the finest such, so that the head is read
// at all. The answer keeps the step asked for; its runs name the layers
// read.
StoreResult<Layer> reaching_layer(MetricsStore& store, std::int64_t series_id, const LayerOldest& oldest, Layer layer,
                                  std::int64_t from, std::int64_t to) {
  while (layer != Layer::Hour) {
    const auto& low = oldest[static_cast<std::size_t>(layer)];
    const std::int64_t head_end = low ? std::min(*low, to) : to;
    const auto coarser = static_cast<Layer>(static_cast<int>(layer) + 1);
    if (head_end - from < kShortestGap) return layer;
    auto across = layer_holds(store, series_id, coarser, bucket_start(from, width_of(coarser)), head_end);
    if (!across) return std::unexpected(std::move(across.error()));
    if (!*across) return layer;
    layer = coarser;
  }
  return layer;
}

// Takes the buckets reaching past the period out of its points, once their
// stretch has been held: they give the period no figure. Answers the
// seconds they held.
std::int64_t leave_out_edges(period_pieces::PeriodPoints& period, std::vector<std::int64_t>& held) {
  if (std::ranges::none_of(period.edges, [](bool e) { return e; })) return 0;
  std::int64_t edge_held = 0;
  std::size_t kept = 0;
  std::vector<LayerRun> runs;
  std::size_t i = 0;
  for (const LayerRun& run : period.runs) {
    for (std::size_t n = 0; n < run.points; ++n, ++i) {
      if (period.edges[i]) {
        edge_held += held[i];
        continue;
      }
      period.points[kept] = period.points[i];
      period.times[kept] = period.times[i];
      period.samples[kept] = period.samples[i];
      held[kept] = held[i];
      if (!period.missing.empty()) period.missing[kept] = period.missing[i];
      ++kept;
      if (runs.empty() || runs.back().layer != run.layer) runs.push_back({run.layer, 0, run.step_s});
      ++runs.back().points;
    }
  }
  period.points.resize(kept);
  period.times.resize(kept);
  period.samples.resize(kept);
  held.resize(kept);
  if (!period.missing.empty()) period.missing.resize(kept);
  period.runs = std::move(runs);
  return edge_held;
}

}  // namespace

StoreResult<std::optional<SeriesRead>> read_period(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                   std::int64_t to, std::int64_t step, std::optional<Level> level) {
  auto series = find_series(store, series_id);
  if (!series) return std::unexpected(std::move(series.error()));
  if (!*series) return std::optional<SeriesRead>();
  const Layer layer = layer_for_step(step);
  // Every layer's oldest row, asked once: the layer read, the rows asked of
  // each layer, the time beyond and where the recording began all take it.
  auto oldest = oldest_rows(store, series_id);
  if (!oldest) return std::unexpected(std::move(oldest.error()));
  auto reach = reaching_layer(store, series_id, *oldest, layer, from, to);
  if (!reach) return std::unexpected(std::move(reach.error()));
  auto period = period_pieces::read(period_rows::Source(store, series_id, *oldest), *reach, from, to, level);
  if (!period) return std::unexpected(std::move(period.error()));
  // The series begins at its first point, not at the start of the bucket
  // that holds it: the stretch before that point is no data of the period.
  auto since = recorded_since(store, series_id, *oldest, from, to);
  if (!since) return std::unexpected(std::move(since.error()));
  const std::int64_t pending = pending_from(store);
  Holding holding = hold(period->times, period->runs, from, to, *since, pending, period->missing, period->spans);
  const std::int64_t edge_held = leave_out_edges(*period, holding.held);
  SeriesRead read{std::move(**series), {}, std::move(holding.gaps), width_of(layer), std::move(period->runs),
                  std::move(period->missing), pending, std::move(holding.held), *since};
  read.samples = std::move(period->samples);
  read.sample_step_s = period->sample_step_s;
  read.beyond_s = period->beyond_s;
  read.edge_held_s = edge_held;
  if (layer == Layer::Raw) {
    std::vector<RawPoint> raw;
    raw.reserve(period->points.size());
    for (const auto& p : period->points) raw.push_back({p.ts, p.avg_value});
    read.points = std::move(raw);
  } else {
    read.points = std::move(period->points);
  }
  return std::optional<SeriesRead>(std::move(read));
}

StoreResult<std::optional<HourRead>> read_hours(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                std::int64_t to) {
  auto read = read_period(store, series_id, from, to, 3600);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::optional<HourRead>();
  const auto& points = std::get<std::vector<LayerPoint>>((*read)->points);
  const std::vector<std::int64_t>& held = (*read)->held;
  const std::vector<std::int64_t>& samples = (*read)->samples;
  HourRead out{std::move((*read)->series), {}, {}, std::move((*read)->gaps), (*read)->recorded_from};
  // Per hour: the sum weighed by the samples and their count.
  double weighed = 0;
  std::int64_t count = 0;
  const auto close_hour = [&] {
    if (count > 0) out.hours.back().avg_value = weighed / static_cast<double>(count);
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const LayerPoint& p = points[i];
    const std::int64_t hour = bucket_start(p.ts, 3600);
    if (out.hours.empty() || out.hours.back().ts != hour) {
      close_hour();
      out.hours.push_back({hour, p.min_value, 0, p.max_value});
      out.held.push_back(0);
      weighed = 0;
      count = 0;
    }
    LayerPoint& bucket = out.hours.back();
    bucket.min_value = std::min(bucket.min_value, p.min_value);
    bucket.max_value = std::max(bucket.max_value, p.max_value);
    out.held.back() += held[i];
    weighed += p.avg_value * static_cast<double>(samples[i]);
    count += samples[i];
  }
  close_hour();
  return std::optional<HourRead>(std::move(out));
}

StoreResult<std::optional<SeriesSpan>> series_span(MetricsStore& store, std::int64_t series_id) {
  SpanFold fold;
  // Apart, each bound is one seek of the primary key (together they would
  // scan the series' rows); the eight are one statement.
  static const std::string text = [] {
    std::string out = "SELECT ";
    for (const Layer layer : kLayers) {
      out += fmt::format("{0}(SELECT MIN(ts) FROM {1} WHERE series_id = ?1), (SELECT MAX(ts) FROM {1} WHERE series_id = ?1)",
                         layer == Layer::Raw ? "" : ", ", table_of(layer));
    }
    return out;
  }();
  auto bounds = cached_rows<std::array<std::optional<std::int64_t>, 8>>(store, text, {series_id}, [](sql::Statement& s) {
    std::array<std::optional<std::int64_t>, 8> out;
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = s.column_optional_int(i);
    return out;
  });
  if (!bounds) return std::unexpected(std::move(bounds.error()));
  for (std::size_t i = 0; i < std::size(kLayers) && !bounds->empty(); ++i) {
    const auto& low = bounds->front()[2 * i];
    const auto& high = bounds->front()[2 * i + 1];
    if (low && high) fold.add(kLayers[i], *low, *high);
  }
  auto span = fold.span();
  if (!span) return span;
  auto first = first_point(store, series_id, *fold.first_of());
  if (!first) return std::unexpected(std::move(first.error()));
  span->first_ts = *first;
  return span;
}

StoreResult<std::unordered_map<std::int64_t, SeriesSpan>> list_series_spans(MetricsStore& store) {
  std::unordered_map<std::int64_t, SpanFold> folds;
  for (const Layer layer : kLayers) {
    auto rows_of_layer = cached_rows<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
        store, fmt::format("SELECT series_id, MIN(ts), MAX(ts) FROM {} GROUP BY series_id", table_of(layer)), {},
        [](sql::Statement& s) { return std::tuple{s.column_int(0), s.column_int(1), s.column_int(2)}; });
    if (!rows_of_layer) return std::unexpected(std::move(rows_of_layer.error()));
    for (const auto& [id, low, high] : *rows_of_layer) folds[id].add(layer, low, high);
  }
  std::unordered_map<std::int64_t, SeriesSpan> spans;
  for (const auto& [id, fold] : folds) spans.emplace(id, *fold.span());
  return spans;
}

StoreResult<std::optional<RawPoint>> latest_in_layer(MetricsStore& store, std::int64_t series_id, Layer layer,
                                                     std::int64_t from, std::int64_t to) {
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT ts, {} FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts DESC LIMIT 1",
                       value_column(each), table_of(each));
  });
  auto points = cached_rows<RawPoint>(store, texts[static_cast<std::size_t>(layer)], {series_id, from, to}, raw_point);
  if (!points) return std::unexpected(std::move(points.error()));
  return first(std::move(*points));
}

StoreResult<LayerValue> newest_point(MetricsStore& store, std::int64_t series_id, LayerValue last, std::int64_t to) {
  LayerValue found = last;
  for (int level = static_cast<int>(last.layer) - 1; level >= 0; --level) {
    const auto layer = static_cast<Layer>(level);
    auto point = latest_in_layer(store, series_id, layer, found.ts, std::min(to, after_bucket(found.ts, found.layer, to)));
    if (!point) return std::unexpected(std::move(point.error()));
    if (*point) found = LayerValue{(*point)->ts, (*point)->value, layer};
  }
  return found;
}

StoreResult<std::vector<RawPoint>> layer_values(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from,
                                                std::int64_t to) {
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT ts, {} FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts", value_column(each),
                       table_of(each));
  });
  return cached_rows<RawPoint>(store, texts[static_cast<std::size_t>(layer)], {series_id, from, to}, raw_point);
}

StoreResult<std::vector<RawPoint>> period_values(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from,
                                                 std::int64_t to) {
  std::vector<RawPoint> values;
  auto walked = walk_layers(layer, from, to, [&](Layer part, std::int64_t start, std::int64_t end) -> StoreResult<std::optional<std::int64_t>> {
    auto more = layer_values(store, part, series_id, start, end);
    if (!more) return std::unexpected(std::move(more.error()));
    // A bucket reaching past the period gives it no value.
    for (const RawPoint& p : *more) {
      if (!period_pieces::reaches_past(part, p.ts, from, to)) values.push_back(p);
    }
    return more->empty() ? std::nullopt : std::optional(more->back().ts);
  }, [&](Layer part, std::int64_t start, std::int64_t end) { return layer_holds(store, series_id, part, start, end); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return values;
}

StoreResult<bool> layer_holds(MetricsStore& store, std::int64_t series_id, Layer layer, std::int64_t start, std::int64_t end) {
  // Asked for each edge of every read: the texts are made once.
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT 1 FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 LIMIT 1", table_of(each));
  });
  auto any = cached_rows<std::int64_t>(store, texts[static_cast<std::size_t>(layer)], {series_id, start, end},
                                       [](sql::Statement& s) { return s.column_int(0); });
  if (!any) return std::unexpected(std::move(any.error()));
  return !any->empty();
}

StoreResult<std::vector<RawPoint>> hour_of_day_values(MetricsStore& store, Layer layer, std::int64_t series_id,
                                                      std::int64_t from, std::int64_t to, std::int32_t offset,
                                                      std::int64_t hour) {
  // SQLite's % keeps the dividend's sign: the day's second is brought into [0, 86400).
  return cached_rows<RawPoint>(
      store,
      fmt::format("SELECT ts, {} FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 "
                  "AND ((ts + ?4) % 86400 + 86400) % 86400 / 3600 = ?5 ORDER BY ts",
                  value_column(layer), table_of(layer)),
      {series_id, from, to, static_cast<std::int64_t>(offset), hour}, raw_point);
}

StoreResult<std::optional<RawPoint>> latest_raw_by_name(MetricsStore& store, std::string_view name) {
  auto points = fresh_rows<RawPoint>(store,
                                     "SELECT p.ts, p.value FROM points_raw p JOIN series s ON s.id = p.series_id "
                                     "WHERE s.name = ?1 ORDER BY p.ts DESC LIMIT 1",
                                     {name}, raw_point);
  if (!points) return std::unexpected(std::move(points.error()));
  return first(std::move(*points));
}

StoreResult<std::optional<double>> max_raw_since(MetricsStore& store, std::string_view name, std::int64_t since) {
  auto values = fresh_rows<std::optional<double>>(
      store,
      "SELECT MAX(p.value) FROM points_raw p JOIN series s ON s.id = p.series_id WHERE s.name = ?1 AND p.ts >= ?2",
      {name, since}, [](sql::Statement& s) { return s.is_null(0) ? std::optional<double>() : std::optional(s.column_double(0)); });
  if (!values) return std::unexpected(std::move(values.error()));
  return values->empty() ? std::nullopt : values->front();
}

StoreResult<std::vector<std::string>> table_objects(MetricsStore& store, std::string_view table) {
  return cached_rows<std::string>(store, "SELECT name FROM sqlite_master WHERE tbl_name = ?1", {table},
                                  [](sql::Statement& s) { return s.column_text(0); });
}

}  // namespace qel_metrics_store::series_read
