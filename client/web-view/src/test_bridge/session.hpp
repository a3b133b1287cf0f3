// One WebSocket session of the page.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "bridge.hpp"

namespace qel_web_view::bridge_detail {

// Upgrades the stream with the request and serves the session until it ends.
asio::awaitable<void> run_session(boost::beast::tcp_stream stream,
                                  boost::beast::http::request<boost::beast::http::string_body> request,
                                  std::shared_ptr<Bridge> bridge);

}  // namespace qel_web_view::bridge_detail
