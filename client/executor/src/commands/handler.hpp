// What every command handler shares: the handler object that hands its body
// to the router unstarted, and the small builders of answers and log fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_exec_proto/body_handler.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_executor::commands {

using qel_base::json::Value;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcError;
using qel_exec_proto::IpcOutcome;

inline constexpr std::string_view kIpcTarget = "qel::ipc";

// The clock and random source the answers are stamped with.
struct Stamp {
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;

  IpcOutcome reply(const Envelope& request, std::string type, Value payload) const {
    return IpcOutcome::reply(qel_exec_proto::reply_to(*clock, *random, request, std::move(type), std::move(payload)));
  }
  // The request type followed by ".result".
  IpcOutcome result(const Envelope& request, Value payload) const { return reply(request, request.type + ".result", std::move(payload)); }
  qel_base::Uuid new_uuid() const;
};

using qel_exec_proto::make_handler;

// Whole milliseconds, saturating at the largest unsigned value.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);

// A payload member read by hand: null when the payload is not an object or
// has no such member.
const Value* member(const Value& payload, std::string_view key);

}  // namespace qel_executor::commands
