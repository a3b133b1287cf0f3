// Time-outs, the end of a server's output, the broken host, termination and
// the exit watcher, against the fake MCP server.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "mcp_host_support.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_job_object.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using qel_observability::Level;

constexpr std::string_view kMcpHostLifecycleTarget = "qel_exec_core::mcp_host";

// Makes an entry for extra_tools that holds just a name. What the tool does comes from the
// script's tools section, so release, which does answer, is built with it too.
Json silent_tool(const char* name) { return Json{{"name", name}}; }

TEST(McpHostLifecycle, AnUnansweredCallTimesOutAfterTheCallTimeout) {
  const Json script = {{"tools", {{"slow", {{"defer", true}, {"result", {{"late", true}}}}},
                                  {"release", {{"release_deferred", true}, {"result", Json::object()}}}}},
                       {"extra_tools", {silent_tool("slow"), silent_tool("release")}}};
  qel_observability::testing::ScopedCapture capture;
  // Time stands still until the test advances it, so the 30 seconds take no real time and the
  // limit can be checked from both sides.
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(script);
    config.timer = timer;
    auto host = McpHost::spawn(ex, std::move(config));
    auto slow = start(ex, host->call_tool("slow", Json::object()));
    // The call has to be waiting on the timer before time moves. If it started its wait after the
    // advance, its limit would be counted from the later moment and the sums below would not hold.
    co_await until([&] { return timer->waiting() == 1; });
    timer->advance(29s);
    co_await until([&] { return timer->waiting() == 1; });
    EXPECT_FALSE(slow->has_value());
    // 29 s plus 1 s reaches the default call timeout of 30 s exactly, and the call must end at
    // that point.
    timer->advance(1s);
    co_await until([&] { return slow->has_value(); });
    EXPECT_EQ(slow->value().error(), McpError::timeout(30s));
    EXPECT_EQ(to_string(slow->value().error()), "MCP request timed out after 30s");

    // The answer that comes after the time-out finds nobody waiting; the host goes on.
    const Result released = co_await host->call_tool("release", Json::object());
    EXPECT_TRUE(released);
    co_await received(*host);  // the late answer came before this one
  });
  const auto timed_out = capture->find(Level::Warn, kMcpHostLifecycleTarget, "MCP call timed out");
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->field_text("method"), "tools/call");
  EXPECT_EQ(timed_out->field_text("id"), "1");
  // A timed-out call is forgotten, so its late answer counts as one for an unknown id. Id 1 is the
  // slow call, the first that this host sent.
  const auto late = capture->find(Level::Warn, kMcpHostLifecycleTarget, "received MCP response for unknown request id");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->field_text("id"), "1");
}

// The entry of an abandoned call stays until its answer comes, which is
// then dropped without a word.
TEST(McpHostLifecycle, ACallItsCallerAbandonsEndsQuietly) {
  const Json script = {{"tools", {{"slow", {{"defer", true}, {"result", {{"late", true}}}}},
                                  {"release", {{"release_deferred", true}, {"result", Json::object()}}}}},
                       {"extra_tools", {silent_tool("slow"), silent_tool("release")}}};
  // A call with a limit waits on the timer too, and one without does not. Abandoning is tried on
  // both because each has a different wait to break off.
  for (const bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "with a call timeout" : "without a limit");
    qel_observability::testing::ScopedCapture capture;
    auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      McpHostConfig config = fake_server(script);
      config.timer = timer;
      if (!limited) config.call_timeout = std::chrono::nanoseconds::max();
      auto host = McpHost::spawn(ex, std::move(config));
      asio::cancellation_signal abandon;
      bool ended = false;
      // The slot ties the signal to this one call. The signal lives in the surrounding coroutine,
      // which waits for ended before going on, so it outlives the call that uses it.
      asio::co_spawn(ex, host->call_tool("slow", Json::object()),
                     asio::bind_cancellation_slot(abandon.slot(), [&](std::exception_ptr, Result) { ended = true; }));
      co_await received(*host);  // the slow call has been written
      // A coroutine started with co_spawn reacts by default to terminal cancellation only; a
      // weaker type would leave the call waiting.
      abandon.emit(asio::cancellation_type::terminal);
      co_await until([&] { return ended; });
      // This makes the fake send the held answer to the abandoned call. The reading request after
      // it gives the host a later answer to wait for, so the old one has been handled before the
      // log is checked.
      const Result released = co_await host->call_tool("release", Json::object());
      EXPECT_TRUE(released);
      co_await received(*host);
    });
    EXPECT_FALSE(capture->contains(Level::Warn, kMcpHostLifecycleTarget, "MCP call timed out"));
    // This is the difference from a time-out, where the same late answer is reported as unknown.
    // Dropping the entry on cancellation would bring that warning back.
    EXPECT_FALSE(capture->contains(Level::Warn, kMcpHostLifecycleTarget, "received MCP response for unknown request id"));
  }
}

