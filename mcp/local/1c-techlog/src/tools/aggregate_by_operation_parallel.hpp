// The process directories of an operations window grouped side by side:
// each is an independent grouping, read in pieces on connections of their
// own, grouped on a thread of its own, merged in the order of the names.
#pragma once

#include <expected>
#include <span>

#include "tools/aggregate_by_operation_flow.hpp"
#include "tools/aggregate_by_operation_schedule.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

// The result is the one a single thread gives going through `dirs` in order;
// the first failing directory in that order gives the reply.
std::expected<void, RpcError> group_directories(indexer::duckdb::Connection& connection,
                                                std::span<const DirectoryRows> dirs, const FlowWindow& window,
                                                const InfobaseSet* infobases, GroupingResult& merged,
                                                FlowCounters& counters, const ScheduleLimits& limits = {});

}  // namespace qel_techlog_server::tools::aggregate_by_operation
