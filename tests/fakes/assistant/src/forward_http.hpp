// A plain HTTP request that reached the service instead of an upgrade, passed
// on to an HTTP server on loopback: the client's programs derive other
// services' addresses from the session address, so a recorder stands behind
// the same host and port. The answer goes back byte for byte (a lying length
// or a chunked body stays as the recorder wrote it), one request per connection.
#pragma once

#include <array>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

namespace qel_fakes::serving {

template <class Stream>
boost::asio::awaitable<void> forward_http(Stream& client, boost::beast::http::request<boost::beast::http::string_body> request,
                                          std::uint16_t port) {
  namespace asio = boost::asio;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  asio::ip::tcp::socket upstream(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  if (auto [ec] = co_await upstream.async_connect(at, tuple); ec) co_return;
  // The recorder then ends its side after the answer, which ends the copy.
  request.keep_alive(false);
  if (auto [ec, n] = co_await boost::beast::http::async_write(upstream, request, tuple); ec) co_return;
  std::array<char, 16384> chunk{};
  for (;;) {
    auto [read_error, read] = co_await upstream.async_read_some(asio::buffer(chunk), tuple);
    if (read > 0) {
      auto [write_error, written] = co_await asio::async_write(client, asio::buffer(chunk.data(), read), tuple);
      if (write_error) co_return;
    }
    if (read_error) co_return;
  }
}

}  // namespace qel_fakes::serving
