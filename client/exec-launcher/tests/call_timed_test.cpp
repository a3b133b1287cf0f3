/*
 * Checks how a tool call with a time limit ends: with an answer, a time-out or a failure, each
 * returned as an outcome together with the elapsed time. A table covers how the useful part is
 * taken out of an answer, and the fixture's tests drive whole calls against scripted servers. The
 * launcher uses a manual timer, so limits pass only when a test advances it. Tests that do so
 * first wait until the call has registered its waits, and those that start a server evict it
 * before they end.
 */
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"

#include <gtest/gtest.h>

#include "launcher_support.hpp"

namespace qel_exec_launcher::testing {
namespace {

using namespace std::chrono_literals;
using namespace local_mcp_launcher::call_timed;

// `answer` and `value` are JSON texts parsed in the test, and `name` becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct ContentCase {
  std::string name;
  std::string answer;
  std::string value;
};

class TimedAnswer : public ::testing::TestWithParam<ContentCase> {};

TEST_P(TimedAnswer, StructuredContentAndErrorFlag) {
  const auto& c = GetParam();
  EXPECT_EQ(structured_content(Json::parse(c.answer)), Json::parse(c.value));
}

// Only an object under `structuredContent` is unwrapped. For null, an array or a missing key the
// whole answer comes back, so {"structuredContent":[1]} stays as it is, wrapper included.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimedAnswer,
    ::testing::Values(
        ContentCase{"inner_object", R"({"structuredContent":{"a":1},"content":[{"type":"text"}],"isError":false})",
                    R"({"a":1})"},
        ContentCase{"no_structured_content", R"({"content":[]})", R"({"content":[]})"},
        ContentCase{"null_structured_content", R"({"structuredContent":null})", R"({"structuredContent":null})"},
        ContentCase{"array_structured_content", R"({"structuredContent":[1]})", R"({"structuredContent":[1]})"},
        ContentCase{"not_an_object", R"([1,2])", R"([1,2])"}),
    [](const auto& info) { return info.param.name; });

// A server whose `slow` tool never answers and whose `flag` answers with the
// error flag the script gives.
Json script(Json flag) {
  // `flag` is JSON and not a bool, so that a test can also send an `isError` of the wrong type.
  return {{"extra_tools", {{{"name", "slow"}}, {{"name", "flag"}}}},
          {"tools",
           {{"slow", {{"silent", true}}},
            {"flag", {{"result", {{"structuredContent", {{"why", "x"}}}, {"isError", std::move(flag)}}}}}}}};
}

struct Timed : ::testing::Test {
  Timed() {
    // The timer has to be replaced before the first call, since both the limit and the elapsed
    // time are expected to follow this clock.
    h.launcher.timer = timer;
    h.fakes->script = script(true);
  }
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  OnceMarker marker;
  Harness h;
};

TEST_F(Timed, CompletedWithTheErrorFlag) {
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const TimedCall call = co_await call_tool_timed(h.launcher, tool_call("1d-er", "flag"), 5s);
    const auto* done = std::get_if<Completed>(&call.outcome);
    EXPECT_NE(done, nullptr);
    // A fatal gtest assertion contains a plain `return`, which a coroutine does not allow. The
    // test therefore records the failure with EXPECT and leaves with `co_return` before the
    // pointer is used.
    if (done == nullptr) co_return;
    EXPECT_EQ(done->value, (Json{{"why", "x"}}));
    EXPECT_TRUE(done->is_error);
    // Nobody advances the clock in this test, so the elapsed time is exactly zero however long the
    // call really took.
    EXPECT_EQ(call.elapsed_ms, 0u);
    h.launcher.evict("1d-er");
  });
}

TEST_F(Timed, AFlagThatIsNotABooleanIsNoError) {
  h.fakes->script = script("yes");
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const TimedCall call = co_await call_tool_timed(h.launcher, tool_call("1d-er", "flag"), 5s);
    const auto* done = std::get_if<Completed>(&call.outcome);
    // The string "yes" is not taken as true: only a boolean can set the error flag, and the call
    // still counts as completed.
    EXPECT_TRUE(done != nullptr && !done->is_error);
    h.launcher.evict("1d-er");
  });
}

TEST_F(Timed, TimesOutAndTheServerKeepsRunning) {
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    // Starting the server beforehand keeps the waits of its start out of the count of two below.
    EXPECT_TRUE(co_await h.launcher.call_tool(tool_call("1d-er", "flag")));  // started and cached
    auto call = start(ex, call_tool_timed(h.launcher, tool_call("1d-er", "slow"), 5s));
    co_await until([&] { return timer->waiting() == 2; });  // the call's own time-out and the limit
    // Advancing before both waits are registered would start the limit from the later time, and
    // the call would then never time out.
    timer->advance(5s);
    co_await until([&] { return call->has_value(); });
    EXPECT_TRUE(std::holds_alternative<TimedOut>(call->value().outcome));
    EXPECT_EQ(call->value().elapsed_ms, 5000u);
    // The limit abandons the call and not the server, so later calls can go on using the same
    // process.
    EXPECT_TRUE(co_await h.launcher.is_running("1d-er"));
    h.launcher.evict("1d-er");
  });
}

TEST_F(Timed, FailuresAreOutcomes) {
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const TimedCall call = co_await call_tool_timed(h.launcher, tool_call("1c-foo", "x"), 5s);
    const auto* failed = std::get_if<Failed>(&call.outcome);
    EXPECT_NE(failed, nullptr);
    if (failed == nullptr) co_return;
    // An unknown server is not thrown as an exception but arrives inside the outcome, so callers
    // have a single place to look for errors.
    EXPECT_TRUE(failed->error.is<LaunchError::UnknownMcp>());
  });
}

TEST_F(Timed, AStartLeftBehindIsStartedAgainByTheNextCall) {
  // The marker limits the silence to one `initialize`: the first server leaves it unanswered, and
  // the one started after it replies normally.
  h.fakes->script = {{"methods", {{"initialize", {{"silent", true}, {"once", marker.text()}}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto call = start(ex, call_tool_timed(h.launcher, tool_call("1d-er", "test.connect_ssh"), 5s));
    // The first server has read its initialize, which it leaves unanswered.
    co_await until([&] { return timer->waiting() == 2 && std::filesystem::exists(marker.text()); });
    timer->advance(5s);
    co_await until([&] { return call->has_value(); });
    EXPECT_TRUE(std::holds_alternative<TimedOut>(call->value().outcome));
    // A server whose start was abandoned must not stay registered, or the next call would be sent
    // to one that never finished initialising.
    EXPECT_EQ(h.launcher.registry->lookup_server("1d-er"), nullptr);
    const TimedCall again = co_await call_tool_timed(h.launcher, tool_call("1d-er", "test.connect_ssh"), 5s);
    EXPECT_TRUE(std::holds_alternative<Completed>(again.outcome));
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
}

// Adding the largest nanosecond count to a clock reading above zero overflows, and a deadline that
// wrapped into the past would end the call at once. The call must complete instead.
TEST_F(Timed, ALimitPastTheClocksRangeIsNoLimit) {
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const TimedCall call =
        co_await call_tool_timed(h.launcher, tool_call("1d-er", "flag"), std::chrono::nanoseconds::max());
    EXPECT_TRUE(std::holds_alternative<Completed>(call.outcome));
    h.launcher.evict("1d-er");
  });
}

}  // namespace
}  // namespace qel_exec_launcher::testing
