/*
 * Loads operation summaries for a report period, gives them target times, and compares them with
 * an earlier period. load yields the sorted summaries, and load_kind yields a map of comparisons
 * by operation identity, which the headline and the change column then look up with those
 * summaries. Data is combined by merging sketches, and medians are taken from the merged result,
 * since medians of parts can't be combined into a median of the whole. Store failures are returned
 * to the caller as errors.
 */
#include "qel_exec_reports/reports/operation_load.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/helpers.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"
#include "qel_exec_reports/reports/operation_snapshots.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_reports::reports {
namespace {

namespace ms = qel_metrics_store;
using apdex::TargetSource;
using operations::OperationIdentity;

// Length in seconds of the window before the period from which a target may be derived, 28 days.
constexpr std::int64_t kLookBack = 28 * 86400;

// Summaries keep the origin of a target as a small integer, so the enum is converted before it is
// stored or compared.
constexpr std::uint8_t origin(TargetSource source) { return static_cast<std::uint8_t>(source); }

// Clamps to the smallest value on overflow, which fits a non-negative b such as the look back
// length.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  return __builtin_sub_overflow(a, b, &out) ? std::numeric_limits<std::int64_t>::min() : out;
}

// A kind that doesn't parse gives no identity, and build_comparisons skips such groups.
std::optional<OperationIdentity> identity_of_group(const ms::OperationGroupKey& key) {
  const auto kind = operations::kind_from_str(key.kind);
  if (!kind) return std::nullopt;
  return OperationIdentity{key.infobase, key.operation, *kind};
}

// Tells whether the techlog index got past the given time. A missing or different status, or a
// missing or unreadable mark, counts as not reached; only a failed store read is an error.
ms::StoreResult<bool> index_reached(ms::MetricsStore& store, std::int64_t from) {
  auto status = store.meta_get("techlog.index.status");
  if (!status) return std::unexpected(status.error());
  if (!*status || (**status != "ok" && **status != "behind")) return false;
  auto covered = store.meta_get("techlog.index.covered_until");
  if (!covered) return std::unexpected(covered.error());
  if (!*covered) return false;
  const auto until = operations::parse_i64_text(**covered);
  // Strictly greater, because an index that stops exactly at the start of the period covers none
  // of it.
  return until && *until > from;
}

}  // namespace

