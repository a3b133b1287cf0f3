// The handler object of a report or metrics command and the reply it gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_proto/body_handler.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_reports/commands.hpp"

namespace qel_exec_reports::commands {

using qel_base::json::Value;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcError;
using qel_exec_proto::IpcOutcome;

// The answer's type is derived from the request's: qel/metrics.list is answered as
// qel/metrics.list.result. The clock and the random source are dereferenced, so both must be set
// in deps.
inline IpcOutcome reply(const CommandDeps& deps, const Envelope& request, Value payload) {
  return IpcOutcome::reply(qel_exec_proto::reply_to(*deps.clock, *deps.random, request, request.type + ".result", std::move(payload)));
}

inline IpcOutcome failure(IpcError error) { return IpcOutcome::failure(std::move(error)); }

inline std::uint64_t elapsed_ms(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  // The cast drops fractions, so 1.9 ms counts as 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  // A negative span would turn into a huge number in the unsigned type, so it is given as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

using qel_exec_proto::make_handler;

}  // namespace qel_exec_reports::commands
