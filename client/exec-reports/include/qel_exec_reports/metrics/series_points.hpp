// One series of a period as the metrics commands answer it, and a notable
// moment as an answer row; both are also pinned into saved reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_metrics_store/series_read.hpp"

namespace qel_exec_reports::metrics {

struct SeriesPoints {
  // Holds one shape for the whole series, so raw and roll-up points never mix; a
  // default-constructed series holds an empty raw vector and is written as an empty array.
  std::variant<std::vector<qel_metrics_store::RawPoint>, std::vector<qel_metrics_store::LayerPoint>> points;
  std::string id;
  std::string name;
  std::string unit;
  std::vector<qel_metrics_store::Gap> gaps;
  std::string source;
  std::int64_t step_s = 0;
  std::int32_t day_utc_offset_s = 0;
};

struct MomentRow {
  std::string id;
  std::int64_t ts = 0;
  std::string kind;
  std::string level;
  std::string source;
  std::string title;
  std::optional<std::string> details;
  std::optional<std::string> infobase;
  // Compares every field, so a row whose `details` is absent differs from one whose `details` is
  // an empty string.
  friend bool operator==(const MomentRow&, const MomentRow&) = default;
};

// The `points` array: [t,v] for raw points, [t,min,avg,max] for roll-ups.
template <class W>
void write_points(W& out, const SeriesPoints& series) {
  out.begin_array();
  if (const auto* raw = std::get_if<std::vector<qel_metrics_store::RawPoint>>(&series.points)) {
    for (const auto& point : *raw) {
      out.begin_array();
      out.integer(point.ts);
      out.number(point.value);
      out.end_array();
    }
  } else {
    // With two alternatives, a failed raw check leaves only the layer vector; a third alternative
    // would make this `std::get` throw `std::bad_variant_access` until it got its own branch.
    for (const auto& point : std::get<std::vector<qel_metrics_store::LayerPoint>>(series.points)) {
      out.begin_array();
      out.integer(point.ts);
      // The values carry no keys, so their order is the format: a point at 60 with min 1, avg 2,
      // max 4 becomes [60,1,2,4].
      out.number(point.min_value);
      out.number(point.avg_value);
      out.number(point.max_value);
      out.end_array();
    }
  }
  out.end_array();
}

// Each gap becomes a [from,to] pair, in the order given; no gaps still give an empty array.
template <class W>
void write_gaps(W& out, const std::vector<qel_metrics_store::Gap>& gaps) {
  out.begin_array();
  for (const auto& gap : gaps) {
    out.begin_array();
    out.integer(gap.from);
    out.integer(gap.to);
    out.end_array();
  }
  out.end_array();
}

template <class W>
void write_series(W& out, const SeriesPoints& series) {
  out.begin_object();
  out.key("id").string(series.id);
  out.key("name").string(series.name);
  out.key("unit").string(series.unit);
  out.key("source").string(series.source);
  out.key("step_s").integer(series.step_s);
  out.key("day_utc_offset_s").integer(series.day_utc_offset_s);
  // The key goes out first because `write_points` emits only the array value. No field names the
  // point shape, so a reader tells it by length: two elements for raw, four for roll-ups.
  out.key("points");
  write_points(out, series);
  out.key("gaps");
  write_gaps(out, series.gaps);
  out.end_object();
}

template <class W>
void write_moment(W& out, const MomentRow& row) {
  out.begin_object();
  out.key("id").string(row.id);
  out.key("ts").integer(row.ts);
  out.key("kind").string(row.kind);
  out.key("level").string(row.level);
  out.key("source").string(row.source);
  out.key("title").string(row.title);
  out.key("details").optional_string(row.details);
  out.key("infobase").optional_string(row.infobase);
  out.end_object();
}

}  // namespace qel_exec_reports::metrics
