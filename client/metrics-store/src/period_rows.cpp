/*
 * Reads one series' rows for a period, one layer and one stretch at a time. Appending rows goes
 * through a query text built per layer, whose column order the conversion into a Piece relies on,
 * while the presence check leaves the query to series_read. Both first compare the stretch with
 * the layer's oldest row and skip the store when nothing can be there.
 */
#include "period_rows.hpp"

#include <fmt/format.h>

#include <string>

#include "qel_metrics_store/store.hpp"
#include "sql.hpp"

namespace qel_metrics_store::period_rows {

namespace {

// A raw point is its own minimum, mean and maximum, and one sample; a
// minute and a five-minute bucket add the times of their first and last.
bool keeps_times(Layer layer) { return layer == Layer::Minute || layer == Layer::FiveMinute; }

std::string_view columns_of(Layer layer) {
  if (layer == Layer::Raw) return "ts, value, value, value, 1";
  return keeps_times(layer) ? "ts, min_value, avg_value, max_value, sample_count, first_ts, last_ts"
                            : "ts, min_value, avg_value, max_value, sample_count";
}

// The texts for the layers are built together on the first call and kept, indexed by the layer's
// enum value.
const std::string& series_text(Layer layer) {
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT {} FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts", columns_of(each),
                       table_of(each));
  });
  return texts[static_cast<std::size_t>(layer)];
}

// Column places follow columns_of: 5 and 6 exist only for layers that keep times. If either is
// null, both stay kNoTime.
Piece piece_of(Layer layer, const sql::Statement& st) {
  Piece piece{layer, {st.column_int(0), st.column_double(1), st.column_double(2), st.column_double(3)}, st.column_int(4)};
  if (keeps_times(layer) && !st.is_null(5) && !st.is_null(6)) {
    piece.first_ts = st.column_int(5);
    piece.last_ts = st.column_int(6);
  }
  return piece;
}

}  // namespace

StoreResult<bool> Source::append(Layer layer, std::int64_t start, std::int64_t end, std::vector<Piece>& out) const {
  // `end` is outside the stretch, so an oldest row at 600 already rules out a stretch ending at
  // 600.
  if (start >= end || none_before(layer, end)) return false;
  auto statement = store_.statements().get(series_text(layer));
  if (!statement) return std::unexpected(std::move(statement.error()));
  sql::Statement& st = **statement;
  if (auto bound = st.rebind({series_id_, start, end}); !bound) return std::unexpected(std::move(bound.error()));
  // `out` may arrive with pieces of other stretches, so growth, not emptiness, tells whether this
  // one had rows.
  const std::size_t before = out.size();
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    out.push_back(piece_of(layer, st));
  }
  st.reset();
  return out.size() > before;
}

StoreResult<bool> Source::holds(Layer layer, std::int64_t start, std::int64_t end) const {
  if (start >= end || none_before(layer, end)) return false;
  return series_read::layer_holds(store_, series_id_, layer, start, end);
}

}  // namespace qel_metrics_store::period_rows
