// The peaks block: hours and days in which the operations' total time or
// the background jobs stood well above their usual level.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "qel_exec_reports/reports/blocks/background.hpp"
#include "qel_exec_reports/reports/blocks/heavy.hpp"
#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::reports::blocks::peaks {

struct BucketLoad {
  std::optional<double> op_time;
  std::optional<double> jobs;
  const qel_metrics_store::Sketch* sketch = nullptr;
};

// Median and median absolute deviation of the present times and jobs, each
// from at least three values.
UsualLevels usual_levels(const std::vector<BucketLoad>& loads);

// The greater ratio of a heavy bucket; 0 when only jobs appeared.
double score(const HeavyBucket& bucket);
// Score descending, then the earlier bucket.
void sort_heavy(std::vector<HeavyBucket>& buckets);

struct HourStats {
  std::vector<HeavyBucket> heavy;
  bool has_usual = false;
};
HourStats hour_stats(const std::map<std::int64_t, qel_metrics_store::Sketch>& hours,
                     const std::vector<background::JobsHour>& jobs, std::int32_t offset);

struct DayStats {
  std::vector<HeavyBucket> heavy;
  UsualLevels usual;
};
DayStats day_stats(const std::map<std::int64_t, qel_metrics_store::Sketch>& days,
                   const std::vector<background::JobsHour>& jobs, std::int32_t offset);

// The heavy hours against the compare period's own, once four weeks were
// collected; none without a usual hour or a compare period.
qel_metrics_store::StoreResult<std::optional<ReportChange>> heavy_change(const build::BlockArgs& args, const HourStats& hours);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::peaks
