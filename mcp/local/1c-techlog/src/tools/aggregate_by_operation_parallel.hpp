// The process directories of an operations window grouped side by side:
// each is an independent grouping, read on a connection of its own and
// grouped on a thread of its own, merged in the order of the names.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "tools/aggregate_by_operation_flow.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

// Directories share the threads while the rows they hold at once stay
// within this many; a bigger directory is grouped alone.
inline constexpr std::uint64_t rows_in_flight = 4'000'000;
inline constexpr unsigned max_threads = 4;

// The result is the one a single thread gives going through `dirs` in order;
// the first failing directory in that order gives the reply.
std::expected<void, RpcError> group_directories(indexer::duckdb::Connection& connection,
                                                std::span<const DirectoryRows> dirs, const FlowWindow& window,
                                                const InfobaseSet* infobases, GroupingResult& merged,
                                                FlowCounters& counters);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
