// The host against servers that misbehave: they never read their input,
// answer as the time runs out, flood their output, or would like our
// descriptors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mcp_host/line_reader.hpp"
#include "mcp_host_support.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_job_object.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using qel_observability::Level;
namespace fs = std::filesystem;

const Json kNeverReads = {{"on_start", {{{"hang", true}}}}};

// Arguments far larger than a pipe holds.
Json large_arguments() { return Json{{"blob", std::string(1 << 20, 'x')}}; }

// Descriptors of ours without close-on-exec, as Asio opens its sockets: a
// loopback listener and a connected socket. Whichever way the server is
// started, it holds only its three standard streams.
TEST(McpHostMisbehaving, NoDescriptorOfOursReachesTheServer) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background (fork)" : "conversation (posix_spawn)");
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      asio::ip::tcp::acceptor listener(ex, {asio::ip::address_v4::loopback(), 0});
      asio::ip::tcp::socket client(ex);
      client.connect(listener.local_endpoint());
      const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
      McpHostConfig config = fake_server();
      if (background) {
        config.job = std::make_shared<job::SharedJob>();
        config.job->system = std::make_shared<qel_platform::testing::FakeJobSystem>();
      }
      auto host = McpHost::spawn(ex, std::move(config));
      const Result listed = co_await host->request("fake/descriptors", Json::object());
      ::close(plain);
      EXPECT_TRUE(listed) << to_string(listed.error());
      if (!listed) co_return;
      const auto descriptors = listed->at("descriptors").get<std::vector<std::string>>();
      EXPECT_EQ(descriptors.size(), 3u) << listed->dump();
      for (std::size_t i = 0; i < descriptors.size(); ++i) {
        EXPECT_EQ(descriptors[i].substr(0, 3), std::to_string(i) + " -") << descriptors[i];
        EXPECT_EQ(descriptors[i].find("socket"), std::string::npos) << descriptors[i];
      }
    });
  }
}

// A server that never reads: a call whose line does not fit the pipe ends
// at its call timeout, so does the small call queued behind it, and the host
// takes no more lines. Terminate waits for neither.
TEST(McpHostMisbehaving, ABlockedWriteEndsWithinItsTimeout) {
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(kNeverReads);
    config.timer = timer;
    config.call_timeout = 300ms;
    auto host = McpHost::spawn(ex, std::move(config));
    auto large = start(ex, host->call_tool("echo", large_arguments()));
    auto small = start(ex, host->call_tool("echo", Json::object()));
    co_await until([&] { return timer->waiting() == 2; });
    timer->advance(299ms);
    co_await until([&] { return timer->waiting() == 2; });
    EXPECT_FALSE(large->has_value());
    timer->advance(1ms);
    co_await until([&] { return large->has_value() && small->has_value(); });
    EXPECT_EQ(large->value().error(), McpError::timeout(300ms)) << "part of its line went out";
    EXPECT_EQ(small->value().error(), McpError::unsent(McpError::timeout(300ms)));

    const Result later = co_await host->call_tool("echo", Json::object());
    EXPECT_FALSE(later);
    if (later) co_return;
    EXPECT_TRUE(later.error().is_transport_broken());
    EXPECT_TRUE(later.error().never_sent());
    EXPECT_EQ(to_string(later.error()),
              "MCP transport error: request not written in time; the server does not read its input");

    auto stopped = start(ex, [](const McpHost& h) -> asio::awaitable<Result> {
      auto done = co_await h.terminate();
      co_return done ? Result(Json()) : Result(std::unexpected(done.error()));
    }(*host));
    co_await advance_until(*timer, 100ms, [&] { return stopped->has_value(); });
    EXPECT_TRUE(stopped->value());
  });
}

// Terminate does not wait behind a blocked write for its time to run out.
TEST(McpHostMisbehaving, TerminateEndsABlockedWrite) {
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(kNeverReads);
    config.timer = timer;
    auto host = McpHost::spawn(ex, std::move(config));
    auto large = start(ex, host->call_tool("echo", large_arguments()));
    co_await until([&] { return timer->waiting() == 1; });  // writing, up to its deadline
    bool stopped = false;
    asio::co_spawn(ex, host->terminate(), [&](std::exception_ptr, std::expected<void, McpError> r) { stopped = r.has_value(); });
    co_await until([&] { return large->has_value(); });
    EXPECT_EQ(large->value().error(), McpError::terminated());
    // The server ignores the end of its input too: killed after the grace time.
    co_await advance_until(*timer, 100ms, [&] { return stopped; });
  });
}

