// Collector mode: the background jobs in the service role, without a window,
// until a signal or the desktop program's stop request ends them.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace qel_executor::main {

// Success, or the Russian text of a start-up failure.
boost::asio::awaitable<std::expected<void, std::string>> run_collector();

}  // namespace qel_executor::main
