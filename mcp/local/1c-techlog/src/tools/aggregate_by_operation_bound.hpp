// Which runs the answer of aggregate_by_operation lists when a busy window
// holds more than its size bound can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "grouping/operations.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

// The host keeps a tool's answer in memory and hands it to the assistant.
inline constexpr std::size_t answer_byte_limit = std::size_t{8} << 20;

struct ListedRuns {
  std::vector<bool> listed;  // per run of the grouping result
  std::uint64_t omitted = 0;
};

// End minus start, or 0 for a run that ends before it starts.
std::uint64_t run_duration_us(const grouping::operations::OperationRun& run);

// The written size of a run's call object and the comma before it; the
// time texts are counted at their longest.
std::size_t call_bytes(const grouping::operations::OperationRun& run);

// `leaders` holds each operation's first run to keep, its longest. When the
// calls do not fit in `budget` bytes the leaders are taken first, longest
// first, then the longest of the other runs, until the next does not fit.
ListedRuns listed_runs(std::span<const grouping::operations::OperationRun> runs,
                       std::span<const std::uint32_t> leaders, std::size_t budget);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
