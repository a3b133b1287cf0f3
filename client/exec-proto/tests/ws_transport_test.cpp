/*
 * Exercises the real WebSocket transport over loopback sockets, from the connect checks and TLS
 * through receiving and closing, and ends with its redaction helper and frame header scanner. In
 * the fixture the transport runs on its own loop thread while the test thread drives a fake
 * service, and each call blocks until the coroutine is done. The fake numbers its connections from
 * 0 in the order they arrive, which the frame checks rely on. Tests wait for a request or frame to
 * be recorded before they inspect it. The scanner cases need no socket: they feed prepared bytes
 * in differently cut pieces.
 */
#include "qel_exec_proto/ws_transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <condition_variable>
#include <future>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/scoped_env.hpp"
#include "qel_fakes/test_pki.hpp"
#include "ws_frame_limit.hpp"

namespace qel_exec_proto {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qel_fakes::FakeAssistant;
using qel_fakes::HandshakeReply;
using qel_fakes::ReceivedFrame;
using qel_fakes::ScopedEnv;
using qel_fakes::TestPki;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Closed = WsIncoming::Closed;
using Text = WsIncoming::Text;

// The transport lives on a loop of its own thread, as in the program, so
// that it answers pings while the test thread waits on the fake service.
class TransportTest : public ::testing::Test {
 protected:
  // The transport is destroyed on the loop thread, where its operations run. Only then is the work
  // guard released, so that run() returns once nothing is left to do and the join can finish.
  ~TransportTest() override {
    await([this]() -> asio::awaitable<void> {
      transport_.reset();
      co_return;
    }());
    keep_running_.reset();
    loop_.join();
  }

  template <class T>
  T await(asio::awaitable<T> work) {
    // Blocks the calling thread until the coroutine is done, so it must not be used from the loop
    // thread itself.
    return asio::co_spawn(io_, std::move(work), asio::use_future).get();
  }

  std::expected<void, WsConnectError> connect(const std::string& url, const std::string& key = "k-123") {
    return await(transport_->connect(url, key));
  }
  std::expected<void, WsError> send_text(std::string text) {
    return await(transport_->send(WsOutgoing{WsOutgoing::Text{std::move(text)}}));
  }
  // Has no time limit of its own; it returns once a text, an end or an error is available.
  std::expected<WsIncoming, WsError> recv() { return await(transport_->recv()); }
  void close() { await(transport_->close()); }

  // Turns all three outcomes into text, so that a wrong outcome appears readably in a failed
  // match.
  static std::string failure_text(const std::expected<void, WsConnectError>& result) {
    if (result) return "<connected>";
    if (auto* failed = std::get_if<WsConnectError::Failed>(&result.error().value)) return failed->text;
    return "<auth rejected>";
  }

