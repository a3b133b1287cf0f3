// `history_digest`: a short Russian retelling of up to eight series over a
// period, with a reference to each series instead of its points.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "metrics_mcp/common.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_executor::metrics_mcp::history {

struct HistoryDigestArgs {
  std::string series;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

std::expected<HistoryDigestArgs, std::string> parse_args(const Json& arguments, std::int64_t now);

qel_metrics_store::StoreResult<Json> digest(qel_metrics_store::MetricsStore& store, const HistoryDigestArgs& args);

// The step that gives a period of this length a bounded number of rows.
std::int64_t step_for(std::int64_t length);

// The rows a query names, at most eight, dealt out between sources,
// event-log bases and technological-log events; `matched` is how many
// rows fit before the cut.
struct Choice {
  std::vector<qel_metrics_store::SeriesRow> shown;
  std::size_t matched = 0;
};
Choice choose_series(const std::vector<qel_metrics_store::SeriesRow>& rows, const std::string& query);

// A value as the texts write it: rounded to one decimal.
double shown_value(double value);
// One decimal with a comma, none when whole: 2,5 · 3 · -0.
std::string number_text(double value);
std::string duration_text(std::int64_t seconds);

}  // namespace qel_executor::metrics_mcp::history
