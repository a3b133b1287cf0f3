/*
 * Turns operation summaries into report output: table rows with or without an Apdex cell, a
 * typical-time headline, and an order that puts the operations with the most executions over their
 * limit first. Figures come from each summary's duration sketch in microseconds, while the numeric
 * duration values beside the texts are in seconds. Both table and the Apdex rows are built on row,
 * so a change there reaches both. Rows keep the input order, so a worst-first table needs
 * sort_by_harm to run beforehand.
 */
#include "qel_exec_reports/reports/operation_rows.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

#include <fmt/format.h>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"

namespace qel_exec_reports::reports {

namespace format {

std::string usual_duration(double median_us, double p95_us) {
  return fmt::format("обычно {} · почти всегда < {}", duration_us(median_us), duration_us(p95_us));
}

}  // namespace format

namespace block {

TableColumn unitless_column(std::string id, std::string title) { return {std::move(id), std::move(title), ""}; }

}  // namespace block

namespace operations {
namespace {

// target_origin is compared as a plain number, so the enum values are cast once here.
constexpr std::uint8_t kDerived = static_cast<std::uint8_t>(apdex::TargetSource::Derived);
constexpr std::uint8_t kNoTarget = static_cast<std::uint8_t>(apdex::TargetSource::None);

// Sort key computed once per operation, so the comparator does not query the sketches again. The
// identity pointer refers into the vector being sorted and is meant for use before its elements
// are swapped.
struct HarmKey {
  std::uint64_t harm = 0;
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  const OperationIdentity* identity = nullptr;
  std::size_t position = 0;
};

// Larger harm, total time and count come first, then identity in ascending order. The original
// position settles full ties, which makes the result repeatable although std::ranges::sort is not
// stable.
bool harm_before(const HarmKey& a, const HarmKey& b) {
  if (a.harm != b.harm) return a.harm > b.harm;
  if (a.total != b.total) return a.total > b.total;
  if (a.count != b.count) return a.count > b.count;
  const auto ta = std::tie(a.identity->infobase, a.identity->operation, a.identity->kind);
  const auto tb = std::tie(b.identity->infobase, b.identity->operation, b.identity->kind);
  if (ta != tb) return ta < tb;
  return a.position < b.position;
}

}  // namespace

// Number of executions slower than the limit. With 100 executions, of which 93 fit in the limit,
// the result is 7; no target or no executions gives 0.
std::uint64_t harm(const OperationSummary& operation) {
  const std::uint64_t n = operation.durations.count();
  if (operation.target_origin == kNoTarget || n == 0) return 0;
  std::uint64_t limit = operation.target_us;
  // A derived target stands for a usual time, so the limit is four times it: 500000 becomes
  // 2000000 microseconds. Other targets are used as they are.
  if (operation.target_origin == kDerived) {
    // Four usual times that do not fit leave no execution slower.
    if (limit > std::numeric_limits<std::uint64_t>::max() / 4) return 0;
    limit *= 4;
  }
  const std::uint64_t within = operation.durations.count_at_most(limit);
  // The comparison keeps the unsigned subtraction from wrapping if the sketch reports at least n.
  return within >= n ? 0 : n - within;
}

void sort_by_harm(std::vector<OperationSummary>& operations) {
  if (operations.size() < 2) return;
  std::vector<HarmKey> keys;
  keys.reserve(operations.size());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const auto& op = operations[i];
    keys.push_back({harm(op), op.durations.sum(), op.durations.count(), &op.identity, i});
  }
  std::ranges::sort(keys, harm_before);
  // Apply the permutation by swaps, one cycle at a time.
  std::vector<bool> done(keys.size(), false);
  // Slot j must receive the element first found at keys[j].position. For positions 2, 0, 1 the
  // elements A, B, C become C, B, A after the first swap and C, A, B after the second; the cycle
  // then leads back to its start and stops.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t j = i;
    while (!done[j]) {
      done[j] = true;
      const std::size_t k = keys[j].position;
      if (k == i) break;
      std::swap(operations[j], operations[k]);
      j = k;
    }
  }
}

// The cell order must match table_columns. An operation without executions yields no row, and
// callers skip it.
std::optional<std::vector<TableCell>> row(const OperationSummary& operation, bool several_infobases) {
  const std::uint64_t n = operation.durations.count();
  if (n == 0) return std::nullopt;
  std::vector<TableCell> cells;
  cells.push_back({several_infobases ? fmt::format("{} · {}", operation.identity.operation, operation.identity.infobase)
                                     : operation.identity.operation,
                   std::nullopt});
  cells.push_back({format::group_thousands(n), static_cast<double>(n)});
  const auto median = operation.durations.quantile(0.5);
  const auto p95 = operation.durations.quantile(0.95);
  // Quantiles are shown from 30 executions on; with 29 the row keeps its count but gets
  // placeholders without numeric values. Dividing by 1e6 turns 1500000 microseconds into 1.5
  // seconds.
  if (n >= 30 && median && p95) {
    cells.push_back({format::duration_us(*median), *median / 1e6});
    cells.push_back({format::duration_us(*p95), *p95 / 1e6});
  } else {
    cells.push_back({"мало данных", std::nullopt});
    cells.push_back({"—", std::nullopt});
  }
  return cells;
}

std::vector<TableColumn> table_columns() {
  return {block::unitless_column("operation", "Операция"), block::unitless_column("count", "Кол-во"),
          block::unitless_column("median", "Медиана"), block::unitless_column("p95", "95 %")};
}

ReportTable table(std::string title, std::span<const OperationSummary> operations, bool several_infobases) {
  ReportTable out{std::move(title), table_columns(), {}, true};
  for (const auto& op : operations)
    if (auto cells = row(op, several_infobases)) out.rows.push_back({std::move(*cells), std::nullopt, std::nullopt});
  return out;
}

// Each row has five cells, one more than table_columns names, with the Apdex cell last.
std::vector<TableRow> row_with_apdex(std::span<const OperationSummary> operations, bool several_infobases) {
  std::vector<TableRow> rows;
  for (const auto& op : operations) {
    auto cells = row(op, several_infobases);
    if (!cells) continue;
    cells->push_back(apdex::apdex_cell(op));
    rows.push_back({std::move(*cells), std::nullopt, std::nullopt});
  }
  return rows;
}

std::vector<TableRow> row_with_apdex_of_kind(std::span<const OperationSummary> operations, OperationKind kind,
                                             bool several_infobases) {
  std::vector<TableRow> rows;
  for (const auto& op : operations)
    if (op.identity.kind == kind) std::ranges::move(row_with_apdex(std::span(&op, 1), several_infobases), std::back_inserter(rows));
  return rows;
}

// Picks one of four answers: empty_text for no executions, a "too little data" note for 1 to 29,
// fallback_text when a quantile is missing, otherwise the usual duration with the median in
// seconds as its value.
BlockHeadline typical_time_text(const qel_metrics_store::Sketch& sketch, std::string_view empty_text,
                                std::string_view counted_word, std::string_view fallback_text) {
  const std::uint64_t n = sketch.count();
  if (n == 0) return {std::string(empty_text), std::nullopt, "", std::nullopt};
  if (n < 30) return {fmt::format("мало данных ({} {})", n, counted_word), std::nullopt, "", std::nullopt};
  const auto median = sketch.quantile(0.5);
  const auto p95 = sketch.quantile(0.95);
  if (!median || !p95) return {std::string(fallback_text), std::nullopt, "", std::nullopt};
  return {format::usual_duration(*median, *p95), *median / 1e6, "с", std::nullopt};
}

}  // namespace operations
}  // namespace qel_exec_reports::reports
