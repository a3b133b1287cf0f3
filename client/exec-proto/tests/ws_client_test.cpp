/*
 * Drives the client's run loop against a scripted transport and a manual timer, so that
 * reconnects, back-off, redaction and resumption are checked without real time or sockets. The
 * fixture spawns the loop on an io_context that moves only when a test runs it. Tests queue
 * connect outcomes on the transport, step through the back-off waits, and then read the
 * transport's counters, the recorded hook calls and the captured log. Dropping the sender held by
 * the fixture is how a test ends the loop from the program's side. The last cases check creation
 * and the address policy without a loop.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "session_peers.hpp"

namespace qel_exec_proto {
namespace {

using namespace std::chrono_literals;
using namespace qel_exec_proto::testing;
using qel_observability::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every draw lands in the middle of [0, 1): the delay is the base itself.
class MiddleJitter final : public Jitter {
 public:
  // 2^63 is half of the 64-bit range, so the draw counts as 0.5.
  std::uint64_t next_u64() override { return 1ULL << 63; }
};

class WsClientTest : public ::testing::Test {
 protected:
  // Only spawns the run loop; nothing executes until the io_context runs. That is why tests may
  // queue connect outcomes after calling start().
  void start(std::string url = "wss://svc.example/ws") {
    auto channel = make_outbound_channel(io.get_executor());
    // Kept in the fixture because the channel closes once the sender is gone, and a closed channel
    // ends the run loop.
    sender = channel.sender;
    auto client = WsClient::create(
        WsClientConfig{.url = std::move(url),
                       .api_key = "sekret",
                       .client_role = "ui_executor",
                       .client_version = "0.1.0",
                       .protocol_version = "0.1",
                       .heartbeat_interval = 15s,
                       .backoff = {}},
        std::move(channel.receiver),
        WsClientDeps{.transport = transport,
                     .timer = timer,
                     .clock = std::make_shared<qel_platform::testing::FakeClock>(),
                     .random = std::make_shared<qel_platform::testing::FakeRandom>(3),
                     .jitter = std::make_unique<MiddleJitter>()});
    ASSERT_TRUE(client.has_value());
    boost::asio::co_spawn(io, WsClient::run(std::move(*client).with_hooks(hooks), handler),
                          [this](std::exception_ptr error, std::expected<void, WsClientError> r) {
                            // Rethrowing from the completion handler carries an unexpected
                            // exception out through the running io_context instead of losing it.
                            if (error) std::rethrow_exception(error);
                            result = r;
                          });
  }

  // The pending back-off, after letting the loop run as far as it can.
  std::chrono::nanoseconds next_wait() {
    // Without this the loop may not have reached its next wait yet, and the timer would still show
    // the previous state.
    settle(io);
    // Anything but exactly one pending wait gives a value that equals no expected delay, so the
    // comparison in the test fails.
    if (timer->waiting() != 1) return std::chrono::nanoseconds::max();
    return timer->next_deadline() - timer->now();
  }

  // Records each pending delay and then advances the timer by exactly that amount. The loop is not
  // run after the last advance, so a test that needs the attempt following the last wait must call
  // settle() itself.
  std::vector<std::chrono::nanoseconds> waits(int n) {
    std::vector<std::chrono::nanoseconds> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(next_wait());
      timer->advance(out.back());
    }
    return out;
  }

  qel_observability::testing::ScopedCapture capture;
  // Declared before the objects that the spawned loop uses.
  boost::asio::io_context io;
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<ChannelWsSender> sender;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  // Empty while the run loop is still going. The inner expected then tells a normal end from a
  // client error.
  std::optional<std::expected<void, WsClientError>> result;
};

TEST_F(WsClientTest, FailedConnectsBackOffExponentiallyUpToTheCap) {
  start();
  for (int i = 0; i < 8; ++i) transport->plan_failed("refused");
  // The delay doubles from 1 s: 1, 2, 4, 8, 16. The next step would be 32 s, which the cap holds
  // at 30 s from then on.
  EXPECT_THAT(waits(8), ElementsAre(1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s));
  settle(io);
  // Eight planned failures, plus the attempt that starts after the eighth wait.
  EXPECT_EQ(transport->urls.size(), 9u);

  const auto scheduled = capture->find(Level::Info, "qel::ws", "ws reconnect scheduled");
  ASSERT_TRUE(scheduled.has_value());
  // These values belong to the first scheduled reconnect: attempt 1 with a delay of 1000 ms.
  EXPECT_EQ(scheduled->field_text("attempt"), "1");
  EXPECT_EQ(scheduled->field_text("backoff_ms"), "1000");
  const auto attempt = capture->find(Level::Info, "qel::ws", "ws.connect.attempt");
  // The log carries a placeholder in place of the address that was configured.
  EXPECT_EQ(attempt->field_text("url"), "<configured server URL>");
  EXPECT_EQ(attempt->field_text("attempt_n"), "1");
}

TEST_F(WsClientTest, OnlyASessionWithTextResetsTheBackOff) {
  start();
  transport->plan_failed("refused");
  transport->plan_failed("refused");
  transport->plan_ok({closed_frame(1000, "bye")});
  transport->plan_ok({text_frame("{not an envelope"), closed_frame(1000, "bye")});
  transport->plan_failed("refused");
  // Two refusals give 1 s and 2 s. The session that closed without any text leaves the sequence
  // running, hence 4 s. The next one received text, which counts even though it is no valid
  // envelope, so the delay starts over at 1 s and the last refusal gives 2 s.
  EXPECT_THAT(waits(5), ElementsAre(1s, 2s, 4s, 1s, 2s));
  EXPECT_EQ(transport->closes, 2);
  // Counts the two attempts that succeeded, not all five; each of them is also closed once.
  EXPECT_EQ(transport->connects, 2);
}

TEST_F(WsClientTest, AuthRejectionEndsTheLoopForGood) {
  start();
  transport->plan_auth_rejected();
  settle(io);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text(), "authentication rejected by server (HTTP 401)");
  // A rejected key is reported through its own hook, without a "disconnected" call.
  EXPECT_THAT(hooks->calls, ElementsAre("auth_rejected"));
  // No pending wait and a single address used: no further attempt is scheduled.
  EXPECT_EQ(timer->waiting(), 0u);
  EXPECT_EQ(transport->urls.size(), 1u);
  const auto failed = capture->find(Level::Error, "qel::ws", "ws.connect.failed");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->field_text("error"), "auth_rejected");
}

TEST_F(WsClientTest, ConnectErrorsAndEndReasonsAreRedacted) {
  start();
  transport->plan_failed("handshake with sekret refused");
  transport->plan_ok({recv_error("reset while sending sekret")});
  // The first wait follows the refused connect, the second follows the session that ended with a
  // receive error.
  waits(2);
  EXPECT_THAT(hooks->calls, ElementsAre("disconnected: handshake with <redacted> refused", "connected",
                                        "disconnected: transport error: reset while sending <redacted>"));
  // Looks at every field of every captured event, so a key leaking into an unrelated log line
  // fails here too.
  for (const auto& event : capture->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find("sekret"), std::string::npos) << event.message;
    }
  }
  // Redaction concerns what is reported; the transport itself must still be given the real key.
  EXPECT_THAT(transport->keys, ::testing::Each("sekret"));
}

TEST_F(WsClientTest, AClosedOutboundChannelEndsTheLoopAfterTheSession) {
  start();
  transport->plan_failed("refused");
  transport->plan_ok();
  // Passes the back-off after the refusal. The second plan has no frames, so that session then
  // stays open until the sender goes.
  waits(1);
  settle(io);
  EXPECT_THAT(hooks->calls, ElementsAre("disconnected: refused", "connected"));
  sender.reset();
  settle(io);
  ASSERT_TRUE(result.has_value());
  // Closing the channel is a normal end, so the result holds no error.
  EXPECT_TRUE(result->has_value());
  EXPECT_THAT(hooks->calls, ElementsAre("disconnected: refused", "connected", "disconnected: outbound channel closed"));
  EXPECT_EQ(transport->closes, 1);
  EXPECT_TRUE(capture->contains(Level::Info, "qel::ws", "outbound channel closed by caller; exiting run loop"));
}

TEST_F(WsClientTest, ConversationsAreResumedOnTheNextConnection) {
  // The number is padded to twelve digits to fill the last group: id(2) ends in 000000000002.
  const auto id = [](int n) { return qel_base::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(); };
  const auto envelope = [&](int msg, std::string type, std::optional<int> session, int trace) {
    return Envelope{.msg_id = id(msg),
                    .type = std::move(type),
                    .session_id = session ? std::optional(id(*session)) : std::nullopt,
                    .trace_id = id(trace),
                    .in_reply_to = std::nullopt,
                    .ts = "2024-01-01T00:00:00Z",
                    .payload = nullptr};
  };
  start();
  transport->plan_ok();
  settle(io);
  // The program starts a conversation, the service answers it; a made-up one is not resumed.
  boost::asio::co_spawn(io, sender->send(envelope(1, "session_start", std::nullopt, 7)), boost::asio::detached);
  settle(io);
  // Answers with trace id 7, the same as the session_start above, which ties session 2 to the
  // conversation the program began.
  transport->push(text_frame(to_text(envelope(2, "session_started", 2, 7)).value()));
  // Session 9 with trace id 8 matches nothing the program sent, so it must not appear among the
  // resumed ones.
  transport->push(text_frame(to_text(envelope(3, "assistant_turn", 9, 8)).value()));
  transport->push(closed_frame(std::nullopt, ""));
  transport->plan_ok();
  waits(1);
  settle(io);
  std::vector<std::string> types;
  std::vector<std::optional<qel_base::Uuid>> sessions;
  for (const auto& out : transport->sent) {
    // Pings are recorded in the same list and are left out here; the test is about the order of
    // envelopes.
    if (const auto* text = std::get_if<WsOutgoing::Text>(&out.value)) {
      types.push_back(from_text(text->text).value().type);
      sessions.push_back(from_text(text->text).value().session_id);
    }
  }
  EXPECT_THAT(types, ElementsAre("hello", "session_start", "hello", "session_resume"));
  // The one session_resume names session 2, the conversation that was really started.
  EXPECT_EQ(sessions.back(), id(2));
}

TEST_F(WsClientTest, AnEmptyAddressIsRetriedAndLoggedAsEmpty) {
  // An empty address does not stop creation; it shows up as a failed connect and is retried like
  // any other failure.
  start("");
  for (int i = 0; i < 3; ++i) transport->plan_failed("invalid url: empty");
  waits(3);
  settle(io);
  const auto attempt = capture->find(Level::Info, "qel::ws", "ws.connect.attempt");
  EXPECT_EQ(attempt->field_text("url"), "<empty server URL>");
  // Three planned failures and the attempt after the third wait.
  EXPECT_EQ(transport->urls.size(), 4u);
}

TEST(WsClientCreate, RefusesAZeroHeartbeatInterval) {
  // Neither a receiver nor dependencies are supplied, yet the error reported is the one about the
  // interval.
  auto client = WsClient::create(WsClientConfig{.heartbeat_interval = 0s}, std::nullopt, WsClientDeps{});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "heartbeat_interval must be greater than zero");
}

// One address and whether the policy lets it pass.
struct UrlCase {
  std::string url;
  bool allowed;
};

class ServiceUrlPolicy : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ServiceUrlPolicy, PlainWsOnlyToLoopback) {
  EXPECT_EQ(check_service_url(GetParam().url).has_value(), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Urls, ServiceUrlPolicy,
                         ::testing::Values(UrlCase{"wss://svc.example/ws", true},
                                           UrlCase{"wss://10.0.0.5:8443/ws", true},
                                           UrlCase{"ws://127.0.0.1:9000/ws", true},
                                           UrlCase{"ws://127.8.9.10/ws", true},
                                           UrlCase{"ws://[::1]:9000/ws", true},
                                           UrlCase{"ws://localhost:9000/ws", true},
                                           UrlCase{"WS://LocalHost/ws", true},
                                           UrlCase{"ws://svc.example/ws", false},
                                           UrlCase{"WS://svc.example/ws", false},
                                           UrlCase{"ws://10.0.0.5/ws", false},
                                           UrlCase{"ws://128.0.0.1/ws", false},
                                           UrlCase{"ws://[::2]/ws", false},
                                           UrlCase{"ws://localhost.evil.example/ws", false},
                                           UrlCase{"ws://user@svc.example/ws", false},
                                           // Left to the transport's own URL checks.
                                           UrlCase{"http://svc.example/", true},
                                           UrlCase{"not a url", true}));

}  // namespace
}  // namespace qel_exec_proto
