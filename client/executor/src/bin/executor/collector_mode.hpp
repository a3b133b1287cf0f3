// Collector mode: the background jobs in the service role, without a window,
// until a signal or the desktop program's stop request ends them.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qel_observability/sentry_client.hpp"

namespace qel_executor::main {

// Success, or the Russian text of a start-up failure. The crash files of
// earlier runs go to `crash` once the secret store, the profile and the
// mapping are in the logs' mask.
boost::asio::awaitable<std::expected<void, std::string>> run_collector(
    std::weak_ptr<qel_observability::sentry_client::Client> crash);

}  // namespace qel_executor::main
