// What naming and timing read of one run candidate: its calls, the rows
// tied to them and the wrapper rows of its session.
#pragma once

#include <cstdint>
#include <span>

#include "grouping/operations.hpp"
#include "grouping/operations_link.hpp"

namespace qel_techlog_server::grouping::operations::run {

struct RunContext {
  std::span<const OperationEvent> rows;
  std::span<const link::Call> calls;
  const link::Links& links;
  std::span<const std::uint32_t> session_wrappers;  // by end
  std::span<const std::uint32_t> run_calls;         // call positions in session order, never empty
  bool span = false;                                // a closed hold span, not a single call
  std::int64_t start = 0;
  std::int64_t end = 0;

  const OperationEvent& call_row(std::uint32_t call) const { return rows[calls[call].row]; }
  const OperationEvent& first_call() const { return call_row(run_calls.front()); }
};

}  // namespace qel_techlog_server::grouping::operations::run
