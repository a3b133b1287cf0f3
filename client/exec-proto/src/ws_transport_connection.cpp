#include "ws_transport_connection.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/system_error.hpp>

#include "ws_transport_tls.hpp"

namespace qel_exec_proto {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using ws_transport_detail::Deadline;
using ws_transport_detail::ServiceTarget;

namespace ws_transport_detail {

std::string Deadline::timed_out_text() const {
  return fmt::format("connect timed out after {} ms", length.count());
}

}  // namespace ws_transport_detail

// Cancellation safety: the read runs as a task of its own and leaves its
// result in `ready_`, waking the waiting recv through the `wake_` timer. When
// the session abandons a recv, only that wait is cancelled; the read goes on
// (answering pings as it meets them), and the next recv takes its result
// instead of starting a new read. So no frame is lost and no read is torn
// down half way, which would leave the WebSocket stream unusable.
asio::awaitable<WsTransport::Connection::ReadResult> WsTransport::Connection::recv() {
  if (ended_) co_return WsIncoming{WsIncoming::Closed{}};
  if (!reading_ && !ready_) {
    reading_ = true;
    asio::co_spawn(wake_.get_executor(), read_message(),
                   [self = shared_from_this()](std::exception_ptr failure, ReadResult result) {
                     if (failure) result = std::unexpected(WsError("read failed"));
                     self->reading_ = false;
                     self->ready_ = std::move(result);
                     self->wake_.cancel();
                   });
  }
  while (!ready_) {
    co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (!ready_ && state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  ReadResult result = std::move(*ready_);
  ready_.reset();
  if (!result || std::holds_alternative<WsIncoming::Closed>(result->value)) ended_ = true;
  co_return result;
}

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::optional<std::uint16_t> close_code_of(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return std::nullopt;
  return static_cast<std::uint16_t>(reason.code);
}

// The ends of a connection that are no error: the service's close frame, or
// the stream ending (TCP FIN, or TLS without close_notify).
bool is_plain_end(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == websocket::error::closed;
}

WsConnectError failed(std::string text) { return WsConnectError{WsConnectError::Failed{std::move(text)}}; }

WsConnectError connect_failure(const boost::system::error_code& ec, const Deadline& deadline) {
  if (ec == beast::error::timeout || deadline.passed()) return failed(deadline.timed_out_text());
  return failed(ec.message());
}

WsConnectError upgrade_failure(const boost::system::error_code& ec, const websocket::response_type& response,
                               const Deadline& deadline) {
  if (response.result_int() == 401) return WsConnectError{WsConnectError::AuthRejected{}};
  if (ec == websocket::error::upgrade_declined) {
    return failed(fmt::format("HTTP error: {} {}", response.result_int(), std::string(response.reason())));
  }
  return connect_failure(ec, deadline);
}

template <class Ws>
class BasicConnection final : public WsTransport::Connection {
  static constexpr bool secure = std::is_same_v<Ws, ws_transport_detail::TlsWs>;

 public:
  explicit BasicConnection(const asio::any_io_executor& executor)
    requires(!secure)
      : Connection(executor), ws_(executor) {}

  BasicConnection(const asio::any_io_executor& executor, asio::ssl::context tls)
    requires(secure)
      : Connection(executor), tls_(std::move(tls)), ws_(executor, *tls_) {}

  asio::awaitable<std::expected<void, WsConnectError>> open(const ServiceTarget& target,
                                                            const asio::ip::tcp::resolver::results_type& endpoints,
                                                            const std::string& authorization,
                                                            const Deadline& deadline) override {
    auto& tcp = beast::get_lowest_layer(ws_);
    // The stream's own expiry covers connect and both handshakes: on expiry
    // Beast closes the socket and the pending step fails.
    tcp.expires_at(deadline.at);
    if (auto [ec, endpoint] = co_await tcp.async_connect(endpoints, use_tuple); ec) {
      co_return std::unexpected(connect_failure(ec, deadline));
    }
    if constexpr (secure) {
      auto& tls = ws_.next_layer().next_layer();
      if (auto checked = ws_transport_detail::expect_peer_host(tls.native_handle(), target.host); !checked) {
        co_return std::unexpected(failed(checked.error()));
      }
      if (auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple); ec) {
        co_return std::unexpected(connect_failure(ec, deadline));
      }
    }
    ws_.read_message_max(ws_transport_detail::max_message_bytes);
    ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
      request.set(http::field::connection, "Upgrade");
      request.set(http::field::authorization, authorization);
    }));
    websocket::response_type response;
    auto [ec] = co_await ws_.async_handshake(response, target.host_header, target.resource, use_tuple);
    tcp.expires_never();
    if (ec) co_return std::unexpected(upgrade_failure(ec, response, deadline));
    ws_.next_layer().arm();
    co_return std::expected<void, WsConnectError>{};
  }

  asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) override {
    boost::system::error_code ec;
    if (auto* text = std::get_if<WsOutgoing::Text>(&message.value)) {
      ws_.text(true);
      std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(text->text), use_tuple);
    } else {
      std::tie(ec) = co_await ws_.async_ping({}, use_tuple);
    }
    if (ec) co_return std::unexpected(WsError(ec.message()));
    co_return std::expected<void, WsError>{};
  }

  asio::awaitable<void> close_handshake() override { co_await ws_.async_close(websocket::close_reason{}, use_tuple); }

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 protected:
  asio::awaitable<ReadResult> read_message() override {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_.async_read(buffer, use_tuple);
      if (is_plain_end(ec)) {
        const auto& reason = ws_.reason();
        co_return WsIncoming{WsIncoming::Closed{close_code_of(reason), std::string(reason.reason.data(), reason.reason.size())}};
      }
      if (ec == ws_transport_detail::frame_too_large_error()) {
        // Like Beast at its message limit, give up the connection at once.
        drop();
        co_return std::unexpected(WsError(ws_transport_detail::frame_too_large_text(*ws_.next_layer().refused())));
      }
      if (ec) co_return std::unexpected(WsError(ec.message()));
      if (ws_.got_text()) co_return WsIncoming{WsIncoming::Text{beast::buffers_to_string(buffer.data())}};
    }
  }

 private:
  std::optional<asio::ssl::context> tls_;  // outlives the stream that uses it
  Ws ws_;
};

}  // namespace

namespace ws_transport_detail {

std::shared_ptr<WsTransport::Connection> make_plain_connection(const asio::any_io_executor& executor) {
  return std::make_shared<BasicConnection<PlainWs>>(executor);
}

std::shared_ptr<WsTransport::Connection> make_tls_connection(const asio::any_io_executor& executor,
                                                             asio::ssl::context tls) {
  return std::make_shared<BasicConnection<TlsWs>>(executor, std::move(tls));
}

}  // namespace ws_transport_detail

}  // namespace qel_exec_proto