TEST(McpHostLifecycle, ACallTimeoutPastTheClocksRangeWaitsWithoutLimit) {
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server();
    config.timer = timer;
    // The present time plus this duration would overflow the clock's signed count and could land
    // in the past, ending the call at once. Such a limit has to be treated as none.
    config.call_timeout = std::chrono::nanoseconds::max();
    auto host = McpHost::spawn(ex, std::move(config));
    const Result answer = co_await host->call_tool("echo", Json::object());
    EXPECT_TRUE(answer);
    // Nothing waits on the timer, in line with a call that has no limit.
    EXPECT_EQ(timer->waiting(), 0u);
  });
}

// Three calls wait when the server exits: all of them fail at once, and so
// does every later call, without waiting out a time-out.
TEST(McpHostLifecycle, WhenTheServerExitsWaitingAndLaterCallsFailAtOnce) {
  // The server exits with code 1 before it answers fake/exit, so that request is itself one of the
  // three that are left waiting.
  const Json script = {{"methods", {{"fake/exit", {{"before", {{{"exit", 1}}}}}}}}};
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(script));
    auto first = start(ex, host->call_tool("silent", Json::object()));
    auto second = start(ex, host->call_tool("silent", Json::object()));
    auto exit = start(ex, host->request("fake/exit", Json::object()));
    co_await until([&] { return first->has_value() && second->has_value() && exit->has_value(); });
    // These calls were already with the server when it ended, so they get the bare exited error.
    for (const auto& call : {first, second, exit}) EXPECT_EQ(call->value().error(), McpError::exited());
    const Result later = co_await host->call_tool("echo", Json::object());
    // The wrapper tells a caller that the server cannot have acted on this call, which exited
    // alone leaves open. is_transport_broken must see through it.
    EXPECT_EQ(later.error(), McpError::unsent(McpError::exited())) << "refused before anything was written";
    EXPECT_TRUE(later.error().is_transport_broken());
    // The end of the output and the end of the process are noticed separately, so the calls can
    // fail before the watcher has seen the exit. Waiting for its line makes the is_alive check
    // below reliable. Code 1 without a handshake is no crash, hence the quiet message.
    co_await until([&] { return capture->contains(Level::Warn, "qel::mcp", "MCP adapter exited on its own without crash signs"); });
    EXPECT_FALSE(host->is_alive());
  });
  const auto drained = capture->find(Level::Warn, kMcpHostLifecycleTarget, "MCP stdout closed with in-flight calls; failing them fast (subprocess exited)");
  ASSERT_TRUE(drained);
  // The later call was refused before it was registered, so it is not counted.
  EXPECT_EQ(drained->field_text("pending"), "3");
  EXPECT_TRUE(capture->contains(Level::Debug, kMcpHostLifecycleTarget, "MCP stdout closed (EOF)"));
}

