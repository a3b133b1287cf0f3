// Recording inbound handler and hooks for the session and client tests.
#pragma once

#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "qel_exec_proto/connection.hpp"

namespace qel_exec_proto::testing {

// Each envelope is recorded before the handler waits or rejects, so a test sees its arrival even
// while handle() is held.
class RecordingHandler final : public WsInboundHandler {
 public:
  boost::asio::awaitable<std::expected<void, WsHandlerError>> handle(Envelope envelope) override {
    received.push_back(std::move(envelope));
    // The flag is checked again after each wake-up, so a wake while holding is still true goes
    // back to waiting.
    while (holding) {
      co_await release_.wait();
    }
    if (reject) co_return std::unexpected(WsHandlerError("kind", "not today"));
    co_return std::expected<void, WsHandlerError>{};
  }

  // While holding, handle() does not return.
  void release() {
    // Cleared before the wake, because a resumed handle() that still read true would wait again.
    holding = false;
    release_.wake();
  }

  std::vector<Envelope> received;
  bool holding = false;
  bool reject = false;

 private:
  Wakeup release_;
};

class RecordingHooks final : public WsHooks {
 public:
  boost::asio::awaitable<void> on_connected() override {
    calls.push_back("connected");
    co_return;
  }
  boost::asio::awaitable<void> on_disconnected(std::string reason) override {
    calls.push_back("disconnected: " + reason);
    co_return;
  }
  boost::asio::awaitable<void> on_auth_rejected() override {
    calls.push_back("auth_rejected");
    co_return;
  }
  boost::asio::awaitable<void> on_frame_sent(FrameMeta meta) override {
    sent.push_back(std::move(meta));
    co_return;
  }
  boost::asio::awaitable<void> on_frame_received(FrameMeta meta) override {
    received.push_back(std::move(meta));
    co_return;
  }

  // Lifecycle calls share one list, which keeps their relative order. Frame metadata goes to the
  // two lists below, so exact matches on calls are not disturbed by traffic.
  std::vector<std::string> calls;
  std::vector<FrameMeta> sent;
  std::vector<FrameMeta> received;
};

}  // namespace qel_exec_proto::testing