namespace operations {

// Reads go through the snapshots when there are some, otherwise straight to the store. The
// returned reader doesn't refer to args, but in the second case it holds the store by reference,
// so the store must outlive it.
ms::ops_report::Reader reader(const build::BlockArgs& args) {
  if (args.snapshots) return [snapshots = args.snapshots](const ms::OperationQuery& query) { return snapshots->read(query); };
  return [&store = args.store](const ms::OperationQuery& query) { return ms::ops_read::read_operations(store, query); };
}

// Fills in targets just where none is set, trying in turn the profile's target for the kind, the
// built-in default for the kind, and the operation's own earlier median. An operation that fits
// none of these keeps origin None, which is not an error.
ms::StoreResult<void> assign_targets(const build::BlockArgs& args, std::int64_t period_start, bool bsp,
                                     std::vector<OperationSummary>& operations) {
  std::set<OperationIdentity> needed;
  for (auto& op : operations) {
    if (op.target_origin != origin(TargetSource::None)) continue;
    if (const auto profile = args.apdex_targets.find(op.identity.kind); profile != args.apdex_targets.end()) {
      op.target_us = profile->second;
      op.target_origin = origin(TargetSource::Profile);
    } else if (const auto builtin = apdex::default_target_us(op.identity.kind)) {
      op.target_us = *builtin;
      op.target_origin = origin(TargetSource::KindDefault);
    } else {
      needed.insert(op.identity);
    }
  }
  // Leaving here avoids reading history when the profile and the defaults have covered everything.
  if (needed.empty()) return {};
  // The window ends where the report period starts, so an operation's target is not drawn from the
  // durations it will be measured by.
  const ReportPeriod before{saturating_sub(period_start, kLookBack), period_start};
  auto loaded = load_summaries(reader(args), args.infobase_labels, {before, key_in_set(needed), ms::Breakdown::None, bsp});
  if (!loaded) return std::unexpected(loaded.error());
  std::map<OperationIdentity, std::uint64_t> derived;
  for (const auto& summary : loaded->summaries) {
    // Both limits must be met: 500 durations on 6 days are not enough, nor are 49 durations over
    // 20 days.
    if (summary.days.size() < 7 || summary.durations.count() < 50) continue;
    const auto median = summary.durations.quantile(0.5);
    if (!median) continue;
    const double rounded = std::round(*median);
    // The negated test also catches NaN. Values from 2 to the power of 64 are clamped, since
    // converting a double that doesn't fit the integer type is undefined.
    const std::uint64_t us = !(rounded > 0) ? 0
                             : rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(rounded);
    // A median that rounds to 0 gives no target, so the operation stays without one.
    if (us != 0) derived[summary.identity] = us;
  }
  for (auto& op : operations) {
    if (op.target_origin != origin(TargetSource::None)) continue;
    if (const auto found = derived.find(op.identity); found != derived.end()) {
      op.target_us = found->second;
      op.target_origin = origin(TargetSource::Derived);
    }
  }
  return {};
}

ms::StoreResult<LoadedOperations> load(const build::BlockArgs& args, const OperationLoadRequest& request) {
  auto loaded = load_summaries(reader(args), args.infobase_labels, request);
  if (!loaded) return std::unexpected(loaded.error());
  // The index is asked about just when nothing was found, so that needs_techlog can tell an
  // indexed log without calls from a log that isn't there.
  if (loaded->summaries.empty()) {
    auto reached = index_reached(args.store, request.period.from);
    if (!reached) return std::unexpected(reached.error());
    loaded->index_reached_period = *reached;
  }
  if (auto assigned = assign_targets(args, request.period.from, request.bsp, loaded->summaries); !assigned)
    return std::unexpected(assigned.error());
  // Runs after the targets are assigned, so the sort sees them. Code that later matches table rows
  // to these summaries relies on the resulting order.
  sort_by_harm(loaded->summaries);
  return loaded;
}

// Joins four separate reads by operation identity. The weekly and version loops may create entries
// for operations that have no pair; only the first loop sets paired, and fold_comparisons treats
// the others differently.
Comparisons build_comparisons(const ms::OperationPairs& pairs, const std::vector<ms::OperationWeekSeries>& weekly,
                              const std::vector<ms::OperationRulesVersions>& current,
                              const std::vector<ms::OperationRulesVersions>& previous) {
  Comparisons out;
  for (const auto& pair : pairs.pairs) {
    const auto identity = identity_of_group(pair.key);
    if (!identity) continue;
    auto& entry = out[*identity];
    entry.current = pair.current;
    entry.previous = pair.comparison;
    entry.paired = true;
  }
  for (const auto& week : weekly)
    if (const auto identity = identity_of_group(week.key)) out[*identity].weeks = week.weeks;
  for (const auto& versions : current)
    if (const auto identity = identity_of_group(versions.key)) out[*identity].current_rules_versions = versions.rules_versions;
  for (const auto& versions : previous)
    if (const auto identity = identity_of_group(versions.key)) out[*identity].previous_rules_versions = versions.rules_versions;
  return out;
}

// An empty optional means the report has no comparison period, which differs from an empty map,
// where a comparison was asked for but matched no operations.
ms::StoreResult<std::optional<Comparisons>> load_kind(const build::BlockArgs& args, bool bsp, const KeyFilter& key_filter) {
  if (!args.compare) return std::optional<Comparisons>{};
  const auto& labels = args.infobase_labels;
  const ms::ops_report::Filter filter = [&](const ms::OperationKeyEntry& key) {
    // An empty key_filter lets through everything in scope. The lambda holds its inputs by
    // reference, so it must not be kept beyond this call.
    return key_in_scope(labels, bsp, key) && (!key_filter || key_filter(key));
  };
  const auto from_build = reader(args);
  const auto read = [&](ReportPeriod period) {
    // Both periods are read with the same filters and the same split by hour of day, so that
    // pair_periods gets data of like shape.
    return from_build({filter, filter, period.from, period.to, ms::Breakdown::PerHourOfDay});
  };
  auto current = read(args.period);
  if (!current) return std::unexpected(current.error());
  auto previous = read(*args.compare);
  if (!previous) return std::unexpected(previous.error());
  const auto pairs = ms::ops_report::pair_periods(*current, *previous);
  auto weekly = ms::ops_report::operation_week_series(args.store, reader(args), args.period.from, filter);
  if (!weekly) return std::unexpected(weekly.error());
  auto current_versions = ms::ops_report::operation_rules_versions(args.store, args.period.from, args.period.to, filter);
  if (!current_versions) return std::unexpected(current_versions.error());
  auto previous_versions = ms::ops_report::operation_rules_versions(args.store, args.compare->from, args.compare->to, filter);
  if (!previous_versions) return std::unexpected(previous_versions.error());
  return std::optional{build_comparisons(pairs, *weekly, *current_versions, *previous_versions)};
}

// Weeks are merged by index, so week k meets week k of the other operation. The rules versions
// become the union of both sets.
void merge_summary(OperationComparison& target, const OperationComparison& other) {
  target.current.merge(other.current);
  target.previous.merge(other.previous);
  for (std::size_t k = 0; k < target.weeks.size(); ++k) target.weeks[k].merge(other.weeks[k]);
  target.current_rules_versions.insert(other.current_rules_versions.begin(), other.current_rules_versions.end());
  target.previous_rules_versions.insert(other.previous_rules_versions.begin(), other.previous_rules_versions.end());
}

// Sums up the listed operations into one comparison. Those without an entry are skipped.
OperationComparison fold_comparisons(std::span<const OperationSummary> operations, const Comparisons& comparisons) {
  OperationComparison folded;
  for (const auto& op : operations) {
    const auto found = comparisons.find(op.identity);
    if (found == comparisons.end()) continue;
    if (found->second.paired) {
      merge_summary(folded, found->second);
    } else {
      // An operation without a pair adds its weekly history but neither period's durations nor its
      // rules versions, so the two periods are compared over the same operations.
      for (std::size_t k = 0; k < folded.weeks.size(); ++k) folded.weeks[k].merge(found->second.weeks[k]);
    }
  }
  return folded;
}

// The typical time is taken over the durations of all the operations together, so an operation
// with many calls weighs more. Two operations with 3 and 40 durations give n = 43, the count shown
// in the texts.
BlockHeadline kind_headline(std::span<const OperationSummary> operations, const std::optional<Comparisons>& comparisons,
                            std::string_view empty_text, const format::PluralForms& word) {
  ms::Sketch merged;
  for (const auto& op : operations) merged.merge(op.durations);
  const std::uint64_t n = merged.count();
  auto headline = typical_time_text(merged, empty_text, format::plural(n, word),
                                    fmt::format("мало данных ({})", format::counted(n, word)));
  // Without a typical time there is no change to show, even when a comparison was loaded.
  if (comparisons && headline.value)
    headline.change = compare::verdict_text(medians(fold_comparisons(operations, *comparisons)),
                                            compare::ComparisonMode::RelativePercent);
  return headline;
}

compare::ChangeInput medians(const OperationComparison& comparison) {
  compare::ChangeInput input;
  // A week without data is pushed as an empty value and not skipped, so positions in the list
  // still match the weeks.
  for (const auto& week : comparison.weeks) input.weekly.push_back(week.quantile(0.5));
  // A missing median becomes 0.0, so the counts passed below are what tells an empty period from a
  // real median of 0.
  input.current = comparison.current.quantile(0.5).value_or(0.0);
  input.previous = comparison.previous.quantile(0.5).value_or(0.0);
  input.n_current = comparison.current.count();
  input.n_previous = comparison.previous.count();
  input.rules_current = comparison.current_rules_versions;
  input.rules_previous = comparison.previous_rules_versions;
  return input;
}

// An operation missing from the map is judged as an empty comparison, so it still gets a verdict
// and a text.
ReportChange change_of(const Comparisons& comparisons, const OperationIdentity& identity) {
  const auto found = comparisons.find(identity);
  return compare::verdict_text(medians(found == comparisons.end() ? OperationComparison{} : found->second),
                               compare::ComparisonMode::RelativePercent);
}

// Rows are matched to operations by position alone, so the table must have been filled from the
// same operations in the same order, without those that have no durations.
void add_change_column(ReportTable& table, std::span<const OperationSummary> operations, const Comparisons& comparisons) {
  table.columns.push_back(block::unitless_column("change", "Изменение"));
  std::size_t row = 0;
  for (const auto& op : operations) {
    // With duration counts of 5, 0 and 8, the first and third operations belong to rows 0 and 1.
    // Without this skip, each later change would land one row too low.
    if (op.durations.count() == 0) continue;
    // A table may hold fewer rows than there are operations; the rest get no change cell.
    if (row >= table.rows.size()) break;
    const auto change = change_of(comparisons, op.identity);
    table.rows[row++].cells.push_back(
        {change.text, change.amount ? std::optional(change.amount->value) : std::nullopt});
  }
}

}  // namespace operations

