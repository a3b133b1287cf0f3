// The tick's sources on this machine: the host sampler with its counters,
// the register of 1C server processes and, when the profile names a
// cluster, the rac poller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "qel_executor/collector/profile/profile.hpp"
#include "qel_executor/collector/rac/rac.hpp"
#include "qel_executor/collector/runner/sources.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::runner {

std::unique_ptr<HostSource> system_host(std::shared_ptr<const qel_platform::Clock> clock);
std::unique_ptr<ProcessSource> system_processes(std::shared_ptr<const qel_platform::Clock> clock);
// The DBMS activity poll with the per-database labels of the profile.
std::unique_ptr<DbSource> db_activity(const profile::DbPollConfig& config, const profile::DbBaseLabels& labels,
                                      std::shared_ptr<const qel_platform::Clock> clock);
std::unique_ptr<ClusterSource> rac_cluster(const profile::ClusterPollConfig& config, std::chrono::nanoseconds time_limit,
                                           rac::PollObserver gate, std::shared_ptr<const qel_platform::Clock> clock);

}  // namespace qel_executor::collector::runner
