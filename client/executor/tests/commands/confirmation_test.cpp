// The confirmation road end to end: a destructive tool call from the window
// waits in the gate, the window side answers through confirmation_response
// (or does not), and the call runs only after consent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "commands/harness.hpp"

namespace qel_executor::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Members are built in declaration order, and the order matters: h must exist before server, which
// is a reference bound to what h.add_server returns. result stays empty until the spawned dispatch
// completes, so has_value() tells whether the call is still waiting in the gate.
class ConfirmationRoad : public ::testing::Test {
 protected:
  ConfirmationRoad() {
    // An entry in destructive is what makes the gate ask. Its two parts reappear in the emitted
    // request as human_summary and side_effects. The constructor body runs after the member
    // initialisers, so server is already bound here.
    server.destructive["drop_index"] = {"Индекс будет удалён.", {"удалит файл индекса"}};
  }

  // Starts the call; it waits in the gate until the window answers.
  void start_call(Value meta = nullptr) {
    Value payload{{"mcp_id", "1c-techlog"}, {"tool_name", "drop_index"}, {"args", {{"force", true}}}};
    // Without a meta argument the payload gets no meta member at all, not a null one.
    if (!meta.is_null()) payload["meta"] = std::move(meta);
    // Held in a member so that the envelope outlives the suspended dispatch, and so that a test
    // can compare the reply's in_reply_to with its msg_id.
    call = h.request("tool_call_local", std::move(payload));
    boost::asio::co_spawn(h.io, h.router->dispatch(call), [this](std::exception_ptr, IpcOutcome outcome) {
      result = std::move(outcome);
    });
    // Runs the spawned dispatch up to the point where it waits for an answer; the request is
    // recorded by the emitter on the way.
    h.poll();
    // ASSERT_EQ needs a function returning void, so the helper hands nothing back and the tests
    // read result and the emitter instead.
    ASSERT_EQ(h.emitter->requests.size(), 1u);
  }

  // Goes through the same router while the first dispatch is still suspended. Its return value is
  // the outcome of the answer itself; the outcome of the tool call lands in result, which tests
  // read after another h.poll().
  IpcOutcome answer(Value payload) { return h.send("confirmation_response", std::move(payload)); }
  // Read from the emitter's record rather than from the pending table, so the id is still
  // available after the entry has been resolved or dropped.
  std::string request_id() const { return h.emitter->requests.at(0).request_id.to_string(); }

  Harness h;
  ScriptedServer& server = h.add_server("1c-techlog");
  Envelope call;
  std::optional<IpcOutcome> result;
};

TEST_F(ConfirmationRoad, AcceptedCallRunsWithOnlyTheExecutorsMark) {
  // The caller's meta already claims consent. The call must wait all the same, and neither this
  // mark nor the trace member may reach the server.
  start_call(Value{{"trace", "x"}, {"qel_user_confirmed", {{"confirmed", true}}}});
  EXPECT_FALSE(result.has_value());
  const auto& asked = h.emitter->requests[0];
  EXPECT_EQ(asked.mcp_id, "1c-techlog");
  EXPECT_EQ(asked.human_summary, "Индекс будет удалён.");
  EXPECT_THAT(asked.side_effects, ElementsAre("удалит файл индекса"));

  // Moves the clock that stamps and measures, not h.timer, which drives the time-out. These 5 s
  // show up twice below: as duration_ms 5000 and as the mark's timestamp, 2024-01-01T00:00:05Z
  // from a start at 00:00:00.
  h.clock->advance(5s);
  // The 1999 timestamp matches no value of the executor's clock, so it would be noticed if it
  // leaked into the mark.
  EXPECT_TRUE(is_ack(answer({{"request_id", request_id()}, {"confirmed", true}, {"timestamp", "1999-01-01T00:00:00Z"}})));
  h.poll();
  ASSERT_TRUE(result.has_value());
  const Envelope& reply = reply_of(*result);
  EXPECT_EQ(reply.type, "tool_result_local");
  EXPECT_EQ(reply.in_reply_to, call.msg_id);
  EXPECT_EQ(reply.payload["result"], (Value{{"tool", "drop_index"}}));
  EXPECT_EQ(reply.payload["duration_ms"], 5000u);
  // Fatal, because the next check indexes calls[0].
  ASSERT_EQ(server.calls.size(), 1u);
  // The window's own meta and its timestamp are gone; the mark carries the
  // executor's clock.
  EXPECT_EQ(server.calls[0].meta,
            (Value{{"qel_user_confirmed", {{"confirmed", true}, {"timestamp", "2024-01-01T00:00:05Z"}}}}));
  EXPECT_EQ(h.ui_gate->pending()->size(), 0u);
  // Status and tool name are joined into one string per row, so ElementsAre with a single value
  // also proves that exactly one audit row was written.
  EXPECT_THAT(h.column("SELECT status || ' ' || tool_name FROM audit_events"), ElementsAre("ok drop_index"));
}