// A caller that gives up halfway through its line leaves the host unable
// to write whole lines: the next call is refused without writing.
TEST(McpHostMisbehaving, AnAbandonedWriteBreaksTheHost) {
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(kNeverReads);
    config.timer = timer;
    auto host = McpHost::spawn(ex, std::move(config));
    asio::cancellation_signal abandon;
    bool ended = false;
    asio::co_spawn(ex, host->call_tool("echo", large_arguments()),
                   asio::bind_cancellation_slot(abandon.slot(), [&](std::exception_ptr, Result) { ended = true; }));
    co_await until([&] { return timer->waiting() == 1; });  // writing, up to its deadline
    abandon.emit(asio::cancellation_type::terminal);
    co_await until([&] { return ended; });
    const Result later = co_await host->call_tool("echo", Json::object());
    EXPECT_FALSE(later);
    if (later) co_return;
    EXPECT_TRUE(later.error().is_transport_broken());
    EXPECT_TRUE(later.error().never_sent());
    EXPECT_EQ(to_string(later.error()), "MCP transport error: request write abandoned by its caller");
  });
}

// Answers that reach us as the time runs out are delivered, not dropped:
// the waits end at the deadline with the answers already read.
TEST(McpHostMisbehaving, AnAnswerAtTheDeadlineIsDelivered) {
  const qel_platform::testing::TempDir scratch("qel-host-");
  const auto written = scratch.path() / "written";
  const Json script = {{"tools",
                        {{"slow", {{"defer", true}, {"result", {{"late", true}}}}},
                         {"release",
                          {{"release_deferred", true},
                           {"result", Json::object()},
                           {"after", {{{"append", {{"path", written.string()}}}}}}}}}},
                       {"extra_tools", {{{"name", "slow"}}, {{"name", "release"}}}}};
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(script);
    config.timer = timer;
    auto host = McpHost::spawn(ex, std::move(config));
    co_await host->initialize();
    auto slow = start(ex, host->call_tool("slow", Json::object()));
    co_await until([&] { return timer->waiting() == 1; });
    auto release = start(ex, host->call_tool("release", Json::object()));
    co_await until([&] { return timer->waiting() == 2; });
    // Both answers are on their way; the deadline passes before this
    // thread reads them.
    while (!fs::exists(written)) std::this_thread::yield();
    timer->advance(30s);
    co_await until([&] { return slow->has_value() && release->has_value(); });
    EXPECT_TRUE(slow->value()) << to_string(slow->value().error());
    if (slow->value()) {
      EXPECT_EQ(slow->value()->at("late"), true);
    }
    EXPECT_TRUE(release->value());
  });
  EXPECT_FALSE(capture->contains(Level::Warn, "qel_exec_core::mcp_host", "MCP call timed out"));
}

// A flood without line feeds is relayed in slices of bounded size.
TEST(McpHostMisbehaving, AnErrorStreamFloodIsRelayedInBoundedSlices) {
  const Json script = {{"on_start", {{{"stderr_run", 200000}}, {{"exit", 0}}}}};
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(script));
    std::size_t total = 0;
    co_await until([&] {
      total = 0;
      for (const auto& line : capture->with_target("mcp.subprocess")) total += line.message.size();
      return total >= 200000;
    });
  });
  const auto relayed = capture->with_target("mcp.subprocess");
  ASSERT_EQ(relayed.size(), 4u);
  std::size_t total = 0;
  for (const auto& line : relayed) {
    EXPECT_LE(line.message.size(), 64u << 10);
    total += line.message.size();
  }
  EXPECT_EQ(total, 200000u);
}

// Reading a child that writes without line feeds: the buffer never grows
// past the longest line allowed plus two reads, and a long line leaves it
// without being copied into a second buffer of its size.
TEST(McpHostMisbehaving, LineBuffersAreBounded) {
  constexpr std::size_t kMax = 1 << 20;
  constexpr std::size_t kBound = kMax + 2 * detail::LineReader::kBufferSize;
  const Json script = {{"on_start", {{{"stdout", "short"}}, {{"stdout_run", 3 * kMax + 5}}, {{"exit", 0}}}}};
  qel_platform::process::SpawnOptions options{.program = qel_fakes::mcp_server::program_path()};
  options.set_environment.insert(qel_fakes::mcp_server::script_env(script));
  auto child = qel_platform::process::Child::spawn(options);
  ASSERT_TRUE(child);
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    qel_platform::process::AsyncPipe pipe(ex, child->take_stdout());
    detail::LineReader reader(pipe, kMax);
    std::vector<std::size_t> sizes;
    for (;;) {
      auto line = co_await reader.next();
      EXPECT_TRUE(line);
      if (!line || !*line) break;
      sizes.push_back((*line)->text.size());
      EXPECT_LE((*line)->text.capacity(), kBound);
      EXPECT_LE(reader.capacity(), kBound);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, kMax, kMax, kMax, 5}));
  });
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