namespace operations::period_change {

// Counts how many of the 8 weeks have data in at least one operation of a known kind. The weeks
// need not be adjacent: data in weeks 0, 1 and 5 gives 3.
ms::StoreResult<std::uint32_t> history_weeks(const build::BlockArgs& args) {
  const auto& labels = args.infobase_labels;
  const ms::ops_report::Filter filter = [&](const ms::OperationKeyEntry& key) {
    return key_in_scope(labels, false, key) && kind_from_str(key.kind).has_value();
  };
  auto weekly = ms::ops_report::operation_week_series(args.store, reader(args), args.period.from, filter);
  if (!weekly) return std::unexpected(weekly.error());
  std::array<ms::Sketch, 8> merged;
  // Merged across operations first, so a week counts once however many operations ran in it.
  for (const auto& series : *weekly)
    for (std::size_t k = 0; k < merged.size(); ++k) merged[k].merge(series.weeks[k]);
  std::uint32_t weeks = 0;
  for (const auto& week : merged)
    if (week.quantile(0.5)) ++weeks;
  return weeks;
}

}  // namespace operations::period_change

namespace block {

ReportBlock new_with_coverage(BlockId id, const build::BlockArgs& args, std::span<const std::int64_t> hours,
                              EnableSource source) {
  ReportBlock out = new_block(id);
  out.coverage_gaps = coverage_gaps(args.period.from, args.period.to, hours);
  // Days are told apart with the report's UTC offset, so hours on either side of local midnight
  // count as two days.
  out.history.days = format::distinct_days(hours, args.day_utc_offset_s);
  // Background and Peaks need 30 days of history and the other blocks 7. With 12 days Peaks is
  // still collecting while a block outside those two is ready.
  const bool month = id == BlockId::Background || id == BlockId::Peaks;
  out.state = out.history.days < (month ? 30U : 7U) ? BlockState::Collecting : BlockState::Ready;
  out.sources = {source};
  return out;
}

}  // namespace block

namespace blocks {

// With covered hours the source is working, so the block gets the usual coverage and its state
// follows from the days of history. Otherwise it asks for the techlog to be enabled.
ReportBlock needs_techlog(BlockId id, const build::BlockArgs& args, const operations::LoadedOperations& loaded) {
  if (!loaded.covered_hours.empty()) return block::new_with_coverage(id, args, loaded.covered_hours, EnableSource::Techlog);
  ReportBlock out = block::new_block(id);
  out.state = BlockState::NeedsEnable;
  out.enable_source = EnableSource::Techlog;
  // The text depends on index_reached_period: either the index covers part of the period but holds
  // no server calls, or the techlog itself is needed. There is no value or change in either case.
  out.headline = BlockHeadline{
      loaded.index_reached_period ? "в техжурнале нет вызовов сервера (событие CALL)" : "нужен техжурнал", std::nullopt, "",
      std::nullopt};
  return out;
}

}  // namespace blocks
}  // namespace qel_exec_reports::reports
