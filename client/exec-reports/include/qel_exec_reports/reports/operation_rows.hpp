// The operations tables of the blocks: harm order, one row per operation
// (with or without its APDEX cell), the time texts and the small charts of
// one operation's detail table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_exec_reports::reports::format {

// "обычно {} · почти всегда < {}" with the two durations.
std::string usual_duration(double median_us, double p95_us);

}  // namespace qel_exec_reports::reports::format

namespace qel_exec_reports::reports::block {

TableColumn unitless_column(std::string id, std::string title);

}  // namespace qel_exec_reports::reports::block

namespace qel_exec_reports::reports::operations {

// Executions slower than the target (four targets for one derived from the
// operation's own past); 0 without a target.
std::uint64_t harm(const OperationSummary& operation);
// Harm, total time and count descending, then identity, then input order.
void sort_by_harm(std::vector<OperationSummary>& operations);

// Name (with " · infobase" when several), count, median and 95 %; none for
// an operation without executions.
std::optional<std::vector<TableCell>> row(const OperationSummary& operation, bool several_infobases);
std::vector<TableColumn> table_columns();
ReportTable table(std::string title, std::span<const OperationSummary> operations, bool several_infobases);

// The operations rows followed by their APDEX cell.
std::vector<TableRow> row_with_apdex(std::span<const OperationSummary> operations, bool several_infobases);
std::vector<TableRow> row_with_apdex_of_kind(std::span<const OperationSummary> operations, OperationKind kind,
                                             bool several_infobases);

// The block headline of a typical time: the empty text for no execution,
// «мало данных (n word)» below 30, the usual duration in seconds, or the
// fallback when the quantiles are missing.
BlockHeadline typical_time_text(const qel_metrics_store::Sketch& sketch, std::string_view empty_text,
                                std::string_view counted_word, std::string_view fallback_text);

// Whole percents of SQL, locks and 1C code, each rounded half up.
std::optional<SplitChart> split_shares(const OperationSummary& operation);
std::optional<std::string> split_categories(const OperationSummary& operation);

std::vector<SpreadBin> spread_bins(const qel_metrics_store::Sketch& sketch);
std::optional<std::string> spread_text(const qel_metrics_store::Sketch& sketch);

struct DayEntry {
  std::int64_t day = 0;  // days since 1970-01-01
  std::optional<double> median_us;
};
// The median of each calendar day of [from, to); empty outside the calendar.
std::vector<DayEntry> day_medians(const OperationSummary& operation, std::int64_t from, std::int64_t to,
                                  std::int32_t offset);
std::optional<std::string> days_text(const std::vector<DayEntry>& days);

struct DayPoint {
  std::int64_t day = 0;
  std::optional<std::pair<double, double>> spread;  // median and 95 % from 30 executions
  std::optional<double> median_us;
  std::uint64_t count = 0;
  friend bool operator==(const DayPoint&, const DayPoint&) = default;
};
// One point per daily histogram whose noon lies inside the calendar.
std::vector<DayPoint> day_points(const std::map<std::int64_t, qel_metrics_store::Sketch>& days, std::int32_t offset);

struct TimeSplitEntry {
  std::string part;
  std::optional<std::string> text;
  std::optional<RowChart> chart;
};
// Two-cell rows «Что» / «Как» of the entries that have a text.
std::vector<TableRow> time_split_rows(std::span<const std::optional<TimeSplitEntry>> entries);
std::vector<TableColumn> time_split_columns();

// The detail table of one operation: «Обычно», «Разброс времени», «Куда
// уходит время», «По дням».
ReportTable time_split(const OperationSummary& operation, ReportPeriod period, bool several_infobases,
                       std::int32_t offset);

}  // namespace qel_exec_reports::reports::operations
