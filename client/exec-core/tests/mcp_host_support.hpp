// Running host tests against the fake MCP server on one thread.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_core/mcp_host/host.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_fakes/mcp_server.hpp"

namespace qel_exec_core::mcp_host::testing {

namespace asio = boost::asio;
using Json = nlohmann::json;
using Result = std::expected<Json, McpError>;

// Runs `body` (given the executor) until it and every task it started have
// finished: the readers end when the host is gone, the exit watchers after
// their last poll.
template <class Body>
void run_task(Body body) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// The fake server with `script`.
inline McpHostConfig fake_server(const Json& script = Json::object(), std::vector<std::string> args = {}) {
  McpHostConfig config;
  config.program = qel_fakes::mcp_server::program_path();
  config.args = std::move(args);
  config.env = {qel_fakes::mcp_server::script_env(script)};
  config.qel_config = {{"mcp_id", "fake"}, {"version", "0.1.0"}};
  return config;
}

// A call running beside the test; its result once it has one.
inline std::shared_ptr<std::optional<Result>> start(const asio::any_io_executor& executor, asio::awaitable<Result> call) {
  auto result = std::make_shared<std::optional<Result>>();
  asio::co_spawn(executor, std::move(call), [result](std::exception_ptr, Result value) { *result = std::move(value); });
  return result;
}

// Lets the other tasks run until `done` holds.
template <class Done>
asio::awaitable<void> until(Done done) {
  const auto executor = co_await asio::this_coro::executor;
  while (!done()) co_await asio::post(executor, asio::use_awaitable);
}

// Moves `timer` on by `step` whenever a task waits on it, until `done` holds.
template <class Done>
asio::awaitable<void> advance_until(qel_exec_proto::ManualTimer& timer, std::chrono::nanoseconds step, Done done) {
  const auto executor = co_await asio::this_coro::executor;
  while (!done()) {
    if (timer.waiting() > 0) timer.advance(step);
    co_await asio::post(executor, asio::use_awaitable);
  }
}

// The lines the fake has read so far, asked after everything before it.
inline asio::awaitable<std::vector<std::string>> received(const McpHost& host) {
  const Result answer = co_await host.request("fake/received", Json::object());
  EXPECT_TRUE(answer) << to_string(answer.error());
  co_return answer ? answer->at("lines").get<std::vector<std::string>>() : std::vector<std::string>{};
}

}  // namespace qel_exec_core::mcp_host::testing
