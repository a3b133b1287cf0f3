/*
 * Builds the block on postings: a headline over all of them, a table by operation with APDEX and,
 * where a comparison exists, the change, then the time split of one operation. Both the period and
 * the comparison are loaded for the same kind of rows, so the change column matches the table.
 */
#include "qel_exec_reports/reports/blocks/posting.hpp"

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/helpers.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::blocks::posting {

namespace ms = qel_metrics_store;

ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock) {
  auto loaded = operations::load(args, {args.period, operations::rows_of_kind(OperationKind::Posting), ms::Breakdown::PerDay, false});
  if (!loaded) return std::unexpected(loaded.error());
  auto comparisons = operations::load_kind(args, false, operations::rows_of_kind(OperationKind::Posting));
  if (!comparisons) return std::unexpected(comparisons.error());
  ReportBlock block = needs_techlog(BlockId::Posting, args, *loaded);
  if (loaded->covered_hours.empty()) return build::BuiltBlock{std::move(block), std::nullopt};

  const auto& ops = loaded->summaries;
  block.headline = operations::kind_headline(ops, *comparisons, "проведений в техжурнале нет", format::kPostings);
  // Takes the first operation with measured durations, so the choice rests on the order of the
  // summaries. If there is none, the block keeps its headline and gets no tables.
  const auto worst = std::ranges::find_if(ops, [](const auto& op) { return op.durations.count() > 0; });
  if (worst == ops.end()) return build::BuiltBlock{std::move(block), std::nullopt};

  std::uint64_t n = 0;
  // The builtin writes the wrapped sum into n on overflow, so the outer assignment then replaces
  // it with the maximum.
  for (const auto& op : ops) n = __builtin_add_overflow(n, op.durations.count(), &n) ? UINT64_MAX : n;
  const bool several = args.infobase_labels.size() > 1;
  ReportTable table{fmt::format("по {} {} за {}", format::group_thousands(n), format::plural(n, format::kPostingsDative),
                                format::counted(block.history.days, format::kDays)),
                    operations::table_columns(), operations::row_with_apdex(ops, several), true};
  table.columns.push_back(block::unitless_column("apdex", "APDEX"));
  if (*comparisons) operations::add_change_column(table, ops, **comparisons);
  // Assigning the list replaces any details the block already had.
  block.details = {std::move(table), operations::time_split(*worst, args.period, several, args.day_utc_offset_s)};
  return build::BuiltBlock{std::move(block), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::posting
