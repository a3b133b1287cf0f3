#include "period_beyond.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "sql.hpp"

namespace qel_metrics_store::period_beyond {

namespace {

// The rows of `layer` beyond the level are filtered in SQL: the others,
// most of a stretch, never leave the table. A row wholly beyond counts its
// samples' steps; a minute or a five-minute bucket across the level counts
// what it kept of its samples beyond the norm in force when it was rolled:
// those samples' steps where that norm is the level, else the whole
// bucket's where its mean reaches the level; one rolled before it kept
// them, or an hour, counts nothing. The texts are made once: a quarter's
// read asks them for each stretch.
const std::string& beyond_text(Layer layer, bool higher_is_worse) {
  const auto texts_of = [](bool higher) {
    return sql::per_layer([higher](Layer each) {
      const std::string_view reaches = higher ? ">=" : "<=";
      const std::string_view whole = higher ? "min_value" : "max_value";
      const std::string_view edge = higher ? "max_value" : "min_value";
      if (each == Layer::Raw) {
        return fmt::format("SELECT COUNT(*) * ?5 FROM points_raw WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 AND value {} ?4",
                           reaches);
      }
      if (each == Layer::Hour) {
        return fmt::format(
            "SELECT TOTAL(MIN(sample_count * ?5, ?6)) FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 AND {} {} ?4",
            table_of(each), whole, reaches);
      }
      return fmt::format(
          "SELECT TOTAL(CASE WHEN {1} {0} ?4 THEN MIN(sample_count * ?5, ?6) "
          "WHEN beyond_level = ?4 THEN MIN(beyond_samples * ?5, ?6) WHEN avg_value {0} ?4 THEN MIN(sample_count * ?5, ?6) "
          "ELSE 0 END) FROM {3} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 AND "
          "({1} {0} ?4 OR ({2} {0} ?4 AND beyond_level IS NOT NULL))",
          reaches, whole, edge, table_of(each));
    });
  };
  static const auto lower_texts = texts_of(false);
  static const auto higher_texts = texts_of(true);
  return (higher_is_worse ? higher_texts : lower_texts)[static_cast<std::size_t>(layer)];
}

// The seconds `layer`'s rows beyond the level hold over [from, to).
StoreResult<std::int64_t> beyond_in(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from, std::int64_t to,
                                    const series_read::Level& level, std::int64_t step) {
  auto statement = store.statements().get(beyond_text(layer, level.higher_is_worse));
  if (!statement) return std::unexpected(std::move(statement.error()));
  sql::Statement& st = **statement;
  auto bound = layer == Layer::Raw ? st.rebind({series_id, from, to, level.value, step})
                                   : st.rebind({series_id, from, to, level.value, step, width_of(layer)});
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto row = st.step();
  if (!row) return std::unexpected(std::move(row.error()));
  const std::int64_t seconds = *row && !st.is_null(0) ? static_cast<std::int64_t>(st.column_double(0)) : 0;
  st.reset();
  return seconds;
}

// Whether the minute's or five-minute bucket of `layer` at `ts` tells its
// own time beyond the level: it kept its samples beyond the norm, or lies
// wholly on one side of it. One across it rolled before it kept them tells
// nothing, and a finer layer still holding part of it tells that part.
StoreResult<bool> tells_itself(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t ts,
                               const series_read::Level& level) {
  const auto texts_of = [](bool higher) {
    return sql::per_layer([higher](Layer each) {
      const std::string_view reaches = higher ? ">=" : "<=";
      return fmt::format("SELECT 1 FROM {} WHERE series_id = ?1 AND ts = ?2 AND "
                         "NOT ({} {} ?3 AND NOT {} {} ?3 AND beyond_level IS NULL)",
                         table_of(each), higher ? "max_value" : "min_value", reaches, higher ? "min_value" : "max_value",
                         reaches);
    });
  };
  static const auto lower_texts = texts_of(false);
  static const auto higher_texts = texts_of(true);
  const auto& text = (level.higher_is_worse ? higher_texts : lower_texts)[static_cast<std::size_t>(layer)];
  auto any = sql::cached_int(store.statements(), text, {series_id, ts, level.value});
  if (!any) return std::unexpected(MetricsStoreError(std::move(any.error())));
  return any->has_value();
}

// Where a finer layer whose rows begin at `start` takes a stretch over from
// `coarser`: at the end of the coarser bucket lying across `start` where
// that bucket tells its own time, so that no second is counted by both.
StoreResult<std::int64_t> handover(MetricsStore& store, Layer coarser, std::int64_t series_id, std::int64_t start,
                                   const series_read::Level& level) {
  if (coarser == Layer::Hour) return start;
  const std::int64_t width = width_of(coarser);
  const std::int64_t bucket = bucket_start(start, width);
  if (bucket == start) return start;
  auto tells = tells_itself(store, coarser, series_id, bucket, level);
  if (!tells) return std::unexpected(std::move(tells.error()));
  return *tells ? bucket + width : start;
}

// A stretch of buckets of `layer` lying across the level, from the coarsest
// layer down: each finer layer takes over the rest from its oldest row
// (handover), so each part is told by the finest layer holding it. A
// minute's or a five-minute bucket's part counts what its buckets kept
// (beyond_text); an hour's part no finer layer holds counts nothing.
StoreResult<std::int64_t> across_stretch(MetricsStore& store, std::int64_t series_id, const series_read::LayerOldest& oldest,
                                         Layer layer,
                                         std::int64_t from, std::int64_t to, const series_read::Level& level,
                                         std::int64_t step) {
  std::int64_t total = 0;
  const auto count = [&](Layer part, std::int64_t start, std::int64_t end) -> StoreResult<void> {
    if (part == Layer::Hour || start >= end) return {};
    auto seconds = beyond_in(store, part, series_id, start, end, level, step);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    total += *seconds;
    return {};
  };
  Layer current = layer;
  std::int64_t at = from;
  for (int finer = static_cast<int>(layer) - 1; finer >= 0; --finer) {
    const auto& low = oldest[static_cast<std::size_t>(finer)];
    if (!low) continue;
    auto start = handover(store, current, series_id, std::max(at, *low), level);
    if (!start) return std::unexpected(std::move(start.error()));
    if (*start >= to) continue;
    if (auto counted = count(current, at, *start); !counted) return std::unexpected(std::move(counted.error()));
    at = *start;
    current = static_cast<Layer>(finer);
  }
  if (auto counted = count(current, at, to); !counted) return std::unexpected(std::move(counted.error()));
  return total;
}

}  // namespace

StoreResult<std::int64_t> time_beyond(MetricsStore& store, std::int64_t series_id, const period_pieces::PeriodPoints& read,
                                      std::int64_t from, std::int64_t to, const series_read::Level& level,
                                      const series_read::LayerOldest& oldest) {
  std::int64_t total = 0;
  // A run of adjacent buckets across the level is asked as one stretch.
  struct Stretch {
    bool open = false;
    Layer layer = Layer::Raw;
    std::int64_t from = 0;
    std::int64_t to = 0;
  } run;
  const auto close_run = [&]() -> StoreResult<void> {
    if (!run.open) return {};
    auto seconds = across_stretch(store, series_id, oldest, run.layer, run.from, run.to, level, read.sample_step_s);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    total += *seconds;
    run.open = false;
    return {};
  };
  std::size_t i = 0;
  for (const LayerRun& layer_run : read.runs) {
    for (std::size_t n = 0; n < layer_run.points; ++n, ++i) {
      const LayerPoint& p = read.points[i];
      const Layer layer = layer_run.layer;
      const double edge = level.higher_is_worse ? p.max_value : p.min_value;
      const double whole = level.higher_is_worse ? p.min_value : p.max_value;
      const std::int64_t end = series_read::after_bucket(p.ts, layer, to);
      // A bucket reaching past the period gives it no figure.
      if (period_pieces::reaches_past(layer, p.ts, from, to)) {
        if (auto closed = close_run(); !closed) return std::unexpected(std::move(closed.error()));
        continue;
      }
      if (layer != Layer::Raw && level.reached_by(edge) && !level.reached_by(whole) && p.ts >= from && end <= to) {
        if (run.open && run.layer == layer && run.to == p.ts) {
          run.to = end;
          continue;
        }
        if (auto closed = close_run(); !closed) return std::unexpected(std::move(closed.error()));
        run = Stretch{true, layer, p.ts, end};
        continue;
      }
      if (auto closed = close_run(); !closed) return std::unexpected(std::move(closed.error()));
      if (!level.reached_by(whole)) continue;
      const std::int64_t covered = read.samples[i] * read.sample_step_s;
      if (layer == Layer::Raw) {
        total += covered;
        continue;
      }
      const std::int64_t inside = std::min(to, end) - std::max(from, p.ts);
      total += std::clamp<std::int64_t>(covered, 0, std::max<std::int64_t>(inside, 0));
    }
  }
  if (auto closed = close_run(); !closed) return std::unexpected(std::move(closed.error()));
  return total;
}

}  // namespace qel_metrics_store::period_beyond
