// Operation hours built from plain durations, for the tests of the
// operation writes, reads and the day merge.
#pragma once

#include <initializer_list>
#include <string>

#include "qel_metrics_store/ops_write.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_metrics_store::testing {

inline OperationHourStats stats(std::string operation, std::initializer_list<std::int64_t> durations) {
  OperationHourStats out;
  out.operation = std::move(operation);
  out.kind = "other";
  Sketch sketch;
  out.min_us = INT64_MAX;
  for (const auto d : durations) {
    sketch.add(static_cast<std::uint64_t>(d));
    ++out.op_count;
    out.sum_us += d;
    out.min_us = std::min(out.min_us, d);
    out.max_us = std::max(out.max_us, d);
  }
  out.sketch = sketch.encode();
  return out;
}

inline OperationHour hour_of(std::int64_t ts, std::vector<OperationHourStats> operations, std::string source = "techlog") {
  return OperationHour{std::move(source), "base", "r1", std::move(operations), ts, false};
}

}  // namespace qel_metrics_store::testing
