// What the background jobs read of the environment profile, once before
// they start, as both programs hand it to them.
#pragma once

#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_executor::collector::service {

using ProfileReader = std::function<std::optional<nlohmann::json>()>;

// The committed profile's `extra`; no reader when there is no committed
// profile, and a reader of nothing when the client database could not be
// read.
boost::asio::awaitable<ProfileReader> committed_profile(qel_exec_core::db::SharedDbHandle& db);

}  // namespace qel_executor::collector::service
