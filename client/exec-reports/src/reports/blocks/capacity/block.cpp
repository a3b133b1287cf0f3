// The capacity block of a report: the window's hours, the forecast and the
// record of it the build saves.
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"

namespace qel_exec_reports::reports::blocks::capacity {

// Collects the hour series, lets forecast() fill the given block from it, and returns the block
// paired with the record to save. A failed read ends the build with the store's error.
qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block) {
  auto series = collect_series(args, args.all_labels);
  if (!series) return std::unexpected(std::move(series.error()));
  std::vector<std::int64_t> starts;
  for (const auto& hour : series->hours) starts.push_back(hour.hour);
  block.history.days = format::distinct_days(starts, args.day_utc_offset_s);
  // Coverage is worked out when the check found a tech-log. The covered hours may begin long
  // before the report, so they are first cut to the half-open range from period.from to period.to.
  if (!std::holds_alternative<reports::capacity::model::NeedsTechlog>(series->check)) {
    block.sources = {EnableSource::Techlog};
    std::vector<std::int64_t> inside;
    for (const auto hour : series->covered_hours)
      if (hour >= args.period.from && hour < args.period.to) inside.push_back(hour);
    block.coverage_gaps = block::coverage_gaps(args.period.from, args.period.to, inside);
  }
  auto saved = forecast(block, *series, args.all_labels.size(), args.hosts, args.day_utc_offset_s, args.deferred);
  // Must follow forecast(), which is what sets the state tested here.
  if (block.state == BlockState::NeedsEnable) block.enable_source = EnableSource::Techlog;
  return build::BuiltBlock{std::move(block), std::move(saved)};
}

}  // namespace qel_exec_reports::reports::blocks::capacity
