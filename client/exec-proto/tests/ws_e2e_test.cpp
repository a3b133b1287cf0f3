// The session client against the fake assistant service over real loopback
// sockets: only time is simulated (heartbeat and back-off run on a manual
// timer); the connect limit is a real, short one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_exec_proto/ws_transport.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_proto {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qel_fakes::FakeAssistant;
using qel_fakes::HandshakeReply;
using qel_fakes::ReceivedFrame;
using ::testing::Contains;

// Upper limit for waits on the other thread. They end as soon as their condition holds, so a
// passing run does not take this long.
constexpr auto bound = 20s;

// Hooks and inbound handler in one, readable from the test thread.
class Recorder final : public WsHooks, public WsInboundHandler {
 public:
  // The hooks run on the loop thread while the test thread waits, so the shared lists are reached
  // through the mutex.
  asio::awaitable<void> on_connected() override { co_return add_call("connected"); }
  asio::awaitable<void> on_disconnected(std::string reason) override { co_return add_call("disconnected: " + reason); }
  asio::awaitable<void> on_auth_rejected() override { co_return add_call("auth_rejected"); }
  asio::awaitable<void> on_frame_sent(FrameMeta) override { co_return; }
  asio::awaitable<void> on_frame_received(FrameMeta) override { co_return; }

  asio::awaitable<std::expected<void, WsHandlerError>> handle(Envelope envelope) override {
    // There is no suspension point after this, so the lock is released on the thread that took it
    // and is not held across a wait.
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(envelope));
    changed_.notify_all();
    co_return std::expected<void, WsHandlerError>{};
  }

  // Searches the whole history, so a call made before the wait began counts as well. For the same
  // reason it cannot tell a second identical call from the first.
  bool wait_for_call(const std::string& call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return std::ranges::count(calls_, call) > 0; });
  }
  // Satisfied by n or more envelopes, because further ones may arrive before the waiting thread
  // wakes up.
  bool wait_for_envelopes(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return received_.size() >= n; });
  }
  // Returns a copy made under the lock; a reference would let the test read the list while the
  // loop thread appends to it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Envelope> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void add_call(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  // Guards both lists; changed_ is notified whenever either of them grows.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<Envelope> received_;
};

// Runs the client on a loop thread while the test thread drives the fake service and checks
// results. Work on the manual timer and the sender is handed to the loop through on_loop(), so it
// does not run at the same time as the client.
class WsEndToEndTest : public ::testing::Test {
 protected:
  ~WsEndToEndTest() override {
    // Stopping the loop abandons the client wherever it is; its frames go
    // with the io_context.
    keep_running_.reset();
    // Dropping the work guard is not enough: a client that is still connected or waiting has
    // pending work, and run() would not return.
    io_.stop();
    // Must come before the members are destroyed, since the thread uses io_, and destroying a
    // joinable std::thread terminates the program.
    loop_.join();
  }

  template <class T>
  T on_loop(asio::awaitable<T> work) {
    // Blocks until the coroutine has finished and rethrows its exception. Calling it from the loop
    // thread would deadlock, as that thread has to run the work.
    return asio::co_spawn(io_, std::move(work), asio::use_future).get();
  }

  // Each test calls this once; the sender and the future of the run are kept so that the test can
  // end the client and read its outcome.
  void start(const std::string& url) {
    auto channel = make_outbound_channel(io_.get_executor());
    sender_ = channel.sender;
    WsClientConfig config{.url = url,
                          .api_key = "key-1",
                          .client_role = "ui_executor",
                          .client_version = "0.1.0",
                          .protocol_version = "0.1",
                          .heartbeat_interval = 15s,
                          .backoff = Backoff{}};
    // The connect limit runs on real time, unlike the manual timer below, so it is kept short
    // enough for the stalled handshake test.
    WsClientDeps deps{.transport = std::make_shared<WsTransport>(WsTransportLimits{.connect_timeout = 200ms}),
                      .timer = timer_,
                      .clock = qel_platform::system_clock(),
                      .random = qel_platform::system_random(),
                      .jitter = seeded_jitter(*qel_platform::system_random())};
    auto client = WsClient::create(std::move(config), std::move(channel.receiver), std::move(deps));
    ASSERT_TRUE(client);
    // The result of the run arrives through run_, whose get() can be called once.
    run_ = asio::co_spawn(io_, WsClient::run(std::move(*client).with_hooks(recorder_), recorder_), asio::use_future);
  }

