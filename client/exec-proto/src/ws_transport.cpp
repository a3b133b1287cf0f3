/*
 * Opens, uses and closes one current WebSocket connection. connect() checks its input, resolves
 * the host, builds a plain or TLS connection and opens it, with one deadline shared by the network
 * steps, and then puts it in place of the old one. send(), recv() and close() work on whichever
 * connection is current; the first two fail with "not connected" when there is none, while close()
 * then does nothing.
 */
#include "qel_exec_proto/ws_transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ws_transport_connection.hpp"
#include "ws_transport_target.hpp"
#include "ws_transport_tls.hpp"

namespace qel_exec_proto {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace ws_transport_detail;

namespace {

// Errors arrive as values, not exceptions; the || races below rely on this, since a branch that
// throws would not count as the winner.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

WsConnectError failed(std::string text) { return WsConnectError{WsConnectError::Failed{std::move(text)}}; }

// The resolver's thread cannot be interrupted, so the wait for it is raced
// against the deadline and an overdue lookup is left to finish on its own.
struct PendingResolve {
  // Capacity 1 lets try_send store the result even when nobody is receiving yet.
  explicit PendingResolve(const asio::any_io_executor& executor) : resolver(executor), done(executor, 1) {}
  tcp::resolver resolver;
  asio::experimental::channel<void(boost::system::error_code, tcp::resolver::results_type)> done;
};

asio::awaitable<std::expected<tcp::resolver::results_type, WsConnectError>> resolve(const ServiceTarget& target,
                                                                                   const Deadline& deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingResolve>(executor);
  pending->resolver.async_resolve(target.host, target.port,
                                  [pending](boost::system::error_code ec, tcp::resolver::results_type results) {
                                    pending->done.try_send(ec, std::move(results));
                                  });
  asio::steady_timer timer(executor, deadline.at);
  auto outcome = co_await (pending->done.async_receive(use_tuple) || timer.async_wait(use_tuple));
  // Index 1 means the timer finished first; a lookup that failed comes back as index 0 with ec
  // set.
  if (outcome.index() == 1) {
    pending->resolver.cancel();
    co_return std::unexpected(failed(deadline.timed_out_text()));
  }
  auto [ec, results] = std::get<0>(std::move(outcome));
  if (ec) co_return std::unexpected(failed(ec.message()));
  co_return results;
}

asio::awaitable<std::expected<std::shared_ptr<WsTransport::Connection>, WsConnectError>> open_connection(
    const ServiceTarget& target, const std::string& authorization, std::chrono::milliseconds timeout) {
  // Fixed once for the whole opening: with a 10 s timeout, a lookup taking 3 s leaves 7 s for
  // connecting and the handshakes.
  const Deadline deadline{std::chrono::steady_clock::now() + timeout, timeout};
  auto endpoints = co_await resolve(target, deadline);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<WsTransport::Connection> connection;
  if (target.secure) {
    auto tls = make_client_tls_context();
    if (!tls) co_return std::unexpected(failed(tls.error()));
    connection = make_tls_connection(executor, std::move(*tls));
  } else {
    connection = make_plain_connection(executor);
  }
  if (auto opened = co_await connection->open(target, *endpoints, authorization, deadline); !opened) {
    connection->drop();
    co_return std::unexpected(opened.error());
  }
  co_return connection;
}

}  // namespace

WsTransport::WsTransport(WsTransportLimits limits) : limits_(limits) {}

WsTransport::~WsTransport() {
  // A send or recv still in progress holds its own reference, so releasing the member alone might
  // leave the socket open.
  if (connection_) connection_->drop();
}

asio::awaitable<std::expected<void, WsConnectError>> WsTransport::connect(std::string url, std::string access_key) {
  auto parsed = parse_service_url(url);
  if (!parsed) co_return std::unexpected(failed(parsed.error()));
  const std::string authorization = "Bearer " + access_key;
  if (auto valid = check_header_value(authorization); !valid) co_return std::unexpected(failed(valid.error()));
  auto target = make_target(*parsed);
  if (!target) co_return std::unexpected(failed(target.error()));

  // The current connection stays in place until the new one is open, so a failed connect leaves it
  // untouched.
  auto opened = co_await open_connection(*target, authorization, limits_.connect_timeout);
  if (!opened) co_return std::unexpected(opened.error());
  // The old connection goes without a close frame.
  if (connection_) connection_->drop();
  connection_ = std::move(*opened);
  co_return std::expected<void, WsConnectError>{};
}

asio::awaitable<std::expected<void, WsError>> WsTransport::send(WsOutgoing message) {
  if (!connection_) co_return std::unexpected(WsError("not connected"));
  // The local reference keeps the connection alive across the wait even if connect() or close()
  // replaces connection_ meanwhile.
  auto connection = connection_;
  co_return co_await connection->send(std::move(message));
}

asio::awaitable<std::expected<WsIncoming, WsError>> WsTransport::recv() {
  if (!connection_) co_return std::unexpected(WsError("not connected"));
  auto connection = connection_;
  co_return co_await connection->recv();
}

asio::awaitable<void> WsTransport::close() {
  // Detached before the first suspension, so later calls see no connection and a second close()
  // returns at once.
  auto connection = std::exchange(connection_, nullptr);
  if (!connection) co_return;
  // Bounded: a service that stops reading must not hold up the reconnect
  // while the close frame is flushed.
  asio::steady_timer timer(co_await asio::this_coro::executor, limits_.close_timeout);
  co_await (connection->close_handshake() || timer.async_wait(use_tuple));
  connection->drop();
}

}  // namespace qel_exec_proto