// One way in which consent fails to arrive. detail is the part of the error text after the prefix
// common to these cases, and audit is the expected status column.
struct Refusal {
  // Becomes the suffix of the generated test name, so it may hold letters, digits and underscores
  // but no spaces or hyphens.
  std::string name;
  Value answer;  // null: the window never answers
  std::string detail;
  std::string audit;
};

// ConfirmationRoad already derives from Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class RefusedConfirmation : public ConfirmationRoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedConfirmation, CallNeverRuns) {
  start_call();
  if (GetParam().answer.is_null()) {
    // Reaches the gate's whole limit of 60 s in one step, with no answer sent.
    h.timer->advance(60s);
  } else {
    // Copied because the parameter is const and the request id exists only once the call has been
    // asked about.
    Value payload = GetParam().answer;
    payload["request_id"] = request_id();
    // A refusal is a well-formed answer, so the window gets an ack. The decline is reported on the
    // tool call's own outcome.
    EXPECT_TRUE(is_ack(answer(payload)));
  }
  h.poll();
  ASSERT_TRUE(result.has_value());
  const auto& error = error_of(*result);
  // A time-out has the same code as a spoken refusal; the detail and the audit status are what
  // tell them apart.
  EXPECT_EQ(error.code(), "QEL_E_USER_DECLINED");
  EXPECT_EQ(error.text(), "user declined `tool_call_local`: " + GetParam().detail);
  EXPECT_TRUE(server.calls.empty());
  EXPECT_EQ(h.ui_gate->pending()->size(), 0u);
  EXPECT_THAT(h.column("SELECT status FROM audit_events"), ElementsAre(GetParam().audit));
}

