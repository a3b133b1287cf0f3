/*
 * Drives the path from session hooks to the window and the frame trace, then the payloads built
 * for activity and confirmation events. A recording window keeps what was sent under each event
 * name, so the tests compare exact texts, and the fake clock stands in for real time. Coroutines
 * are run to their end one at a time, which fixes the order of the recorded events.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "qel_desktop/bridge/activity.hpp"
#include "qel_desktop/bridge/breadcrumbs.hpp"
#include "qel_desktop/bridge/session_hooks.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "recording_window.hpp"

namespace qel_desktop::bridge {
namespace {

using qel_observability::trace::TraceDirection;
using qel_observability::trace::TraceRecord;
using qel_observability::trace::TraceRing;

const qel_base::Uuid kWindowEventsTrace = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();

// Runs one coroutine on an io_context of its own. The loop returns once no work is left, so the
// future is ready by then, and an exception thrown in the task comes out of get().
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(WindowEventsTest, HooksReportStatusAndTraceEveryFrame) {
  auto window = std::make_shared<testing::RecordingWindow>();
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::vector<qel_observability::sentry_client::Breadcrumb> crumbs;
  // The hook holds the vector by reference, so the vector is declared before the ring and outlives
  // it.
  auto ring = TraceRing::create(50, breadcrumbs::breadcrumb_hook([&](auto crumb) { crumbs.push_back(crumb); }, clock));
  SessionHooks hooks(window, ring, clock);

  run(hooks.on_connected());
  run(hooks.on_disconnected("gone"));
  run(hooks.on_auth_rejected());
  run(hooks.on_frame_received({.type = "tool_call", .payload_size = 2048, .msg_id = kWindowEventsTrace, .session_id = std::nullopt,
                               .trace_id = kWindowEventsTrace}));
  run(hooks.on_frame_sent({.type = "tool_result", .payload_size = 10}));

  // Payloads are kept as JSON text, hence the quotes inside each string. The reason "gone" does
  // not reach the page: a disconnect shows as "reconnecting".
  EXPECT_EQ(window->texts("qel://ws-status"),
            (std::vector<std::string>{R"("connected")", R"("reconnecting")", R"("auth_rejected")"}));
  const auto records = ring->copy_records();
  // Five hooks ran, but only the two frames are traced; status changes leave no record.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].direction, TraceDirection::In);
  EXPECT_EQ(records[0].payload_summary, "← tool_call (2048 bytes)");
  EXPECT_FALSE(records[0].session_id);
  EXPECT_EQ(records[1].payload_summary, "→ tool_result (10 bytes)");
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].category, "ws.frame");
  EXPECT_EQ(crumbs[0].message, "← tool_call (2048 bytes)");
  // The whole object is compared, so the absent session id must leave its key out rather than
  // appear as null.
  EXPECT_EQ(crumbs[0].data, (Json{{"direction", "in"}, {"kind", "tool_call"}, {"payload_size", 2048},
                                 {"msg_id", kWindowEventsTrace.to_string()}, {"trace_id", kWindowEventsTrace.to_string()}}));
}

TEST(WindowEventsTest, TheLastConnectionStatusIsSentAgainOnRequest) {
  auto window = std::make_shared<testing::RecordingWindow>();
  window_events::StatusKeepingSink sink(window);
  sink.resend_ws_status();  // nothing to tell before the first status
  window_events::emit_ws_status(sink, "reconnecting");
  window_events::emit_ws_status(sink, "connected");
  // Another kind of event passes through without replacing the kept status: the resend below still
  // gives "connected".
  ASSERT_TRUE(window_events::emit_json(sink, window_events::kActivity, Json{{"n", 1}}));
  sink.resend_ws_status();
  // Two emits and one resend make three texts; the resend before the first status added none.
  EXPECT_EQ(window->texts("qel://ws-status"),
            (std::vector<std::string>{R"("reconnecting")", R"("connected")", R"("connected")"}));
  EXPECT_EQ(window->texts("qel://session/activity"), (std::vector<std::string>{R"({"n":1})"}));
}

TEST(WindowEventsTest, ABreadcrumbWithoutSummaryShowsTheArrowAndKind) {
  qel_platform::testing::FakeClock clock;
  // No summary is set here, so the message falls back to arrow and kind, and the size of 5 stays
  // out of it.
  TraceRecord record = TraceRecord::create(clock, TraceDirection::Out, "hello", 5);
  const auto crumb = breadcrumbs::frame_breadcrumb(record, clock.now());
  EXPECT_EQ(crumb.message, "→ hello");
  EXPECT_EQ(crumb.type, "default");
  EXPECT_FALSE(crumb.data.contains("session_id"));
}

TEST(WindowEventsTest, ActivityPayloadsOfACall) {
  const auto without = activity::activity_payloads(kWindowEventsTrace, "infobase_list", "1c-rac", std::nullopt);
  EXPECT_EQ(without.before, (Json{{"trace_id", kWindowEventsTrace.to_string()}, {"tool_name", "infobase_list"}, {"mcp_id", "1c-rac"}}));
  EXPECT_EQ(without.after, without.before);
  // Without a timeout there is no deadline payload at all, not one with a zero.
  EXPECT_FALSE(without.deadline);
  // The tool name comes before the server id here.
  const auto with = activity::activity_payloads(kWindowEventsTrace, "t", "m", 1500);
  EXPECT_EQ(with.deadline, (Json{{"trace_id", kWindowEventsTrace.to_string()}, {"timeout_ms", 1500}}));
}

TEST(WindowEventsTest, ConfirmationRequestsKeepTheirOrderAndOmitAbsentKeys) {
  auto window = std::make_shared<testing::RecordingWindow>();
  const qel_executor::commands::confirmation::ConfirmationRequest request{
      .request_id = kWindowEventsTrace, .mcp_id = "m", .tool_name = "t", .human_summary = "s", .side_effects = {}};
  ASSERT_TRUE(window_events::emit_confirmation_request(*window, request));
  // Compared as text because a comparison of parsed objects could miss a change in key order. The
  // empty list of side effects is still written, as [].
  EXPECT_EQ(window->texts("qel://confirmation_request"),
            std::vector<std::string>{R"({"request_id":")" + kWindowEventsTrace.to_string() +
                                     R"(","mcp_id":"m","tool_name":"t","human_summary":"s","side_effects":[]})"});
  window->fail = true;
  // Unlike the status emit, which returns nothing to check, this one hands the window's error to
  // its caller.
  EXPECT_EQ(window_events::emit_confirmation_request(*window, request), std::unexpected(std::string("window closed")));
}

}  // namespace
}  // namespace qel_desktop::bridge
