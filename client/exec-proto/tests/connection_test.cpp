#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "qel_exec_proto/connection.hpp"
#include "qel_exec_proto/resume_table.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_exec_proto/ws_sender.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "session_peers.hpp"

namespace qel_exec_proto {
namespace {

using namespace std::chrono_literals;
using namespace qel_exec_proto::testing;
using qel_base::Uuid;
using qel_observability::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Uuid uuid(int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(); }

Envelope envelope(int msg, std::string type, std::optional<int> session) {
  return Envelope{.msg_id = uuid(msg),
                  .type = std::move(type),
                  .session_id = session ? std::optional(uuid(*session)) : std::nullopt,
                  .trace_id = uuid(900 + msg),
                  .in_reply_to = std::nullopt,
                  .ts = "2024-01-01T00:00:00Z",
                  .payload = qel_base::json::Value::object()};
}

std::string text_of(const Envelope& e) { return to_text(e).value(); }

Received inbound(int msg, std::string type, std::optional<int> session) {
  return text_frame(text_of(envelope(msg, std::move(type), session)));
}

// "<ping>" for a heartbeat, else the decoded envelope.
std::string describe(const WsOutgoing& out) {
  if (std::holds_alternative<WsOutgoing::Ping>(out.value)) return "<ping>";
  return from_text(std::get<WsOutgoing::Text>(out.value).text).value().type;
}

Envelope decoded(const WsOutgoing& out) { return from_text(std::get<WsOutgoing::Text>(out.value).text).value(); }

class SessionTest : public ::testing::Test {
 protected:
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& m : transport.sent) out.push_back(describe(m));
    return out;
  }

  void start(bool with_outbound = true) {
    boost::asio::co_spawn(io,
                          run_session(SessionInputs{
                              .config = config,
                              .transport = transport,
                              .resume_table = table,
                              .outbound = with_outbound ? &channel.receiver : nullptr,
                              .handler = handler,
                              .hooks = &hooks,
                              .timer = timer,
                              .clock = clock,
                              .random = random,
                          }),
                          [this](std::exception_ptr error, SessionEnd result) {
                            if (error) std::rethrow_exception(error);
                            end = std::move(result);
                          });
    settle(io);
  }

  void queue(Envelope e) {
    boost::asio::co_spawn(io, channel.sender->send(std::move(e)), [](std::exception_ptr, auto result) {
      ASSERT_TRUE(result.has_value());
    });
    settle(io);
  }

  void advance(std::chrono::nanoseconds d) {
    timer.advance(d);
    settle(io);
  }

  const SessionEnd::Ended& ended() const { return std::get<SessionEnd::Ended>(end.value().value); }

  // A conversation the program started, last seen at `msg`.
  void known(int session, int msg) {
    table.expect_start(uuid(5000 + session));
    ASSERT_TRUE(table.start(uuid(5000 + session), uuid(session), uuid(msg)));
  }

  // What the session borrows outlives the io_context, whose destruction
  // ends the coroutines still parked on it.
  qel_observability::testing::ScopedCapture capture;
  FakeTransport transport;
  ResumeTable table;
  ManualTimer timer;
  qel_platform::testing::FakeClock clock;
  qel_platform::testing::FakeRandom random{7};
  RecordingHandler handler;
  RecordingHooks hooks;
  WsClientConfig config{.url = "wss://svc.example/ws",
                        .api_key = "key-1",
                        .client_role = "ui_executor",
                        .client_version = "0.1.0",
                        .protocol_version = "0.1",
                        .heartbeat_interval = 15s,
                        .backoff = {}};
  boost::asio::io_context io;
  OutboundChannel channel = make_outbound_channel(io.get_executor());
  std::optional<SessionEnd> end;
};

