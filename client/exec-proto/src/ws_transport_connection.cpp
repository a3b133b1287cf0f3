#include "ws_transport_connection.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "ws_transport_basic_connection.hpp"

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

namespace ws_transport_detail {

std::optional<std::uint16_t> close_code_of(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return std::nullopt;
  return static_cast<std::uint16_t>(reason.code);
}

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

}  // namespace ws_transport_detail

}  // namespace qel_exec_proto
