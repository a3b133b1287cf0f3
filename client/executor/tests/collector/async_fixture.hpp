// Driving coroutines to their end on a test's io_context, and the committed
// profile that the collector's tasks read from the client database.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::testing {

// Runs `task` until it ends; an exception it ends with is thrown here.
template <class T>
T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  return qel_exec_proto::testing::run_to_end(io, std::move(task));
}

// Commits the profile of `tenant` with `extra`.
inline void commit_profile(boost::asio::io_context& io, qel_exec_core::db::SharedDbHandle& db,
                           const qel_platform::Clock& clock, std::string tenant, nlohmann::json extra) {
  run_task(io, [](qel_exec_core::db::SharedDbHandle& db, const qel_platform::Clock& clock, std::string tenant,
                  nlohmann::json extra) -> boost::asio::awaitable<int> {
    auto guard = co_await db.lock();
    EXPECT_TRUE(qel_exec_core::db::profile::upsert_profile(guard.connection(), clock,
                                                           {std::move(tenant), "wss://x", "a::b", std::move(extra)}));
    co_return 0;
  }(db, clock, std::move(tenant), std::move(extra)));
}

}  // namespace qel_executor::collector::testing
