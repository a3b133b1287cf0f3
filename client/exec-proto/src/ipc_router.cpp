#include <chrono>
#include <cstdint>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/ipc.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"
#include "span_executor.hpp"

namespace qel_exec_proto {
namespace {

namespace log = qel_observability;
constexpr std::string_view ipc_router_target = "qel_exec_proto::ipc";

// The dispatch span, around the look-up, the handler and the outcome.
log::Span dispatch_span(const Envelope& request) {
  return log::Span(log::Level::Info, ipc_router_target, "dispatch",
                   {{"msg_id", request.msg_id.to_string()},
                    {"trace_id", request.trace_id.to_string()},
                    {"kind", request.type}});
}

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void log_outcome(const IpcOutcome& outcome, std::int64_t duration_ms) {
  if (const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value)) {
    log::info(ipc_router_target, "ipc dispatch ok (reply)", {{"duration_ms", duration_ms}, {"reply_kind", reply->envelope.type}});
  } else if (std::holds_alternative<IpcOutcome::Ack>(outcome.value)) {
    log::info(ipc_router_target, "ipc dispatch ok (notification)", {{"duration_ms", duration_ms}});
  } else {
    const IpcError& error = std::get<IpcOutcome::Failure>(outcome.value).error;
    log::warn(ipc_router_target, "ipc dispatch failed",
              {{"duration_ms", duration_ms}, {"qel_code", error.code()}, {"error", error.text()}});
  }
}

}  // namespace

boost::asio::awaitable<void> IpcRouter::register_owned(std::string kind, std::shared_ptr<const IpcHandler> handler) {
  log::Span span(log::Level::Info, ipc_router_target, "register_owned", {{"kind", kind}});
  std::shared_ptr<const IpcHandler> replaced;  // released after the lock
  {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = handlers_.try_emplace(kind, handler);
    if (!inserted) replaced = std::exchange(it->second, std::move(handler));
  }
  if (replaced) {
    log::warn(ipc_router_target, "ipc handler overridden", {{"kind", kind}});
  } else {
    log::debug(ipc_router_target, "ipc handler registered", {{"kind", kind}});
  }
  co_return;
}

std::shared_ptr<const IpcHandler> IpcRouter::lookup(const std::string& kind) const {
  std::shared_lock lock(mutex_);
  const auto it = handlers_.find(kind);
  return it == handlers_.end() ? nullptr : it->second;
}

boost::asio::awaitable<IpcOutcome> IpcRouter::dispatch(const Envelope& request) const {
  auto span = std::make_shared<log::Span>(dispatch_span(request));
  const auto handler = lookup(request.type);
  if (!handler) {
    log::warn(ipc_router_target, "no ipc handler", {{"kind", request.type}});
    co_return IpcOutcome::failure(IpcError::no_handler(request.type));
  }
  span->exit();
  const auto started = clock_->steady_now();
  // The handler runs on an executor that enters the span at each of its
  // resumptions, so its own log lines carry msg_id and trace_id too.
  const auto own = co_await boost::asio::this_coro::executor;
  IpcOutcome outcome = co_await boost::asio::co_spawn(detail::SpanExecutor(own, span), handler->handle(request),
                                                      boost::asio::use_awaitable);
  // The handler's completion resumes us inside its last span-entered slice;
  // leave it, so that what our caller does next is not logged in the span.
  co_await boost::asio::post(own, boost::asio::use_awaitable);
  const log::Span::Entered entered(*span);
  log_outcome(outcome, whole_ms(clock_->steady_now() - started));
  co_return outcome;
}

}  // namespace qel_exec_proto