  // The thread runs the loop from its construction on, so io_ and the guard are declared before
  // it.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(io_);
  std::thread loop_{[this] { io_.run(); }};
  // The 200 ms limit holds for every connect made through this fixture.
  std::unique_ptr<WsTransport> transport_ = std::make_unique<WsTransport>(WsTransportLimits{.connect_timeout = 200ms});
};

// --- connect: what goes over the wire ------------------------------------

TEST_F(TransportTest, PlainLoopbackRoundTripCarriesOnlyTheHandshakeHeadersAndTheBearerKey) {
  FakeAssistant fake;
  ASSERT_TRUE(connect(fake.url(), "k-123"));
  // The fake records the request on its own side, so the test waits for it before reading the
  // headers.
  ASSERT_TRUE(fake.wait_for_request(0));

  const auto request = fake.request(0);
  EXPECT_EQ(request.target, "/ws");
  EXPECT_EQ(request.header("authorization"), "Bearer k-123");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(request.header("upgrade"), "websocket");
  EXPECT_EQ(request.header("connection"), "Upgrade");
  EXPECT_EQ(request.header("sec-websocket-version"), "13");
  EXPECT_TRUE(request.header("sec-websocket-key"));
  // The six are those checked above: authorization, host, upgrade, connection, version and key.
  // Any additional header fails the test.
  EXPECT_EQ(request.headers.size(), 6u) << "no user agent, origin, subprotocol or cookie";

  ASSERT_TRUE(send_text("hello"));
  ASSERT_TRUE(fake.wait_for_frames(0, 1));
  EXPECT_EQ(fake.texts(0), std::vector<std::string>{"hello"});

  ASSERT_TRUE(fake.send_text(0, "welcome"));
  EXPECT_EQ(recv(), WsIncoming{Text{"welcome"}});
}

TEST_F(TransportTest, EmptyKeyStillSendsTheBearerWord) {
  FakeAssistant fake;
  ASSERT_TRUE(connect(fake.url(), ""));
  ASSERT_TRUE(fake.wait_for_request(0));
  // Sent as "Bearer "; the server's parser drops the trailing space.
  EXPECT_EQ(fake.request(0).header("authorization"), "Bearer");
  // The header must be present exactly once, even without a key.
  EXPECT_EQ(fake.request(0).count("authorization"), 1u);
}

TEST_F(TransportTest, HeartbeatPingHasAnEmptyPayload) {
  FakeAssistant fake;
  ASSERT_TRUE(connect(fake.url()));
  ASSERT_TRUE(await(transport_->send(WsOutgoing{WsOutgoing::Ping{}})));
  ASSERT_TRUE(fake.wait_for_frames(0, 1));
  // The whole frame is compared, so neither a payload nor a close code may be present.
  EXPECT_EQ(fake.frames(0).at(0), (ReceivedFrame{ReceivedFrame::Kind::Ping, "", std::nullopt}));
}

// --- connect: refusals before anything is sent ----------------------------

struct RefusalCase {
  const char* name;
  std::string url;
  std::string key;
  // Compared as a prefix, so the detail that follows the fixed part may vary.
  std::string expected_prefix;
};

class ConnectRefusalTest : public TransportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnectRefusalTest, FailsWithTheCheckText) {
  EXPECT_THAT(failure_text(connect(GetParam().url, GetParam().key)), StartsWith(GetParam().expected_prefix));
}

// Shared by the three cases where ws is refused because of the host.
const std::string plain_refusal = "refusing plain ws:// to a non-loopback host";

// UrlCheckedBeforeKey has both a bad address and a bad key, and its expected text fixes which
// check comes first. The key cases cover line feed, carriage return and the delete character. The
// lookalike host starts with "localhost" but is a different name.
INSTANTIATE_TEST_SUITE_P(
    Checks, ConnectRefusalTest,
    ::testing::Values(RefusalCase{"NotAUri", "not a url", "k", "invalid url: "},
                    RefusalCase{"NoHost", "ws:///path", "k", "invalid url: "},
                    RefusalCase{"KeyWithLineFeed", "ws://127.0.0.1:9/", "k\nx", "invalid api_key header: "},
                    RefusalCase{"KeyWithCarriageReturn", "ws://127.0.0.1:9/", "k\rx", "invalid api_key header: "},
                    RefusalCase{"KeyWithDelete", "ws://127.0.0.1:9/", "k\x7fx", "invalid api_key header: "},
                    RefusalCase{"UrlCheckedBeforeKey", "ws://", "k\nx", "invalid url: "},
                    RefusalCase{"HttpScheme", "http://127.0.0.1:9/", "k", "unsupported url scheme: http"},
                    RefusalCase{"PlainToNamedHost", "ws://example.com/ws", "k", plain_refusal},
                    RefusalCase{"PlainToPrivateAddress", "ws://10.0.0.1/ws", "k", plain_refusal},
                    RefusalCase{"PlainToLookalike", "ws://localhost.example.com/ws", "k", plain_refusal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, PlainIsAllowedToEveryLoopbackForm) {
  FakeAssistant fake;
  const std::string port = std::to_string(fake.port());
  // Every round connects the same transport again, so each success replaces the previous
  // connection.
  for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
    EXPECT_TRUE(connect("ws://" + host + ":" + port + "/ws")) << host;
  }
  // Nothing listens there, but the policy lets the attempt through.
  for (const std::string host : {"127.9.9.9", "[::1]"}) {
    // Any other failure is fine; what must not appear is the refusal by the policy.
    EXPECT_THAT(failure_text(connect("ws://" + host + ":" + port + "/ws")), ::testing::Not(HasSubstr("refusing")))
        << host;
  }
}

// --- connect: answers of the service ----------------------------------------

struct StatusCase {
  unsigned status;
  // True if the status must be reported as a rejected key rather than as an ordinary failure.
  bool auth_rejected;
};

class UpgradeStatusTest : public TransportTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UpgradeStatusTest, RefusedUpgradeIsReported) {
  FakeAssistant fake;
  fake.set_default_reply(HandshakeReply::http_status(GetParam().status));
  auto result = connect(fake.url());
  ASSERT_FALSE(result);
  // Only 401 is in the first group. 403 and 500 are plain failures whose text contains the status
  // number, so a caller can still retry them.
  if (GetParam().auth_rejected) {
    EXPECT_TRUE(std::holds_alternative<WsConnectError::AuthRejected>(result.error().value));
  } else {
    EXPECT_THAT(failure_text(result), HasSubstr(std::to_string(GetParam().status)));
  }
}