  // Moves the manual clock to the earliest pending wait once there is one:
  // the next heartbeat tick in a session, the back-off between sessions.
  void fire_next_wait() { on_loop(advance_to_next_wait()); }

  asio::awaitable<void> advance_to_next_wait() {
    while (timer_->waiting() == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Advances by exactly the distance to the earliest deadline, so later waits stay pending.
    // Before that, the loop above re-posts itself, which lets the client's own handlers run on
    // this thread until it has started a wait.
    timer_->advance(timer_->next_deadline() - timer_->now());
  }

  // A coroutine so that the reference is released on the loop thread, where the client uses the
  // channel.
  asio::awaitable<void> drop_sender() {
    sender_.reset();
    co_return;
  }

  void send_from_service(std::size_t connection, const Envelope& envelope) {
    // An assertion in a helper ends only the helper, so the test itself goes on after a failure
    // here.
    ASSERT_TRUE(fake_.send_text(connection, *to_text(envelope)));
  }

  // Each envelope gets a random trace id of its own. A test that needs an answer to belong to a
  // request must overwrite it.
  Envelope service_envelope(std::string type, std::optional<qel_base::Uuid> session_id) {
    return new_message(*clock_, *random_, std::move(type), qel_base::Uuid::v4_from_random(random_bytes()), session_id,
                       nlohmann::json::object());
  }

  std::array<std::uint8_t, 16> random_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    random_->fill(bytes);
    return bytes;
  }

  static nlohmann::json text_frame(const ReceivedFrame& frame) {
    EXPECT_EQ(frame.kind, ReceivedFrame::Kind::Text);
    return nlohmann::json::parse(frame.data);
  }

  // Compares the whole frame, so a ping with a payload does not count.
  static bool is_ping(const ReceivedFrame& frame) { return frame == ReceivedFrame{ReceivedFrame::Kind::Ping, "", {}}; }

  // The order of these members matters: the thread starts running the loop as soon as it is
  // constructed, so io_ and the work guard must already exist. Without the guard, run() could
  // return before the first work is posted.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(io_);
  std::thread loop_{[this] { io_.run(); }};
  FakeAssistant fake_;
  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<qel_platform::Clock> clock_ = qel_platform::system_clock();
  std::shared_ptr<qel_platform::Random> random_ = qel_platform::system_random();
  std::shared_ptr<ChannelWsSender> sender_;
  std::future<std::expected<void, WsClientError>> run_;
};

