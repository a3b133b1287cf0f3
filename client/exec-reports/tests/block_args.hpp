// The arguments a block builder gets, for a period over a test store.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::testing {

struct BlockArgsFixture {
  std::vector<std::string> labels;
  std::map<reports::OperationKind, std::uint64_t> targets;
  reports::build::ReportHosts hosts;
  std::optional<reports::build::DeferredForecast> deferred;

  reports::build::BlockArgs args(qel_metrics_store::MetricsStore& store, reports::ReportPeriod period,
                                 std::optional<reports::ReportPeriod> compare = std::nullopt,
                                 std::int32_t offset = 0) const {
    return {period, compare, labels, false, std::nullopt, store, offset, targets, labels, hosts, deferred};
  }
};

}  // namespace qel_exec_reports::testing