TEST_F(SessionTest, HelloThenPingAtOnceWithoutResumesOnAnEmptyTable) {
  start();
  ASSERT_THAT(sent(), ElementsAre("hello", "<ping>"));
  const Envelope hello = decoded(transport.sent[0]);
  EXPECT_EQ(hello.session_id, std::nullopt);
  EXPECT_EQ(hello.in_reply_to, std::nullopt);
  EXPECT_EQ(hello.payload, (qel_base::json::Value{{"client_role", "ui_executor"},
                                                  {"client_version", "0.1.0"},
                                                  {"protocol_version", "0.1"},
                                                  {"api_key", "key-1"}}));
  ASSERT_EQ(hooks.sent.size(), 1u);
  EXPECT_EQ(hooks.sent[0].type, "hello");
  EXPECT_EQ(hooks.sent[0].payload_size, std::get<WsOutgoing::Text>(transport.sent[0].value).text.size());
  EXPECT_FALSE(end.has_value());
}

TEST_F(SessionTest, ResumesEveryKnownConversationAfterHello) {
  known(1, 11);
  known(2, 22);
  start();
  ASSERT_THAT(sent(), ElementsAre("hello", "session_resume", "session_resume", "<ping>"));
  std::map<std::string, std::string> resumed;
  for (int i : {1, 2}) {
    const Envelope r = decoded(transport.sent[i]);
    ASSERT_TRUE(r.session_id.has_value());
    EXPECT_EQ(r.payload.at("session_id"), r.session_id->to_string());
    resumed[r.payload.at("session_id")] = r.payload.at("last_seen_server_msg_id");
  }
  EXPECT_EQ(resumed, (std::map<std::string, std::string>{{uuid(1).to_string(), uuid(11).to_string()},
                                                         {uuid(2).to_string(), uuid(22).to_string()}}));
  EXPECT_EQ(hooks.sent.size(), 1u) << "resumes are not reported to the hooks";
  EXPECT_TRUE(capture->contains(Level::Info, "qel::ws", "sending session_resume"));
  EXPECT_FALSE(capture->contains(Level::Info, "qel::ws", "ws.frame.sent"));
}

TEST_F(SessionTest, HeartbeatEveryIntervalAndMissedTicksInABurst) {
  start();
  ASSERT_THAT(sent(), ElementsAre("hello", "<ping>"));
  advance(14s);
  EXPECT_EQ(transport.sent.size(), 2u);
  advance(1s);
  EXPECT_EQ(transport.sent.size(), 3u);

  // A handler that takes 45 s holds up the heartbeat; the three missed ticks
  // then go out one after another.
  handler.holding = true;
  transport.push(inbound(1, "assistant_turn", std::nullopt));
  settle(io);
  advance(45s);
  EXPECT_EQ(transport.sent.size(), 3u);
  handler.release();
  settle(io);
  EXPECT_THAT(sent(), ElementsAre("hello", "<ping>", "<ping>", "<ping>", "<ping>", "<ping>"));
  advance(14s);
  EXPECT_EQ(transport.sent.size(), 6u);
  advance(1s);
  EXPECT_EQ(transport.sent.size(), 7u);
  EXPECT_TRUE(capture->contains(Level::Debug, "qel::ws", "ws.heartbeat.ping"));
}

TEST_F(SessionTest, NothingIsReadOrSentWhileTheHandlerRuns) {
  start();
  handler.holding = true;
  transport.push(inbound(1, "tool_call", 5));
  transport.push(inbound(2, "tool_call", 5));
  settle(io);
  queue(envelope(3, "user_message", 5));
  advance(15s);

  EXPECT_EQ(handler.received.size(), 1u);
  EXPECT_EQ(transport.unread(), 1u);
  EXPECT_FALSE(transport.recv_pending);
  EXPECT_THAT(sent(), ElementsAre("hello", "<ping>"));

  handler.release();
  settle(io);
  EXPECT_EQ(handler.received.size(), 2u);
  EXPECT_THAT(sent(), ElementsAre("hello", "<ping>", "user_message", "<ping>"));
}

