#include <chrono>
#include <cstdint>
#include <mutex>

#include "qel_exec_proto/ipc.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_proto {
namespace {

namespace log = qel_observability;
constexpr std::string_view target = "qel_exec_proto::ipc";

// The dispatch span. The logger keeps spans per thread and a coroutine may
// resume on another thread, so the span is opened afresh around each
// synchronous stretch instead of being held across the handler's await.
log::Span dispatch_span(const Envelope& request) {
  return log::Span(log::Level::Info, target, "dispatch",
                   {{"msg_id", request.msg_id.to_string()},
                    {"trace_id", request.trace_id.to_string()},
                    {"kind", request.type}});
}

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void log_outcome(const IpcOutcome& outcome, std::int64_t duration_ms) {
  if (const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value)) {
    log::info(target, "ipc dispatch ok (reply)", {{"duration_ms", duration_ms}, {"reply_kind", reply->envelope.type}});
  } else if (std::holds_alternative<IpcOutcome::Ack>(outcome.value)) {
    log::info(target, "ipc dispatch ok (notification)", {{"duration_ms", duration_ms}});
  } else {
    const IpcError& error = std::get<IpcOutcome::Failure>(outcome.value).error;
    log::warn(target, "ipc dispatch failed",
              {{"duration_ms", duration_ms}, {"qel_code", error.code()}, {"error", error.text()}});
  }
}

}  // namespace

boost::asio::awaitable<void> IpcRouter::register_owned(std::string kind, std::shared_ptr<const IpcHandler> handler) {
  log::Span span(log::Level::Info, target, "register_owned", {{"kind", kind}});
  std::shared_ptr<const IpcHandler> replaced;  // released after the lock
  {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = handlers_.try_emplace(kind, handler);
    if (!inserted) replaced = std::exchange(it->second, std::move(handler));
  }
  if (replaced) {
    log::warn(target, "ipc handler overridden", {{"kind", kind}});
  } else {
    log::debug(target, "ipc handler registered", {{"kind", kind}});
  }
  co_return;
}

std::shared_ptr<const IpcHandler> IpcRouter::lookup(const std::string& kind) const {
  std::shared_lock lock(mutex_);
  const auto it = handlers_.find(kind);
  return it == handlers_.end() ? nullptr : it->second;
}

boost::asio::awaitable<IpcOutcome> IpcRouter::dispatch(const Envelope& request) const {
  std::shared_ptr<const IpcHandler> handler;
  {
    const log::Span span = dispatch_span(request);
    handler = lookup(request.type);
    if (!handler) {
      log::warn(target, "no ipc handler", {{"kind", request.type}});
      co_return IpcOutcome::failure(IpcError::no_handler(request.type));
    }
  }
  const auto started = clock_->steady_now();
  IpcOutcome outcome = co_await handler->handle(request);
  const log::Span span = dispatch_span(request);
  log_outcome(outcome, whole_ms(clock_->steady_now() - started));
  co_return outcome;
}

}  // namespace qel_exec_proto