TEST(McpHostLifecycle, BrokenOutputEndsReadingAndBreaksTheHost) {
  struct Case {
    const char* name;
    Json before;
    std::string error;
    McpError waiting;  // what the call in flight is told
  };
  // The byte ff cannot occur in UTF-8. The long line is 64 * 1024 * 1024 + 1 bytes, a single byte
  // past the limit.
  const Case cases[] = {
      {"bytes that are not UTF-8", {{{"stdout_hex", "7b 22 ff 22 7d 0a"}}}, "stream did not contain valid UTF-8",
       McpError::exited()},
      // Maybe the call's own answer: it is not to be sent again as if the server had gone.
      {"a line longer than 64 MiB", {{{"stdout_run", (64 << 20) + 1}}}, "line longer than 64 MiB",
       McpError::line_too_long()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tool sends its bad output and then no answer, so nothing but the read error can end the
    // call; the manual timer keeps the time-out out of it. On the end of its input the fake exits
    // with 0.
    const Json script = {{"tools", {{"bad", {{"before", c.before}, {"silent", true}}}}}, {"extra_tools", {silent_tool("bad")}},
                         {"on_eof", {{{"exit", 0}}}}};
    qel_observability::testing::ScopedCapture capture;
    auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      McpHostConfig config = fake_server(script);
      config.timer = timer;
      auto host = McpHost::spawn(ex, std::move(config));
      const Result waiting = co_await host->call_tool("bad", Json::object());
      EXPECT_EQ(waiting.error(), c.waiting);
      const Result later = co_await host->call_tool("echo", Json::object());
      // Later calls are told the read error that broke the host, not that the server exited,
      // because it has not.
      EXPECT_EQ(to_string(later.error()), "MCP transport error: MCP stdout read error: " + c.error);
      EXPECT_TRUE(host->is_alive()) << "the child still runs; its host is of no use any more";
      // The watcher sees a child that keeps running.
      co_await advance_until(*timer, 50ms, [&] {
        return capture->contains(Level::Warn, "qel::mcp", "MCP stdout closed but the process is still running");
      });
    });
    const auto read_error = capture->find(Level::Error, kMcpHostLifecycleTarget, "MCP stdout read error");
    ASSERT_TRUE(read_error);
    EXPECT_EQ(read_error->field_text("error"), c.error);
  }
}

// A terminated host refuses calls before writing them, with an error of its own and not the one
// for a server that exited. A second terminate succeeds and just logs that there is nothing to do.
TEST(McpHostLifecycle, TerminateStopsTheServerOnce) {
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server());
    co_await host->initialize();
    EXPECT_TRUE(host->is_alive());
    const auto first = co_await host->terminate();
    EXPECT_TRUE(first);
    EXPECT_FALSE(host->is_alive());
    const Result after = co_await host->call_tool("echo", Json::object());
    EXPECT_EQ(after.error(), McpError::unsent(McpError::terminated()));
    const auto second = co_await host->terminate();
    EXPECT_TRUE(second);
  });
  const auto graceful = capture->find(Level::Info, kMcpHostLifecycleTarget, "MCP subprocess exited gracefully");
  ASSERT_TRUE(graceful);
  // The status is 0 because the server was left to end by itself; a killed one would not have an
  // exit code.
  EXPECT_EQ(graceful->field_text("status"), "exit status: 0");
  EXPECT_TRUE(capture->contains(Level::Debug, kMcpHostLifecycleTarget, "MCP host already terminated"));
  EXPECT_TRUE(capture->with_target("qel::mcp").empty()) << "a terminated host is not watched";
}