TEST_F(SessionTest, InboundEnvelopesUpdateTheResumeTable) {
  start();
  queue(envelope(1, "session_start", std::nullopt));
  Envelope started = envelope(2, "session_started", 5);
  started.trace_id = uuid(901);
  transport.push(text_frame(text_of(started)));
  transport.push(inbound(3, "assistant_turn", 5));
  transport.push(inbound(4, "assistant_turn", 5));
  transport.push(inbound(5, "notice", std::nullopt));
  transport.push(inbound(6, "session_resumed", 5));
  settle(io);
  EXPECT_THAT(table.snapshot(), ElementsAre(ResumeTable::Entry{uuid(5), uuid(4)}));
  ASSERT_EQ(handler.received.size(), 5u);
  EXPECT_EQ(handler.received[4].type, "session_resumed");
  ASSERT_EQ(hooks.received.size(), 5u);
  EXPECT_EQ(hooks.received[1], frame_meta(envelope(3, "assistant_turn", 5), text_of(envelope(3, "assistant_turn", 5)).size()));
  const auto logged = capture->find(Level::Info, "qel::ws", "ws.frame.received");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->field_text("session_id"), uuid(5).to_string());
  EXPECT_EQ(logged->field_text("type"), "session_started");
}

TEST_F(SessionTest, OnlyConversationsTheProgramStartedAreResumedAndOnlyTheNewestThousand) {
  start();
  // Session ids the service makes up, also in a session_started that answers no start.
  for (int i = 0; i < 50; ++i) transport.push(inbound(100 + i, "assistant_turn", 200 + i));
  transport.push(inbound(99, "session_started", 199));
  settle(io);
  EXPECT_THAT(table.snapshot(), IsEmpty());

  for (int i = 0; i < 1003; ++i) known(10000 + i, 1);
  const auto kept = table.snapshot();
  ASSERT_EQ(kept.size(), ResumeTable::kCapacity);
  EXPECT_EQ(kept.front().session_id, uuid(10003));
  EXPECT_EQ(kept.back().session_id, uuid(11002));

  transport.push(closed_frame(1000, "bye"));
  settle(io);
  ASSERT_TRUE(end.has_value());
  transport.sent.clear();
  end.reset();
  start();
  EXPECT_EQ(std::ranges::count(sent(), "session_resume"), 1000);
}

TEST_F(SessionTest, ARejectedEnvelopeStillCountsAsSeen) {
  handler.reject = true;
  known(5, 1);
  start();
  transport.push(inbound(2, "assistant_turn", 5));
  settle(io);
  EXPECT_THAT(table.snapshot(), ElementsAre(ResumeTable::Entry{uuid(5), uuid(2)}));
  const auto logged = capture->find(Level::Warn, "qel::ws", "handler rejected envelope");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->field_text("error"), "handler rejected envelope `kind`: not today");
  EXPECT_FALSE(end.has_value());
}

TEST_F(SessionTest, AnUndecodableFrameIsDroppedButCountsAsText) {
  start();
  transport.push(text_frame("{not json"));
  transport.push(closed_frame(1000, "bye"));
  settle(io);
  EXPECT_THAT(handler.received, IsEmpty());
  const auto logged = capture->find(Level::Warn, "qel::ws", "ws.protocol.error");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->field_text("payload_size"), "9");
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(ended().received_text);
}

struct EndCase {
  Received frame;
  std::string reason;
};

class SessionEndTest : public SessionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEndTest, EndsWithTheReason) {
  start();
  transport.push(GetParam().frame);
  settle(io);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(ended().reason, GetParam().reason);
  EXPECT_FALSE(ended().received_text);
}

INSTANTIATE_TEST_SUITE_P(
    CloseAndErrors, SessionEndTest,
    ::testing::Values(EndCase{closed_frame(1000, "bye"), "server closed connection (code=Some(1000), reason=bye)"},
                      EndCase{closed_frame(std::nullopt, ""), "server closed connection (code=None, reason=)"},
                      EndCase{recv_error("connection reset"), "transport error: connection reset"}));

