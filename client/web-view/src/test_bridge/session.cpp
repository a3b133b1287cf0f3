/*
 * Runs one WebSocket connection of the page: messages read are passed to the bridge one by one,
 * and texts to send wait in a queue that a single coroutine writes out. Everything here happens on
 * the loop's thread, so the queue and the closed flag need no lock. The bridge holds the session
 * weakly; the running coroutines keep it alive.
 */
#include "session.hpp"

#include <deque>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "qel_observability/log.hpp"

namespace qel_web_view::bridge_detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace log = qel_observability;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(websocket::stream<beast::tcp_stream> socket, std::shared_ptr<Bridge> bridge)
      : socket_(std::move(socket)), bridge_(std::move(bridge)) {}

  asio::awaitable<void> run(http::request<http::string_body> request) {
    auto self = shared_from_this();
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // 16 << 20 is 16777216 bytes; a longer message fails the read and ends the session.
    socket_.read_message_max(16 << 20);
    // A failed handshake throws here, so the session is never attached and no event is sent to it.
    co_await socket_.async_accept(request, asio::use_awaitable);
    log::info(kTarget, "test bridge: page connected");
    bridge_->attach(self);
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await socket_.async_read(buffer, kAsTuple);
      if (error) break;
      const std::string text = beast::buffers_to_string(buffer.data());
      // Without this the next message would be appended to the one just handled.
      buffer.consume(size);
      bridge_->handle_call(self, text);
    }
    closed_ = true;
    bridge_->detach(this);
  }

  void send(std::string text) {
    if (closed_) return;
    outbox_.push_back(std::move(text));
    // Size 1 means the queue was empty and no drain is running. Of three quick sends the first
    // starts the drain and the others only queue, as a WebSocket stream allows one write at a
    // time.
    if (outbox_.size() == 1) asio::co_spawn(socket_.get_executor(), drain(shared_from_this()), asio::detached);
  }

 private:
  static asio::awaitable<void> drain(std::shared_ptr<Session> self) {
    while (!self->outbox_.empty() && !self->closed_) {
      self->socket_.text(true);
      auto [error, size] =
          co_await self->socket_.async_write(asio::buffer(self->outbox_.front()), kAsTuple);
      (void)size;
      if (error) {
        self->closed_ = true;
        break;
      }
      // Removed only after the write: the buffer points into this string, and its place in the
      // queue stops send() from starting a second drain.
      self->outbox_.pop_front();
    }
  }

  websocket::stream<beast::tcp_stream> socket_;
  std::shared_ptr<Bridge> bridge_;
  std::deque<std::string> outbox_;
  bool closed_ = false;
};

void send_to(Session& session, std::string text) { session.send(std::move(text)); }

asio::awaitable<void> run_session(beast::tcp_stream stream, http::request<http::string_body> request,
                                  std::shared_ptr<Bridge> bridge) {
  auto session = std::make_shared<Session>(websocket::stream<beast::tcp_stream>(std::move(stream)), std::move(bridge));
  co_await session->run(std::move(request));
}

}  // namespace qel_web_view::bridge_detail