// The graceful wait is checked from both sides: after 4.9 s nothing has been killed, and the next
// 0.1 s completes the 5 s.
TEST(McpHostLifecycle, AServerThatIgnoresTheEndOfItsInputIsKilledAfterFiveSeconds) {
  const Json script = {{"on_eof", {{{"hang", true}}}}};
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(script);
    config.timer = timer;
    auto host = McpHost::spawn(ex, std::move(config));
    // Empty until terminate ends, then its outcome. It is shared with the completion handler, so
    // it stays valid whichever of the two finishes first.
    auto stopped = std::make_shared<std::optional<std::expected<void, McpError>>>();
    asio::co_spawn(ex, host->terminate(), [stopped](std::exception_ptr, std::expected<void, McpError> r) { *stopped = r; });
    // As with call time-outs, time may move only after terminate has started its wait.
    co_await until([&] { return timer->waiting() == 1; });
    timer->advance(4900ms);
    co_await until([&] { return timer->waiting() == 1; });
    EXPECT_FALSE(capture->contains(Level::Warn, kMcpHostLifecycleTarget, "MCP subprocess did not exit in time, killing"));
    timer->advance(100ms);
    co_await until([&] { return stopped->has_value(); });
    // Having to kill the server still counts as a successful termination; the warning is the only
    // trace of it.
    EXPECT_TRUE(stopped->value());
  });
  EXPECT_TRUE(capture->contains(Level::Warn, kMcpHostLifecycleTarget, "MCP subprocess did not exit in time, killing"));
  EXPECT_FALSE(capture->contains(Level::Info, kMcpHostLifecycleTarget, "MCP subprocess exited gracefully"));
}

TEST(McpHostLifecycle, AProgramThatCannotStartIsASpawnError) {
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server();
    config.program = "/nonexistent/qel-mcp-server";
    // A failed start comes back as an error value and not as an exception, with the system's own
    // reason in its text.
    const auto host = McpHost::spawn(ex, std::move(config));
    EXPECT_EQ(to_string(host.error()), "failed to spawn MCP subprocess: No such file or directory (os error 2)");
    // Nothing is awaited in this body, so without co_return the lambda would not be a coroutine
    // and would lack a return value.
    co_return;
  });
}

// How the exit watcher reads the end of a server that exits on its own.
TEST(McpHostLifecycle, ExitsAreToldApartFromCrashes) {
  struct Case {
    const char* name;
    // Extra arguments for the fake. The -m pair changes the label in the log from the program's
    // name to the module's.
    std::vector<std::string> args;
    bool handshake;
    Json exit_action;
    bool crash;
    std::string exit_code;
    std::string adapter;
  };
  const Case cases[] = {
      {"code 0 after the handshake", {}, true, {{"exit", 0}}, false, "0", "qel-fake-mcp-server"},
      {"code 1 before the handshake", {}, false, {{"exit", 1}}, false, "1", "qel-fake-mcp-server"},
      {"code 1 after the handshake", {"-m", "qel_mcp_1c_rac"}, true, {{"exit", 1}}, true, "1", "qel_mcp_1c_rac"},
      {"a signal before the handshake", {}, false, {{"signal", "SIGSEGV"}}, true, "signal 11", "qel-fake-mcp-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json script = {{"server", "generic"}, {"methods", {{"fake/exit", {{"before", {c.exit_action}}}}}}};
    qel_observability::testing::ScopedCapture capture;
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto host = McpHost::spawn(ex, fake_server(script, c.args));
      if (c.handshake) co_await host->initialize();
      // The silent call is sent before the one that ends the server, so both are in flight at the
      // exit and their order is known.
      auto waiting = start(ex, host->call_tool("silent", Json::object()));
      const Result exited = co_await host->request("fake/exit", Json::object());
      EXPECT_EQ(exited.error(), McpError::exited());
      // A crash is reported under qel::alert and any other exit under qel::mcp. The wait accepts
      // either, so a wrong verdict fails below instead of hanging here. It must happen inside
      // run_task, while the watcher can still run.
      co_await until([&] { return !capture->with_target("qel::mcp").empty() || !capture->with_target("qel::alert").empty(); });
    });
    if (c.crash) {
      const auto alert = capture->find(Level::Error, "qel::alert", "MCP adapter exited on its own");
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->field_text("tags.fingerprint"), "adapter crash: " + c.adapter + " " + c.exit_code);
      EXPECT_EQ(alert->field_text("exit_code"), c.exit_code);
      // Neither 1 nor signal 11 is a named Windows status, so the reason is empty.
      EXPECT_EQ(alert->field_text("exit_reason"), "");
      // The calls are listed in the order they were sent. A tool call is shown with its tool's
      // name, any other request with its method alone.
      EXPECT_EQ(alert->field_text("in_flight"), "tools/call silent, fake/exit");
    } else {
      const auto quiet = capture->find(Level::Warn, "qel::mcp", "MCP adapter exited on its own without crash signs");
      ASSERT_TRUE(quiet);
      EXPECT_EQ(quiet->field_text("adapter"), c.adapter);
      EXPECT_EQ(quiet->field_text("exit_code"), c.exit_code);
      EXPECT_EQ(quiet->field_text("handshake_done"), c.handshake ? "true" : "false");
    }
  }
}