struct SendFailureCase {
  bool known_conversation;
  bool queue_envelope;
  std::size_t failing_send;
  std::string reason;
};

class SessionSendFailureTest : public SessionTest, public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SessionSendFailureTest, EndsWithTheReason) {
  const SendFailureCase& c = GetParam();
  if (c.known_conversation) known(1, 2);
  if (c.queue_envelope) queue(envelope(3, "user_message", 1));
  transport.fail_send(c.failing_send, "broken pipe");
  start();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(ended().reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Sends, SessionSendFailureTest,
                         ::testing::Values(SendFailureCase{false, false, 0, "hello failed: broken pipe"},
                                           SendFailureCase{true, false, 1, "session_resume failed: broken pipe"},
                                           SendFailureCase{false, false, 1, "heartbeat send: broken pipe"},
                                           SendFailureCase{false, true, 1, "outbound send: broken pipe"}));

TEST_F(SessionTest, LostResumePositionForgetsOnlyTheResumedConversations) {
  known(1, 11);
  known(2, 22);
  start();
  known(7, 3);
  transport.push(closed_frame(4000, "resume_position_not_found"));
  settle(io);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(ended().reason, "server closed connection (code=Some(4000), reason=resume_position_not_found)");
  EXPECT_THAT(table.snapshot(), ElementsAre(ResumeTable::Entry{uuid(7), uuid(3)}));
  const auto dropped = capture->find(Level::Warn, "qel::ws", "session dropped: server lost resume position");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->field_text("close_code"), "Some(4000)");

  // The next session resumes what remains.
  transport.sent.clear();
  end.reset();
  start();
  ASSERT_THAT(sent(), ElementsAre("hello", "session_resume", "<ping>"));
  EXPECT_EQ(decoded(transport.sent[1]).session_id, uuid(7));
}

TEST_F(SessionTest, LostResumePositionWithoutResumesRemovesNothing) {
  start();
  known(7, 3);
  transport.push(closed_frame(4000, "resume_position_not_found"));
  settle(io);
  ASSERT_TRUE(end.has_value());
  EXPECT_THAT(table.snapshot(), ElementsAre(ResumeTable::Entry{uuid(7), uuid(3)}));
  EXPECT_FALSE(capture->contains(Level::Warn, "qel::ws", "session dropped: server lost resume position"));
}

TEST_F(SessionTest, QueuedEnvelopesGoOutInOrderAfterHelloAndResumes) {
  known(1, 11);
  queue(envelope(3, "user_message", 1));
  queue(envelope(4, "", 1));
  queue(envelope(5, "session_start", std::nullopt));
  start();
  EXPECT_THAT(sent(), ElementsAre("hello", "session_resume", "user_message", "session_start", "<ping>"));
  const auto dropped = capture->find(Level::Warn, "qel::ws", "dropping outbound envelope (encode failed)");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->field_text("trace_id"), uuid(904).to_string());
  EXPECT_EQ(dropped->field_text("error"), "codec error: envelope `type` must be a non-empty string");
  ASSERT_EQ(hooks.sent.size(), 3u);
  EXPECT_EQ(hooks.sent[1].type, "user_message");
  EXPECT_EQ(hooks.sent[1].payload_size, text_of(envelope(3, "user_message", 1)).size());
}

TEST_F(SessionTest, EndsWhenTheSendingEndIsGoneAfterDraining) {
  queue(envelope(3, "user_message", 1));
  channel.sender.reset();
  start();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(std::holds_alternative<SessionEnd::OutboundClosed>(end->value));
  EXPECT_THAT(sent(), ElementsAre("hello", "user_message"));
}

TEST_F(SessionTest, WithoutAnOutboundReceiverOnlyFramesAndTicksAreServed) {
  channel.sender.reset();
  start(false);
  EXPECT_THAT(sent(), ElementsAre("hello", "<ping>"));
  EXPECT_FALSE(end.has_value());
}

}  // namespace
}  // namespace qel_exec_proto