// In the directory case the window sends confirmed=false together with a chosen techlog_dir. For a
// tool call this counts as a plain decline, with the same detail and audit status as the first
// case.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedConfirmation,
    ::testing::Values(
        Refusal{"declined", Value{{"confirmed", false}}, "user declined confirmation for `drop_index` on mcp `1c-techlog`", "declined"},
        Refusal{"directory", Value{{"confirmed", false}, {"techlog_dir", "D:\\logs"}},
                "user declined confirmation for `drop_index` on mcp `1c-techlog`", "declined"},
        Refusal{"timed_out", nullptr, "confirmation timed out for `drop_index` on mcp `1c-techlog`", "timeout"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfirmationRoad, TimeOutIsLoggedWithTheTimeout) {
  start_call();
  // Pins the limit from both sides: at 59 s the call still waits, and the further second that
  // makes 60 s ends it.
  h.timer->advance(59s);
  h.poll();
  EXPECT_FALSE(result.has_value());
  h.timer->advance(1s);
  h.poll();
  ASSERT_TRUE(result.has_value());
  // Kept in a local because the iterator found next points into it.
  const auto events = h.logs->events();
  const auto timed_out = std::ranges::find(events, "confirmation timed out", &qel_observability::testing::CapturedEvent::message);
  ASSERT_NE(timed_out, events.end());
  EXPECT_EQ(timed_out->target, "qel::confirmation");
  // The limit is logged in milliseconds, so 60 s reads as 60000.
  EXPECT_EQ(timed_out->field_text("timeout_ms"), "60000");
  // A late answer finds nothing to resolve.
  EXPECT_EQ(error_of(answer({{"request_id", request_id()}, {"confirmed", true}})).detail(),
            "no pending confirmation for request_id=" + request_id());
}

TEST_F(ConfirmationRoad, SecondAnswerAndUnknownIdAreRefused) {
  start_call();
  EXPECT_TRUE(is_ack(answer({{"request_id", request_id()}, {"confirmed", true}})));
  // The first answer has already taken the entry out of the pending table, so an identical second
  // one is refused as invalid arguments instead of being acked again.
  const auto second = answer({{"request_id", request_id()}, {"confirmed", true}});
  EXPECT_EQ(error_of(second).code(), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(error_of(second).detail(), "no pending confirmation for request_id=" + request_id());
  // Sent in braces and upper case, and echoed in lower case without braces: the error prints the
  // parsed UUID, not the text that was received.
  const auto unknown = answer({{"request_id", "{AAAAAAAA-0000-4000-8000-000000000001}"}, {"confirmed", false}});
  EXPECT_EQ(error_of(unknown).text(),
            "invalid payload for `confirmation_response`: no pending confirmation for "
            "request_id=aaaaaaaa-0000-4000-8000-000000000001");
}

TEST_F(ConfirmationRoad, CallerThatGivesUpLeavesNothingPending) {
  // The caller's wait is abandoned (its task cancelled) while the user
  // still looks at the dialog.
  using namespace boost::asio::experimental::awaitable_operators;
  server.destructive["drop_index"] = {"Индекс будет удалён.", {}};
  const Envelope envelope =
      h.request("tool_call_local", Value{{"mcp_id", "1c-techlog"}, {"tool_name", "drop_index"}});
  bool ended = false;
  // The || operator runs both awaitables and cancels the other once one succeeds. Here the 1 s
  // wait wins, far below the gate's 60 s, so the gate's own time-out cannot be what clears the
  // entry. The completion handler runs after both sides have finished, so ended also means the
  // cancelled dispatch has unwound.
  boost::asio::co_spawn(h.io, h.router->dispatch(envelope) || h.timer->wait_until(h.timer->now() + 1s),
                        [&](std::exception_ptr, auto) { ended = true; });
  h.poll();
  // Proves that there was an entry to clean up; without it the later check for zero could pass for
  // a call that never reached the gate.
  ASSERT_EQ(h.ui_gate->pending()->size(), 1u);
  h.timer->advance(1s);
  h.poll();
  ASSERT_TRUE(ended);
  EXPECT_EQ(h.ui_gate->pending()->size(), 0u);
  EXPECT_EQ(error_of(answer({{"request_id", request_id()}, {"confirmed", true}})).detail(),
            "no pending confirmation for request_id=" + request_id());
  EXPECT_TRUE(server.calls.empty());
}

// The window answers before the gate has begun to wait.
boost::asio::awaitable<void> answer_at_once(Harness* h, confirmation::ConfirmationRequest asked) {
  // The harness pointer, the copied request and this envelope all live in the coroutine frame, so
  // they stay valid across the co_await below.
  const Envelope answer =
      h->request("confirmation_response", {{"request_id", asked.request_id.to_string()}, {"confirmed", true}});
  // A second dispatch nested inside the emit of the first. The ack shows that the pending entry is
  // registered before the request is emitted.
  const IpcOutcome outcome = co_await h->router->dispatch(answer);
  EXPECT_TRUE(is_ack(outcome));
}

TEST_F(ConfirmationRoad, AnswerWhileTheGateStillEmitsIsKept) {
  h.emitter->on_emit = [this](const confirmation::ConfirmationRequest& asked) { return answer_at_once(&h, asked); };
  // The test advances no time, so the tool result can come only from the early answer. If the gate
  // dropped an answer that arrives before it starts to wait, this call would have nothing to wake
  // it.
  const auto outcome = h.send("tool_call_local", {{"mcp_id", "1c-techlog"}, {"tool_name", "drop_index"}});
  EXPECT_EQ(reply_of(outcome).type, "tool_result_local");
  EXPECT_EQ(server.calls.size(), 1u);
}

TEST(ConfirmationGates, EmitFailureIsAGateErrorAndLeavesNoEntry) {
  Harness h;
  h.add_server("1c-techlog").destructive["drop_index"] = {"Индекс будет удалён.", {}};
  // Makes the emit fail with this text, which ends up as the tail of the error after the handler's
  // and the gate's own prefixes. The outcome is a handler failure, not a user decline.
  h.emitter->failure = "window gone";
  const auto outcome = h.send("tool_call_local", {{"mcp_id", "1c-techlog"}, {"tool_name", "drop_index"}});
  EXPECT_EQ(error_of(outcome).text(),
            "handler `tool_call_local` failed: confirmation gate failed: failed to emit confirmation_request: window gone");
  // Registration comes before the emit, so a failed emit has to take the entry back out.
  EXPECT_EQ(h.ui_gate->pending()->size(), 0u);
}

TEST(ConfirmationGates, DenyAllDeclinesAtOnce) {
  // With deny_all no window is involved: no request is emitted, yet the caller reads the same
  // detail as after a real refusal.
  Harness h(Harness::Options{.deny_all = true});
  auto& server = h.add_server("1c-techlog");
  server.destructive["drop_index"] = {"Индекс будет удалён.", {}};
  const auto outcome = h.send("tool_call_local", {{"mcp_id", "1c-techlog"}, {"tool_name", "drop_index"}});
  EXPECT_EQ(error_of(outcome).detail(), "user declined confirmation for `drop_index` on mcp `1c-techlog`");
  EXPECT_TRUE(h.emitter->requests.empty());
  EXPECT_TRUE(server.calls.empty());
}

struct BadAnswer {
  std::string name;
  Value payload;
  std::string detail;
};

// Nothing is pending in these tests, so a payload that passes the checks still ends in an error,
// but with the detail about a missing pending request. That is how the accepted boundary case is
// told from the refused ones.
class MalformedAnswer : public ::testing::TestWithParam<BadAnswer> {};

TEST_P(MalformedAnswer, IsRefusedAndResolvesNothing) {
  Harness h;
  const auto outcome = h.send("confirmation_response", GetParam().payload);
  EXPECT_EQ(error_of(outcome).code(), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(error_of(outcome).detail(), GetParam().detail);
}

// Already in lower case with hyphens, so it can be pasted into expected texts that echo the parsed
// id.
const std::string kId = "00000000-0000-4000-8000-00000000000a";

// A techlog_dir that is present but null is refused just like a blank one; leaving the member out
// is different. The length limit is tested at its edge: 4097 characters are refused and 4096 pass.
// A directory together with confirmed=true is a contradiction and has its own detail.
INSTANTIATE_TEST_SUITE_P(
    Payloads, MalformedAnswer,
    ::testing::Values(
        BadAnswer{"not_object", Value::array(), "payload.request_id (uuid string) is required"},
        BadAnswer{"numeric_id", Value{{"request_id", 5}, {"confirmed", true}}, "payload.request_id (uuid string) is required"},
        BadAnswer{"bad_uuid", Value{{"request_id", "1234"}, {"confirmed", true}},
                  "payload.request_id must be a valid UUID: invalid length: expected length 32 for simple format, found 4"},
        BadAnswer{"no_confirmed", Value{{"request_id", kId}}, "payload.confirmed (boolean) is required"},
        BadAnswer{"blank_dir", Value{{"request_id", kId}, {"confirmed", false}, {"techlog_dir", "   "}},
                  "payload.techlog_dir must be a non-empty path"},
        BadAnswer{"null_dir", Value{{"request_id", kId}, {"confirmed", false}, {"techlog_dir", nullptr}},
                  "payload.techlog_dir must be a non-empty path"},
        BadAnswer{"long_dir", Value{{"request_id", kId}, {"confirmed", false}, {"techlog_dir", std::string(4097, 'd')}},
                  "payload.techlog_dir must be a non-empty path"},
        BadAnswer{"dir_with_confirm", Value{{"request_id", kId}, {"confirmed", true}, {"techlog_dir", "D:\\logs"}},
                  "directory selection requires confirmed=false"},
        // The longest directory passes the check and only misses a pending request.
        BadAnswer{"longest_dir", Value{{"request_id", kId}, {"confirmed", false}, {"techlog_dir", std::string(4096, 'd')}},
                  "no pending confirmation for request_id=" + kId}),
    [](const auto& info) { return info.param.name; });

TEST(ConfirmationOutcomes, WindowTimestampOrArrivalTime) {
  // What the gate hands back: the window's text, or the arrival time when
  // the window sent none or not a text.
  for (const auto& [stamp, expected] : std::vector<std::pair<Value, std::string>>{
           {"2025-05-05T10:00:00Z", "2025-05-05T10:00:00Z"}, {42, "2024-01-01T00:00:00Z"}, {nullptr, "2024-01-01T00:00:00Z"}}) {
    // A new harness for each row puts the clock back to its start and lets the same kId be used
    // again.
    Harness h;
    // Built directly, not reached through the router, so that the gate's raw result can be seen.
    // Here the window's timestamp survives; in the mark sent to a server it is replaced by the
    // executor's clock.
    confirmation::UiConfirmationGate gate(h.emitter, 60s, h.timer);
    // The handler must share this gate's pending table, or the answer would not find the waiting
    // confirm. The clock supplies the arrival time used as a fallback.
    const auto handler = confirmation::confirmation_response_handler(gate.pending(), h.clock);
    std::optional<confirmation::GateResult> outcome;
    boost::asio::co_spawn(h.io, gate.confirm({.request_id = qel_base::Uuid::parse(kId).value(), .mcp_id = "m", .tool_name = "t"}),
                          [&](std::exception_ptr, confirmation::GateResult r) { outcome = std::move(r); });
    h.poll();
    Value payload{{"request_id", kId}, {"confirmed", true}};
    // A null row means that the member is not sent at all, while 42 is sent as a number. Both fall
    // back to the arrival time.
    if (!stamp.is_null()) payload["timestamp"] = stamp;
    EXPECT_TRUE(is_ack(h.run(handler->handle(h.request("confirmation_response", payload)))));
    h.poll();
    // The outer check says that confirm has finished, the inner one that it ended in an outcome
    // and not in a gate error.
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, confirmation::ConfirmationOutcome(confirmation::Confirmed{expected}));
  }
}

TEST(ConfirmationRequestJson, MembersInOrderAndOptionalOnesLeftOut) {
  const confirmation::ConfirmationRequest request{.request_id = qel_base::Uuid::parse(kId).value(),
                                                  .mcp_id = "setup",
                                                  .tool_name = "techlog",
                                                  .title = "Техжурнал",
                                                  .human_summary = "Включить техжурнал",
                                                  .techlog_dir = "D:\\logs"};
  // Compares written text, not parsed values, because member order is part of the check.
  // side_effects is not set above and still appears as an empty array. The single backslash in the
  // directory is doubled by JSON escaping, and the Cyrillic text stays unescaped.
  EXPECT_EQ(qel_base::json::write_compact(confirmation::to_json(request)),
            R"({"request_id":")" + kId +
                R"(","mcp_id":"setup","tool_name":"techlog","title":"Техжурнал","human_summary":"Включить техжурнал","techlog_dir":"D:\\logs","side_effects":[]})");
}

}  // namespace
}  // namespace qel_executor::testing
