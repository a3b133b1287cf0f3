// The operations of a block as the build loads them: targets assigned and
// harm order, the comparison of each operation with the compare period and
// its eight weeks before, the change column, and the block's coverage.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/blocks/compare.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/ops_report.hpp"

namespace qel_exec_reports::reports::operations {

// Where a block's operation reads come from: the build's rows when it holds
// them, else the store.
qel_metrics_store::ops_report::Reader reader(const build::BlockArgs& args);

// Targets of the operations still without one: the profile's, the kind's
// default, or the median of the 28 days before `period_start` when the
// operation ran on 7 days at least 50 times.
qel_metrics_store::StoreResult<void> assign_targets(const build::BlockArgs& args, std::int64_t period_start, bool bsp,
                                                    std::vector<OperationSummary>& operations);

// The loader's operations with targets, in harm order; with none found,
// whether the tech-log index already went past the period's start.
qel_metrics_store::StoreResult<LoadedOperations> load(const build::BlockArgs& args, const OperationLoadRequest& request);

struct OperationComparison {
  qel_metrics_store::Sketch current;
  qel_metrics_store::Sketch previous;
  std::array<qel_metrics_store::Sketch, 8> weeks;
  std::set<std::string> current_rules_versions;
  std::set<std::string> previous_rules_versions;
  bool paired = false;
};
using Comparisons = std::map<OperationIdentity, OperationComparison>;

Comparisons build_comparisons(const qel_metrics_store::OperationPairs& pairs,
                              const std::vector<qel_metrics_store::OperationWeekSeries>& weekly,
                              const std::vector<qel_metrics_store::OperationRulesVersions>& current,
                              const std::vector<qel_metrics_store::OperationRulesVersions>& previous);

// None without a compare period (the store is not read).
qel_metrics_store::StoreResult<std::optional<Comparisons>> load_kind(const build::BlockArgs& args, bool bsp,
                                                                     const KeyFilter& key_filter);

void merge_summary(OperationComparison& target, const OperationComparison& other);
// The operations folded into one: paired records whole, the others by their weeks.
OperationComparison fold_comparisons(std::span<const OperationSummary> operations, const Comparisons& comparisons);
compare::ChangeInput medians(const OperationComparison& comparison);
ReportChange change_of(const Comparisons& comparisons, const OperationIdentity& identity);
// The typical time of all the operations as one, with its change against
// the compare period when it has a value and a comparison was loaded.
BlockHeadline kind_headline(std::span<const OperationSummary> operations, const std::optional<Comparisons>& comparisons,
                            std::string_view empty_text, const format::PluralForms& word);
// «Изменение»: one cell per row, for the operations that have rows.
void add_change_column(ReportTable& table, std::span<const OperationSummary> operations, const Comparisons& comparisons);

}  // namespace qel_exec_reports::reports::operations

namespace qel_exec_reports::reports::operations::period_change {

// Weeks among the eight before the period that hold a tech-log execution.
qel_metrics_store::StoreResult<std::uint32_t> history_weeks(const build::BlockArgs& args);

}  // namespace qel_exec_reports::reports::operations::period_change

namespace qel_exec_reports::reports::block {

// The block of its kind with the coverage, days and readiness of the hours.
ReportBlock new_with_coverage(BlockId id, const build::BlockArgs& args, std::span<const std::int64_t> hours,
                              EnableSource source);

}  // namespace qel_exec_reports::reports::block

namespace qel_exec_reports::reports::blocks {

// The block over the tech-log hours, or one asking to enable the tech log.
ReportBlock needs_techlog(BlockId id, const build::BlockArgs& args, const operations::LoadedOperations& loaded);

}  // namespace qel_exec_reports::reports::blocks
