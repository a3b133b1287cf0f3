// The session client's observer: connection changes become the window's
// status, and every frame leaves a small record in the trace ring.
#pragma once

#include <memory>

#include "qel_desktop/bridge/window_events.hpp"
#include "qel_exec_proto/connection.hpp"
#include "qel_observability/trace.hpp"
#include "qel_platform/clock.hpp"

namespace qel_desktop::bridge {

// The trace record of one frame: "→ kind (n bytes)" or "← kind (n bytes)".
qel_observability::trace::TraceRecord frame_record(const qel_platform::Clock& clock,
                                                   qel_observability::trace::TraceDirection direction,
                                                   const qel_exec_proto::FrameMeta& frame);

class SessionHooks final : public qel_exec_proto::WsHooks {
 public:
  SessionHooks(std::shared_ptr<WindowEventSink> window, std::shared_ptr<qel_observability::trace::TraceRing> trace,
               std::shared_ptr<const qel_platform::Clock> clock)
      : window_(std::move(window)), trace_(std::move(trace)), clock_(std::move(clock)) {}

  boost::asio::awaitable<void> on_connected() override;
  // After a failed attempt and after a session that ended, before the wait.
  boost::asio::awaitable<void> on_disconnected(std::string reason) override;
  boost::asio::awaitable<void> on_auth_rejected() override;
  boost::asio::awaitable<void> on_frame_sent(qel_exec_proto::FrameMeta meta) override;
  boost::asio::awaitable<void> on_frame_received(qel_exec_proto::FrameMeta meta) override;

 private:
  std::shared_ptr<WindowEventSink> window_;
  std::shared_ptr<qel_observability::trace::TraceRing> trace_;
  std::shared_ptr<const qel_platform::Clock> clock_;
};

}  // namespace qel_desktop::bridge
