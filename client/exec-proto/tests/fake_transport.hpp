// Scripted stand-ins for the session's peers, driven on one io_context that
// the test polls: nothing sleeps, nothing touches the network.
#pragma once

#include <deque>
#include <expected>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/transport.hpp"

namespace qel_exec_proto::testing {

// Runs every handler that is ready, then returns.
inline void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Parks coroutines until wake(); an outside cancellation ends the wait too,
// so callers check their condition and the cancellation state afterwards.
class Wakeup {
 public:
  boost::asio::awaitable<void> wait() {
    boost::asio::steady_timer parked(co_await boost::asio::this_coro::executor,
                                     boost::asio::steady_timer::time_point::max());
    struct Registration {
      std::list<boost::asio::steady_timer*>& parked;
      std::list<boost::asio::steady_timer*>::iterator it;
      ~Registration() { parked.erase(it); }
    } registration{parked_, parked_.insert(parked_.end(), &parked)};
    co_await parked.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  void wake() {
    for (auto* timer : parked_) timer->cancel();
  }
  bool has_waiters() const { return !parked_.empty(); }

 private:
  std::list<boost::asio::steady_timer*> parked_;
};

inline boost::asio::awaitable<void> throw_if_cancelled() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

using Received = std::expected<WsIncoming, WsError>;

inline Received text_frame(std::string text) { return WsIncoming{WsIncoming::Text{std::move(text)}}; }
inline Received closed_frame(std::optional<std::uint16_t> code, std::string reason) {
  return WsIncoming{WsIncoming::Closed{code, std::move(reason)}};
}
inline Received recv_error(std::string text) { return std::unexpected(std::move(text)); }

// Connections are planned in order: each connect takes the next plan, and
// with none left it waits for ever, which parks a reconnect loop for the
// test to inspect.
class FakeTransport final : public Transport {
 public:
  struct Plan {
    std::expected<void, WsConnectError> result;
    std::vector<Received> frames;  // queued for recv once connected
  };

  void plan(Plan plan) { plans_.push_back(std::move(plan)); }
  void plan_ok(std::vector<Received> frames = {}) { plan({{}, std::move(frames)}); }
  void plan_failed(std::string text) { plan({std::unexpected(WsConnectError{WsConnectError::Failed{std::move(text)}}), {}}); }
  void plan_auth_rejected() { plan({std::unexpected(WsConnectError{WsConnectError::AuthRejected{}}), {}}); }

  void push(Received frame) {
    incoming_.push_back(std::move(frame));
    arrivals_.wake();
  }

  // The send with this index (counting from 0 over the transport's life)
  // fails with `error`.
  void fail_send(std::size_t index, std::string error) { failures_.push_back({index, std::move(error)}); }

  boost::asio::awaitable<std::expected<void, WsConnectError>> connect(std::string url, std::string access_key) override {
    urls.push_back(std::move(url));
    keys.push_back(std::move(access_key));
    while (plans_.empty()) co_await never_.wait();
    Plan plan = std::move(plans_.front());
    plans_.pop_front();
    if (plan.result) {
      ++connects;
      for (auto& frame : plan.frames) incoming_.push_back(std::move(frame));
    }
    co_return plan.result;
  }

  boost::asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) override {
    const std::size_t index = sends_++;
    for (const auto& [at, error] : failures_) {
      if (at == index) co_return std::unexpected(error);
    }
    sent.push_back(std::move(message));
    co_return std::expected<void, WsError>{};
  }

  boost::asio::awaitable<std::expected<WsIncoming, WsError>> recv() override {
    struct Pending {
      bool& flag;
      explicit Pending(bool& f) : flag(f) { flag = true; }
      ~Pending() { flag = false; }
    } pending{recv_pending};
    while (incoming_.empty()) {
      co_await arrivals_.wait();
      if (incoming_.empty()) co_await throw_if_cancelled();
    }
    Received frame = std::move(incoming_.front());
    incoming_.pop_front();
    co_return frame;
  }

  boost::asio::awaitable<void> close() override {
    ++closes;
    incoming_.clear();
    co_return;
  }

  std::size_t unread() const { return incoming_.size(); }

  // What went out, in order (failed sends are not kept).
  std::vector<WsOutgoing> sent;
  std::vector<std::string> urls;
  std::vector<std::string> keys;
  int connects = 0;
  int closes = 0;
  bool recv_pending = false;

 private:
  std::deque<Plan> plans_;
  std::deque<Received> incoming_;
  std::vector<std::pair<std::size_t, std::string>> failures_;
  std::size_t sends_ = 0;
  Wakeup arrivals_;
  Wakeup never_;
};

}  // namespace qel_exec_proto::testing
