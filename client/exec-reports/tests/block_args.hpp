// The arguments a block builder gets, for a period over a test store.
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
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
  // One catalogue per call, read from the store as it is then.
  mutable std::deque<reports::blocks::SeriesCatalog> catalogs;

  reports::build::BlockArgs args(qel_metrics_store::MetricsStore& store, reports::ReportPeriod period,
                                 std::optional<reports::ReportPeriod> compare = std::nullopt,
                                 std::int32_t offset = 0) const {
    auto catalog = reports::blocks::read_catalog(store);
    if (!catalog) throw std::runtime_error(qel_metrics_store::to_string(catalog.error()));
    catalogs.push_back(std::move(*catalog));
    return {period, compare, labels, false, std::nullopt, store, offset, targets, labels, hosts, deferred, catalogs.back()};
  }
};

}  // namespace qel_exec_reports::testing