TEST_F(WsEndToEndTest, HelloPingsThenResumeAfterADroppedConnection) {
  start(fake_.url());
  // Waits for hello and the first ping; reading the frames earlier could find fewer than two.
  ASSERT_TRUE(fake_.wait_for_frames(0, 2));
  EXPECT_EQ(fake_.request(0).header("authorization"), "Bearer key-1");
  const auto hello = text_frame(fake_.frames(0).at(0));
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_TRUE(hello["session_id"].is_null());
  EXPECT_EQ(hello["payload"], (nlohmann::json{{"client_role", "ui_executor"},
                                              {"client_version", "0.1.0"},
                                              {"protocol_version", "0.1"},
                                              {"api_key", "key-1"}}));
  EXPECT_TRUE(is_ping(fake_.frames(0).at(1))) << "the first ping follows hello at once";

  // The pending wait inside a session is the heartbeat, so this produces the third frame, another
  // ping.
  fire_next_wait();
  ASSERT_TRUE(fake_.wait_for_frames(0, 3));
  EXPECT_TRUE(is_ping(fake_.frames(0).at(2)));

  // The program starts the conversation that the next connection resumes.
  const Envelope start_message = service_envelope("session_start", std::nullopt);
  ASSERT_TRUE(on_loop(sender_->send(start_message)));
  // The session_start is the fourth frame, after hello and two pings.
  ASSERT_TRUE(fake_.wait_for_frames(0, 4));
  const auto conversation = qel_base::Uuid::v4_from_random(random_bytes());
  Envelope started = service_envelope("session_started", conversation);
  // The shared trace id marks this as the answer to the session_start; the helper had given it a
  // random one.
  started.trace_id = start_message.trace_id;
  send_from_service(0, started);
  const Envelope turn = service_envelope("assistant_turn", conversation);
  send_from_service(0, turn);
  // Both envelopes must have been handled before the connection is dropped, otherwise the turn
  // might not be the last message the client has seen.
  ASSERT_TRUE(recorder_->wait_for_envelopes(2));
  EXPECT_EQ(recorder_->received().at(1), turn);

  fake_.drop(0);
  // The socket goes away without a close frame, hence no code and no reason.
  ASSERT_TRUE(recorder_->wait_for_call("disconnected: server closed connection (code=None, reason=)"));
  // Between sessions the pending wait is the back-off, so this starts the second connection.
  fire_next_wait();

  ASSERT_TRUE(fake_.wait_for_frames(1, 3));
  const auto frames = fake_.frames(1);
  EXPECT_EQ(text_frame(frames.at(0))["type"], "hello");
  const auto resume = text_frame(frames.at(1));
  EXPECT_EQ(resume["type"], "session_resume");
  EXPECT_EQ(resume["session_id"], conversation.to_string());
  // Names the turn rather than the session_started, because it was the later of the two messages.
  EXPECT_EQ(resume["payload"], (nlohmann::json{{"session_id", conversation.to_string()},
                                               {"last_seen_server_msg_id", turn.msg_id.to_string()}}));
  EXPECT_TRUE(is_ping(frames.at(2)));

  send_from_service(1, service_envelope("session_resumed", conversation));
  ASSERT_TRUE(recorder_->wait_for_envelopes(3));
  EXPECT_EQ(recorder_->received().at(2).type, "session_resumed");
}

TEST_F(WsEndToEndTest, RejectedKeyEndsTheClientForGood) {
  fake_.set_default_reply(HandshakeReply::http_status(401));
  start(fake_.url());
  ASSERT_EQ(run_.wait_for(bound), std::future_status::ready);
  // The run ends by itself: no wait had to be fired, and the service saw one connection.
  EXPECT_EQ(run_.get(), std::unexpected(WsClientError::auth_rejected()));
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"auth_rejected"});
  EXPECT_EQ(fake_.connection_count(), 1u);
}

TEST_F(WsEndToEndTest, StalledHandshakeIsAbandonedAndTheNextAttemptConnects) {
  // Applies to the first handshake; the second attempt is answered normally.
  fake_.queue_replies({HandshakeReply::stall()});
  start(fake_.url());
  ASSERT_TRUE(recorder_->wait_for_call("disconnected: connect timed out after 200 ms"));
  fire_next_wait();
  // The stalled attempt is connection 0, so the successful one is connection 1.
  ASSERT_TRUE(fake_.wait_for_frames(1, 1));
  EXPECT_EQ(text_frame(fake_.frames(1).at(0))["type"], "hello");
  // The abandoned connection carried no WebSocket frame at all.
  EXPECT_EQ(fake_.frames(0), std::vector<ReceivedFrame>{});
}

TEST_F(WsEndToEndTest, ClosedOutboundChannelEndsTheRunAndClosesTheConnection) {
  start(fake_.url());
  ASSERT_TRUE(fake_.wait_for_frames(0, 2));
  on_loop(drop_sender());
  ASSERT_EQ(run_.wait_for(bound), std::future_status::ready);
  // Ending through the channel counts as success, not as a client error.
  EXPECT_TRUE(run_.get());
  ASSERT_TRUE(fake_.wait_for_end(0));
  // The client says goodbye with a close frame instead of just dropping the socket.
  EXPECT_EQ(fake_.frames(0).back().kind, ReceivedFrame::Kind::Close);
  EXPECT_THAT(recorder_->calls(), Contains("disconnected: outbound channel closed"));
}

}  // namespace
}  // namespace qel_exec_proto
