// The launcher against the fake MCP server: the launch is the real one, with
// the fake's program started in place of the catalogue's.
#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fake_secret_store.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_launcher::testing {

namespace asio = boost::asio;
using namespace local_mcp_launcher::launcher;

// What the fake servers are told and what the launches asked for.
struct FakeServers {
  Json script = Json::object();
  std::vector<LaunchSpec> plans;  // every start, in order
  // Runs before a start, as the start begins.
  std::function<void(const LaunchSpec&)> on_start;
};

inline Spawner fake_spawner(std::shared_ptr<FakeServers> fakes) {
  return [fakes](LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
    fakes->plans.push_back(plan);
    if (fakes->on_start) fakes->on_start(plan);
    plan.entry.program = qel_fakes::mcp_server::program_path();
    plan.env.push_back(qel_fakes::mcp_server::script_env(fakes->script));
    return launch(std::move(plan), std::move(timer));
  };
}

struct Harness {
  std::shared_ptr<FakeServers> fakes = std::make_shared<FakeServers>();
  std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
  LocalMcpLauncher launcher = make();

  LocalMcpLauncher make() {
    auto out = new_launcher(std::make_shared<ToolRegistry>(), store);
    out.spawner = fake_spawner(fakes);
    return out;
  }
  std::size_t starts() const { return fakes->plans.size(); }
};

// Runs `body` until it and every task it started have finished.
template <class Body>
void run_task(Body body) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// A task running beside the test; its result once it has one.
template <class T>
std::shared_ptr<std::optional<T>> start(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  auto result = std::make_shared<std::optional<T>>();
  asio::co_spawn(executor, std::move(task), [result](std::exception_ptr e, T value) {
    if (e) ADD_FAILURE() << "the task ended with an exception";
    *result = std::move(value);
  });
  return result;
}

// Lets the other tasks run until `done` holds.
template <class Done>
asio::awaitable<void> until(Done done) {
  const auto executor = co_await asio::this_coro::executor;
  while (!done()) co_await asio::post(executor, asio::use_awaitable);
}

inline ToolCall tool_call(std::string mcp_id, std::string tool, Json arguments = Json::object(),
                          std::optional<Json> meta = std::nullopt, Json profile = Json::object()) {
  return ToolCall{std::move(mcp_id), std::move(tool), std::move(arguments), std::move(meta), std::move(profile), {}};
}

// The lines the fake server of `mcp_id` has read so far.
inline asio::awaitable<std::vector<std::string>> received(const LocalMcpLauncher& launcher, std::string mcp_id) {
  auto answer = co_await launcher.request(std::move(mcp_id), "fake/received", Json::object(), Json::object());
  EXPECT_TRUE(answer) << local_mcp_launcher::launch_spec::to_string(answer.error());
  co_return answer ? answer->at("lines").get<std::vector<std::string>>() : std::vector<std::string>{};
}

// The fake's journal of every line its servers read, in a file of the
// test's own: what a server was handed, as it read it, while its answers
// (the fake's own "fake/received" too) come back masked of its secrets.
class Journal {
 public:
  Journal() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("qel-launcher-journal-" + std::to_string(qel_platform::process::current_process_id()) + "-" + test->name());
    std::filesystem::remove(path_);
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() { std::filesystem::remove(path_); }

  std::string path() const { return path_.string(); }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path path_;
};

// A marker file that makes a scripted reply apply once: the first server
// that gives the reply makes the file.
class OnceMarker {
 public:
  OnceMarker() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("qel-launcher-" + std::to_string(qel_platform::process::current_process_id()) + "-" + test->name());
    std::filesystem::remove(path_);
  }
  OnceMarker(const OnceMarker&) = delete;
  OnceMarker& operator=(const OnceMarker&) = delete;
  ~OnceMarker() { std::filesystem::remove(path_); }
  std::string text() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qel_exec_launcher::testing
