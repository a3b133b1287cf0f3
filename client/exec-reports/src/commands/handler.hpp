// The handler object of a report or metrics command and the reply it gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_reports/commands.hpp"

namespace qel_exec_reports::commands {

using qel_base::json::Value;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcError;
using qel_exec_proto::IpcOutcome;

inline IpcOutcome reply(const CommandDeps& deps, const Envelope& request, Value payload) {
  return IpcOutcome::reply(qel_exec_proto::reply_to(*deps.clock, *deps.random, request, request.type + ".result", std::move(payload)));
}

inline IpcOutcome failure(IpcError error) { return IpcOutcome::failure(std::move(error)); }

inline std::uint64_t elapsed_ms(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// `Body` has `awaitable<IpcOutcome> run(Envelope request) const`.
template <class Body>
class Handler final : public qel_exec_proto::IpcHandler {
 public:
  explicit Handler(Body body) : body_(std::move(body)) {}
  boost::asio::awaitable<IpcOutcome> handle(const Envelope& request) const override { return body_.run(request); }

 private:
  Body body_;
};

template <class Body>
std::shared_ptr<const qel_exec_proto::IpcHandler> make_handler(Body body) {
  return std::make_shared<const Handler<Body>>(std::move(body));
}

}  // namespace qel_exec_reports::commands