TEST(McpHostLifecycle, BackgroundServersArePlacedInTheJob) {
  qel_observability::testing::ScopedCapture capture;
  auto jobs = std::make_shared<qel_platform::testing::FakeJobSystem>();
  auto shared = std::make_shared<job::SharedJob>();
  shared->system = jobs;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server();
    config.job = shared;
    auto host = McpHost::spawn(ex, std::move(config));
    // The job system takes part twice: it prepares the spawn, and afterwards it is given the
    // process that resulted.
    EXPECT_EQ(jobs->prepared_spawns(), 1);
    // is_alive gives the process id while the child runs. A dead child turns into 0 here and would
    // not match the assigned id.
    EXPECT_EQ(jobs->assigned(), std::vector<std::uint32_t>{host->is_alive().value_or(0)});
    const Result answer = co_await host->call_tool("echo", Json::object());
    EXPECT_TRUE(answer);
  });
  const auto placed = capture->find(Level::Info, "qel::mcp", "background MCP placed in the shared job object");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->field_text("program"), "qel-fake-mcp-server");
}

// The Linux priority form, what runs where no delegated cgroup can be made:
// its own process group and the lowest priority, and a log that says so
// rather than claim caps.
TEST(McpHostLifecycle, BackgroundServersRunCapped) {
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server();
    // This is a fresh shared job on the real priority system and not a fake, so the checks below
    // ask the kernel about the running child.
    config.job = std::make_shared<job::SharedJob>();
    config.job->system = qel_platform::jobs::priority_jobs();
    // A sanitizer build of the fake reserves more address space than any limit.
    config.job->memory_bytes_per_process = 0;
    auto host = McpHost::spawn(ex, std::move(config));
    // A dead child gives 0, for which getpgid answers with the caller's own group. That is not 0,
    // so the next check fails and does not pass by accident.
    const auto pid = static_cast<pid_t>(host->is_alive().value_or(0));
    // A process whose group id equals its own id leads its group, so it no longer shares the group
    // of the test.
    EXPECT_EQ(::getpgid(pid), pid);
    // 19 is the lowest priority Linux has. getpriority returns -1 on an error, which would fail
    // here too.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 19);
    const Result answer = co_await host->call_tool("echo", Json::object());
    EXPECT_TRUE(answer);
  });
  const auto placed = capture->find(Level::Info, "qel::mcp", "background MCP placed in the shared job at the lowest priorities");
  ASSERT_TRUE(placed);
  // The real system's effect text is longer than the fake's and names each measure. It is spelled
  // out in full because this is the shared job's first placement.
  EXPECT_EQ(placed->field_text("effect"), "nice 19, idle I/O class, own process group, killed when we end");
  EXPECT_FALSE(capture->contains(Level::Info, "qel::mcp", "background job object created; caps are shared by all background MCPs"));
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