// The status number serves as the name of the case.
INSTANTIATE_TEST_SUITE_P(Statuses, UpgradeStatusTest,
                         ::testing::Values(StatusCase{401, true}, StatusCase{403, false}, StatusCase{500, false}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(TransportTest, StalledHandshakeRunsIntoTheConnectLimit) {
  TestPki pki;
  // Without a trusted root the TLS handshake would fail on the certificate and never get as far as
  // the stalled upgrade.
  ScopedEnv roots("SSL_CERT_FILE", pki.ca_file().string());
  FakeAssistant plain;
  FakeAssistant secure(pki);
  // The limit covers the whole connect, so both kinds of service must give the same text.
  for (FakeAssistant* fake : {&plain, &secure}) {
    fake->set_default_reply(HandshakeReply::stall());
    EXPECT_EQ(failure_text(connect(fake->url())), "connect timed out after 200 ms") << fake->url();
  }
}

TEST_F(TransportTest, FailedConnectKeepsTheOldConnectionAndASuccessfulOneReplacesItWithoutClose) {
  FakeAssistant fake;
  ASSERT_TRUE(connect(fake.url()));
  // Affects one handshake; the connect after it gets the default answer again.
  fake.queue_replies({HandshakeReply::http_status(500)});
  ASSERT_FALSE(connect(fake.url()));
  // The failed attempt must not have touched the first connection, which still carries data.
  ASSERT_TRUE(send_text("still here"));
  ASSERT_TRUE(fake.wait_for_frames(0, 1));

  ASSERT_TRUE(connect(fake.url()));
  ASSERT_TRUE(fake.wait_for_end(0));
  // The replaced connection just ends; its service sees no close frame.
  for (const auto& frame : fake.frames(0)) EXPECT_NE(frame.kind, ReceivedFrame::Kind::Close);
  ASSERT_TRUE(send_text("on the new one"));
  // Connection 0 is the first one and 1 is the attempt answered with 500, so the new one has index
  // 2.
  ASSERT_TRUE(fake.wait_for_frames(2, 1));
  EXPECT_EQ(fake.texts(2), std::vector<std::string>{"on the new one"});
}

// --- TLS ----------------------------------------------------------------------

struct RootsCase {
  // Describes one set of root certificates and the outcome it should lead to.
  const char* name;
  bool use_dir;         // SSL_CERT_DIR instead of SSL_CERT_FILE
  bool unrelated;       // roots that did not sign the service's certificate
  const char* expected; // nullptr: connects
};

class TlsRootsTest : public TransportTest, public ::testing::WithParamInterface<RootsCase> {};

TEST_P(TlsRootsTest, ServiceIsTrustedOnlyThroughTheConfiguredRoots) {
  TestPki pki;
  const auto& c = GetParam();
  // The unrelated flag matters only for the file variant; the directory variant uses the signing
  // CA.
  const std::string roots = c.use_dir ? pki.ca_dir().string() : (c.unrelated ? pki.unrelated_ca_file() : pki.ca_file()).string();
  // One of the two variables gets the path and the other gets no value, so a setting in the
  // surrounding environment cannot decide the outcome.
  ScopedEnv file("SSL_CERT_FILE", c.use_dir ? std::nullopt : std::optional(roots));
  ScopedEnv dir("SSL_CERT_DIR", c.use_dir ? std::optional(roots) : std::nullopt);
  FakeAssistant fake(pki);

  auto result = connect(fake.url());
  // After a successful connect a text is passed through as well, which shows that the connection
  // works beyond the handshake.
  if (!c.expected) {
    ASSERT_TRUE(result) << failure_text(result);
    ASSERT_TRUE(fake.send_text(0, "over tls"));
    EXPECT_EQ(recv(), WsIncoming{Text{"over tls"}});
  } else {
    EXPECT_THAT(failure_text(result), HasSubstr(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Roots, TlsRootsTest,
                         ::testing::Values(RootsCase{"CertFile", false, false, nullptr},
                                         RootsCase{"CertDir", true, false, nullptr},
                                         RootsCase{"UntrustedCa", false, true, "certificate verify failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, TlsChecksTheHostNameAndTheIpAddress) {
  TestPki pki("DNS:other.example");
  ScopedEnv roots("SSL_CERT_FILE", pki.ca_file().string());
  FakeAssistant fake(pki);
  const std::string port = std::to_string(fake.port());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    EXPECT_THAT(failure_text(connect("wss://" + host + ":" + port + "/ws")), HasSubstr("certificate verify failed"))
        << host;
  }
}

TEST_F(TransportTest, TlsRootsAreReadAnewAtEveryConnect) {
  TestPki pki;
  FakeAssistant fake(pki);
  {
    // Lives only in this block, so the missing file is no longer configured when the second
    // connect runs.
    ScopedEnv roots("SSL_CERT_FILE", (pki.dir() / "missing.pem").string());
    EXPECT_THAT(failure_text(connect(fake.url())), StartsWith("no usable root certificates"));
  }
  ScopedEnv roots("SSL_CERT_FILE", pki.ca_file().string());
  // The same transport object succeeds now, so the failed load of the roots was not remembered.
  EXPECT_TRUE(connect(fake.url()));
}

// --- recv ---------------------------------------------------------------------

class ConnectedTest : public TransportTest {
 protected:
  // Connects before every test body. An assertion that fails here keeps the body from running.
  void SetUp() override {
    ASSERT_TRUE(connect(fake_.url()));
    ASSERT_TRUE(fake_.wait_for_request(0));
  }
  // Belongs to the derived class, so it is destroyed before the base destructor resets the
  // transport.
  FakeAssistant fake_;
};

TEST_F(ConnectedTest, BinaryAndPongAreSkippedAndPingsAnsweredWithTheirPayload) {
  ASSERT_TRUE(fake_.send_binary(0, "\x01\x02"));
  ASSERT_TRUE(fake_.send_pong(0, "p"));
  ASSERT_TRUE(fake_.send_ping(0, "abc"));
  ASSERT_TRUE(fake_.send_text(0, "after"));
  // The text was sent last, so receiving it first shows that the binary frame and the pong were
  // passed over.
  EXPECT_EQ(recv(), WsIncoming{Text{"after"}});
  ASSERT_TRUE(fake_.wait_for_frames(0, 1));
  // Compares the complete list: the ping was answered with its own payload, and nothing was sent
  // for the other frames.
  EXPECT_EQ(fake_.frames(0), (std::vector<ReceivedFrame>{{ReceivedFrame::Kind::Pong, "abc", std::nullopt}}));
}

struct WsTransportEndCase {
  const char* name;
  // Ends connection 0 of the given service in the way this case is about.
  std::function<void(FakeAssistant&)> end;
  Closed expected;
};

class ConnectionEndTest : public ConnectedTest, public ::testing::WithParamInterface<WsTransportEndCase> {};

TEST_P(ConnectionEndTest, EndIsClosedAndStaysClosed) {
  GetParam().end(fake_);
  // The first recv reports how the connection ended, with code and reason if there were any. Later
  // ones report a bare Closed, and sending fails from then on.
  EXPECT_EQ(recv(), WsIncoming{GetParam().expected});
  EXPECT_EQ(recv(), WsIncoming{Closed{}});
  EXPECT_FALSE(send_text("too late"));
}

// A close frame without a code and a dropped socket look the same to the caller: both are an empty
// Closed.
INSTANTIATE_TEST_SUITE_P(
    Ends, ConnectionEndTest,
    ::testing::Values(WsTransportEndCase{"CloseWithCodeAndReason", [](auto& f) { f.close(0, 1000, "bye"); }, Closed{1000, "bye"}},
                    WsTransportEndCase{"CloseWithoutCode", [](auto& f) { f.close(0, std::nullopt); }, Closed{}},
                    WsTransportEndCase{"DroppedSocket", [](auto& f) { f.drop(0); }, Closed{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectedTest, MessageOverTheLimitIsAnError) {
  // 64 << 20 is 67108864 bytes, and the message is one byte longer. It is sent from another thread
  // because the write needs the transport to be reading at the same time.
  auto sending = std::async(std::launch::async, [this] { return fake_.send_text(0, std::string((64u << 20) + 1, 'x')); });
  auto result = recv();
  // Only waits for the sender; its result is ignored because the transport may stop reading before
  // everything has been written.
  sending.wait();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("exceeded"));
}

// The fake's writes of large frames finish only while the transport reads,
// so they run on a thread of their own.
constexpr std::size_t frame_limit = 16u << 20;

TEST_F(ConnectedTest, FrameOfExactlyTheFrameLimitIsAccepted) {
  auto sending = std::async(std::launch::async, [this] {
    // The binary frame itself is skipped, so the text behind it is what shows that the connection
    // survived.
    return fake_.send_binary_frames(0, {std::string(frame_limit, 'b')}) && fake_.send_text(0, "after");
  });
  EXPECT_EQ(recv(), WsIncoming{Text{"after"}});
  // The whole frame was taken in, so here the sender must report success.
  EXPECT_TRUE(sending.get());
}

TEST_F(ConnectedTest, FrameOverTheFrameLimitIsRefusedAndEndsTheConnection) {
  auto sending = std::async(std::launch::async, [this] {
    return fake_.send_text(0, "before") && fake_.send_binary_frames(0, {std::string(frame_limit + 1, 'b')});
  });
  EXPECT_EQ(recv(), WsIncoming{Text{"before"}});
  // 16 << 20 is 16777216 and the frame has one byte more. The text sent before it was still
  // delivered, the refusal is reported once, and after that the connection counts as closed.
  EXPECT_EQ(recv(), std::unexpected(WsError("WebSocket frame too large: 16777217 bytes (limit 16777216)")));
  EXPECT_EQ(recv(), WsIncoming{Closed{}});
  EXPECT_TRUE(fake_.wait_for_end(0));
  // The result is not checked, since the write may be cut off when the connection ends.
  sending.wait();
}

TEST_F(ConnectedTest, MessageOverTheFrameLimitInSmallerFramesIsAccepted) {
  // Two frames of 10485760 bytes make a message of 20971520. Each frame is under the frame limit
  // of 16777216 although their sum is over it, and the sum stays below the message limit.
  const std::string first(10u << 20, 'a');
  const std::string second(10u << 20, 'z');
  auto sending = std::async(std::launch::async, [&] { return fake_.send_text_frames(0, {first, second}); });
  auto result = recv();
  EXPECT_TRUE(sending.get());
  ASSERT_TRUE(result);
  const auto* text = std::get_if<Text>(&result->value);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text.size(), first.size() + second.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 20 MiB.
  EXPECT_TRUE(text->text == first + second);
}

// The same limit and the same error text must hold when the bytes arrive through TLS instead of a
// plain socket.
TEST_F(TransportTest, FrameOverTheFrameLimitIsRefusedOverTls) {
  TestPki pki;
  ScopedEnv roots("SSL_CERT_FILE", pki.ca_file().string());
  FakeAssistant fake(pki);
  ASSERT_TRUE(connect(fake.url()));
  auto sending = std::async(std::launch::async, [&] {
    return fake.send_binary_frames(0, {std::string(frame_limit + 1, 'b')});
  });
  EXPECT_EQ(recv(), std::unexpected(WsError("WebSocket frame too large: 16777217 bytes (limit 16777216)")));
  sending.wait();
}

TEST_F(ConnectedTest, AbandonedRecvLosesNothingAndStillAnswersPings) {
  using namespace asio::experimental::awaitable_operators;
  // recv raced against an event that is ready at once: recv always loses,
  // since nothing has been sent yet.
  auto abandon = [this]() -> asio::awaitable<bool> {
    // Expires immediately, which lets the timer win the race below.
    asio::steady_timer now(co_await asio::this_coro::executor, 0ms);
    // When the timer completes, the operator cancels the recv. The index tells which side finished
    // first: 1 is the timer.
    auto first = co_await (transport_->recv() || now.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return first.index() == 1;
  };
  ASSERT_TRUE(await(abandon()));
  // Repeated to show that a recv can be started and abandoned again after an earlier one was
  // abandoned.
  ASSERT_TRUE(await(abandon()));
  ASSERT_TRUE(fake_.send_ping(0, "while abandoned"));
  // No recv is outstanding at this point, so the pong shows that the transport goes on reading
  // between calls.
  ASSERT_TRUE(fake_.wait_for_frames(0, 1));
  EXPECT_EQ(fake_.frames(0).at(0), (ReceivedFrame{ReceivedFrame::Kind::Pong, "while abandoned", std::nullopt}));

  ASSERT_TRUE(fake_.send_text(0, "one"));
  ASSERT_TRUE(fake_.send_text(0, "two"));
  // Both texts must come out, and in order: an abandoned recv may not have swallowed the first.
  EXPECT_EQ(recv(), WsIncoming{Text{"one"}});
  EXPECT_EQ(recv(), WsIncoming{Text{"two"}});
}

// --- without a connection and close --------------------------------------------

TEST_F(TransportTest, WithoutAConnectionSendAndRecvFailAndCloseIsHarmless) {
  FakeAssistant fake;
  // Used both before the first connect and after a close, because the two states must behave
  // alike. It ends with a close of its own, so closing while unconnected is covered each time.
  auto check_unconnected = [this] {
    EXPECT_EQ(send_text("x"), std::unexpected(WsError("not connected")));
    EXPECT_EQ(await(transport_->send(WsOutgoing{WsOutgoing::Ping{}})), std::unexpected(WsError("not connected")));
    EXPECT_EQ(recv(), std::unexpected(WsError("not connected")));
    close();
  };
  check_unconnected();
  ASSERT_TRUE(connect(fake.url()));
  close();
  check_unconnected();
}

TEST_F(ConnectedTest, CloseSendsACloseFrameWithoutCode) {
  close();
  ASSERT_TRUE(fake_.wait_for_end(0));
  // The close frame is the only frame the service got, with neither a code nor a reason.
  EXPECT_EQ(fake_.frames(0), (std::vector<ReceivedFrame>{{ReceivedFrame::Kind::Close, "", std::nullopt}}));
}

// A service that upgrades by hand and then never reads again, so it never
// answers a close frame; it only counts the bytes that reached it at the end.
class SilentService {
 public:
  // Port 0 lets the system pick a free port. The acceptor listens before the thread starts, so
  // url() is valid as soon as the constructor returns.
  SilentService() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      asio::streambuf request;
      // Reads up to the blank line that ends the HTTP head; nothing is read from the socket after
      // this.
      asio::read_until(socket, request, "\r\n\r\n");
      const std::string text(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
      const auto at = text.find("Sec-WebSocket-Key: ");
      // 19 is the length of "Sec-WebSocket-Key: ". The key is what lies between there and the end
      // of the line.
      const std::string key = text.substr(at + 19, text.find("\r\n", at) - at - 19);
      asio::write(socket, asio::buffer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                       accept_of(key) + "\r\n\r\n"));
      std::unique_lock lock(mutex_);
      // Keeps the socket, a local of this thread, open until the destructor sets the flag. The
      // predicate also covers a flag set before this wait begins.
      done_.wait(lock, [this] { return finished_; });
    });
  }
  // Needs a client to have connected, because the thread is otherwise still in accept() and the
  // join waits for it. The flag is set under the lock so that the waiting thread cannot miss the
  // change.
  ~SilentService() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

 private:
  // Computes the accept value of the WebSocket handshake: the client's key joined with the
  // protocol's fixed GUID, hashed with SHA-1 and encoded as Base64. A client refuses the upgrade
  // if this does not match its key.
  static std::string accept_of(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    // The 20-byte digest becomes 28 characters, and EVP_EncodeBlock adds a terminating zero, so 29
    // of the 32 bytes are used. The returned length leaves out the zero.
    unsigned char encoded[32];
    const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

TEST(TransportClose, DoesNotWaitForTheServicesCloseFrame) {
  SilentService service;
  asio::io_context io;
  // A bound longer than any test run: close must end on its own.
  WsTransport transport(WsTransportLimits{.connect_timeout = 2s, .close_timeout = 24h});
  auto run = [&]() -> asio::awaitable<bool> {
    if (!co_await transport.connect(service.url(), "k")) co_return false;
    co_await transport.close();
    co_return true;
  };
  auto done = asio::co_spawn(io, run(), asio::use_future);
  // Runs everything on the test thread and returns once no work is left. A close that waited for
  // the service's answer would keep it here.
  io.run();
  EXPECT_TRUE(done.get());
}

TEST_F(ConnectedTest, CloseDoesNotWaitForeverForAnAnswer) {
  // A recv left running holds the read side while the close frame is sent.
  using namespace asio::experimental::awaitable_operators;
  auto abandon = [this]() -> asio::awaitable<void> {
    asio::steady_timer now(co_await asio::this_coro::executor, 0ms);
    // The timer is ready at once, so the recv is given up and the close that follows meets a
    // transport that has already been reading.
    co_await (transport_->recv() || now.async_wait(asio::as_tuple(asio::use_awaitable)));
  };
  await(abandon());
  close();
  // The service must see the end of the connection, and the close frame must be the first thing it
  // received.
  ASSERT_TRUE(fake_.wait_for_end(0));
  EXPECT_EQ(fake_.frames(0).at(0).kind, ReceivedFrame::Kind::Close);
}

// --- redaction ------------------------------------------------------------------

TEST(RedactConnectError, Table) {
  struct Case {
    std::string key, text, expected;
  };
  // A percent sign makes the whole text go, whatever the key, since an encoded key could not be
  // found by plain search. An empty key cannot be searched for either, so the entire text is
  // replaced. Matches are taken from the left without overlap: with key "aa", "aaa" becomes
  // "<redacted>a". An empty text stays empty when there is a key.
  const std::vector<Case> cases = {
      {"sk", "failed for sk and sk again", "failed for <redacted> and <redacted> again"},
      {"sk", "no key here", "no key here"},
      {"sk", "path /a%2Fb with sk", "connection failed: encoded details omitted"},
      {"", "anything at all", "<redacted>"},
      {"", "100%", "connection failed: encoded details omitted"},
      {"aa", "aaa", "<redacted>a"},
      {"sk", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_connect_error(c.key, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qel_exec_proto

namespace qel_exec_proto {
namespace {

// --- the frame header scanner ------------------------------------------------

struct ScanCase {
  const char* name;
  std::vector<unsigned char> frames;  // after the HTTP head
  // The length announced by the refused frame; empty if every frame is within the limit.
  std::optional<std::uint64_t> refused;
  std::size_t accepted;  // of the frames' bytes
};

// Takes ints so that the tables can mix hex values and characters without narrowing errors in the
// braces.
std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int value : values) out.push_back(static_cast<unsigned char>(value));
  return out;
}

// The first argument is taken by value and extended, so calls can be nested and the caller's
// vector stays unchanged.
std::vector<unsigned char> concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<unsigned char> payload(std::size_t n) { return std::vector<unsigned char>(n, 'p'); }

// Small, so that a 7-bit length can exceed it too.
constexpr std::uint64_t small_limit = 100;

// A length byte of 0x7E means that 16 bits of length follow, 0x7F means 64, and the top bit
// announces a 4-byte mask key. The accepted count stops just before the byte that completes a too
// large length. In SixteenBitLengthOverTheLimit, 3 bytes of the first frame and 0x82, 0x7E, 0x01
// make 6; the next byte, 0x2D, completes 0x012D, which is 301. A length of exactly 100, 0x64,
// passes. Length 2^32 would look like 0 if cut to 32 bits.
const std::vector<ScanCase> scan_cases = {
    {"ShortLengths", concat(bytes({0x81, 0x03, 'a', 'b', 'c', 0x82, 0x00, 0x81, 0x64}), payload(100)), std::nullopt,
     109},
    {"ShortLengthOverTheLimit", bytes({0x81, 0x03, 'a', 'b', 'c', 0x82, 0x65, 'p'}), 101, 6},
    {"SixteenBitLength", concat(bytes({0x82, 0x7E, 0x00, 0x64}), payload(100)), std::nullopt, 104},
    {"SixteenBitLengthOverTheLimit", bytes({0x81, 0x01, 'x', 0x82, 0x7E, 0x01, 0x2D, 'p'}), 301, 6},
    {"SixtyFourBitLength", concat(bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0x64}), payload(100)), std::nullopt, 110},
    {"SixtyFourBitLengthOverTheLimit", bytes({0x82, 0x7F, 0, 0, 0, 0x01, 0, 0, 0, 0, 'p'}), 0x0100000000ull, 9},
    {"HugeSixtyFourBitLength", bytes({0x82, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     0x7FFFFFFFFFFFFFFFull, 9},
    // The key's bytes look like a header announcing too much.
    {"MaskKeyIsSkipped", bytes({0x81, 0x82, 0x81, 0x7E, 0x01, 0x2D, 'a', 'b', 0x82, 0x7E, 0x01, 0x2D}), 301, 11},
    {"MaskedSixteenBitLength", concat(bytes({0x82, 0xFE, 0x00, 0x64, 1, 2, 3, 4}), payload(100)), std::nullopt, 108},
    {"ControlFramesBetweenFragments",
     concat(concat(bytes({0x01, 0x02, 'a', 'b', 0x89, 0x01, 'x', 0x8A, 0x00, 0x80, 0x7E, 0x00, 0x64}), payload(100)),
            bytes({0x88, 0x02, 0x03, 0xE8})),
     std::nullopt, 117},
    {"NothingAfterARefusalIsScanned", bytes({0x82, 0x7E, 0x01, 0x2D, 0x89, 0x00}), 301, 3},
};

// A stray CR before the blank line checks that the matcher starts over.
const std::string http_head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\r\n\r\n";

// Puts the HTTP head in front, because the scanner sees the connection from its first byte and has
// to find the start of the frames itself.
std::vector<unsigned char> wire_of(const ScanCase& c) {
  return concat(std::vector<unsigned char>(http_head.begin(), http_head.end()), c.frames);
}

// Feeds the bytes in the given pieces, as the socket may deliver them.
std::pair<std::size_t, std::optional<std::uint64_t>> scan_in_pieces(const std::vector<unsigned char>& wire,
                                                                    const std::vector<std::size_t>& cuts) {
  // A fresh scanner per run, since it carries its position from one piece to the next.
  ws_transport_detail::FrameLimitScanner scanner(small_limit);
  std::size_t accepted = 0;
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    // Cuts are end positions in ascending order, and the last must be the size of the wire. The
    // cuts {5, 12} feed bytes 0 to 4 and then 5 to 11.
    accepted += scanner.scan(std::span(wire).subspan(from, to - from));
    from = to;
  }
  return {accepted, scanner.refused()};
}

class FrameScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FrameScannerTest, SameVerdictAtEverySplit) {
  const auto wire = wire_of(GetParam());
  // The accepted count of a case covers only its frames, so the length of the head is added.
  const std::pair<std::size_t, std::optional<std::uint64_t>> expected{http_head.size() + GetParam().accepted,
                                                                      GetParam().refused};
  // Includes 0 and the full size, where one of the two pieces is empty. The splits in between fall
  // inside the head, the lengths, the mask keys and the payloads.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    EXPECT_EQ(scan_in_pieces(wire, {cut, wire.size()}), expected) << "split at " << cut;
  }
  std::vector<std::size_t> every_byte;
  // Starts at 1, so each piece holds exactly one byte. Pieces keep coming after a refusal, and
  // they must not add to the accepted count.
  for (std::size_t cut = 1; cut <= wire.size(); ++cut) every_byte.push_back(cut);
  EXPECT_EQ(scan_in_pieces(wire, every_byte), expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameScannerTest, ::testing::ValuesIn(scan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_proto
