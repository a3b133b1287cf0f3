// The bridge as the program runs it, against the fake assistant service over
// loopback and fake MCP servers as child processes: the real session client,
// reverse unmasking, launcher, masker and confirmation gate. Only time is
// simulated: the heartbeat, back-off, call deadlines and the gate's wait run
// on a manual timer that the test moves on the loop's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/detached.hpp>

#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_desktop/bridge/bridge.hpp"
#include "qel_desktop/bridge/session_hooks.hpp"
#include "qel_desktop/bridge/session_receiver.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_exec_proto/ws_transport.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_platform/process.hpp"
#include "recording_window.hpp"

namespace qel_desktop::bridge::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qel_exec_proto::Envelope;
namespace confirmation = qel_executor::commands::confirmation;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;

// Real time on the steady clock, which the manual timer does not touch. A wait ends once its
// condition is seen, so this length is spent only by a test that fails.
inline constexpr auto kBound = 20s;

using qel_keyring::testing::NoSecrets;

// Polls what another thread or process is about to do, up to the bound.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Pads the number to the twelve digits of the last UUID group, so uuid_n(7) ends in 000000000007.
// A negative n would put its sign into the group, where no UUID has one.
inline qel_base::Uuid uuid_n(int n) {
  const std::string digits = std::to_string(n);
  return qel_base::Uuid::parse("10000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits).value();
}

// Three threads are at work: the test's own, loop_, which runs io_ and with it the session client,
// and the single thread of pool_, which serves the receiver. A test reaches what lives on the loop
// through on_loop and the helpers built on it, and waits in real time for what the service
// receives.
class BridgeHarness : public ::testing::Test {
 protected:
  BridgeHarness() {
    // Process id and test name keep tests running in separate processes out of each other's
    // directory. Process ids are reused, so leftovers of an earlier run are cleared before the
    // database is opened.
    dir_ = std::filesystem::temp_directory_path() /
           ("qel-bridge-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto handle = qel_exec_core::db::open_client_db(
        qel_exec_core::db::open_connection((dir_ / "qel.db").string()).value());
    EXPECT_TRUE(handle && qel_exec_core::db::migrate(handle->connection.get()));
    db_ = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    loop_ = std::thread([this] { io_.run(); });
  }

  ~BridgeHarness() override {
    // Has to come while the loop still runs: on_loop blocks until the coroutine is done, and after
    // io_.stop() nothing would complete it. The fixture's references to the session objects are
    // dropped on the loop's thread.
    on_loop(stop_session());
    keep_running_.reset();
    // Releasing the work guard alone need not end run(), since the detached session loop may still
    // have waits pending.
    io_.stop();
    loop_.join();
    // The inbound worker waits on the pool for envelopes that no longer come.
    pool_.stop();
    pool_.join();
    std::filesystem::remove_all(dir_);
  }

  // Hands the work to the loop's thread and blocks the caller until it finishes, returning its
  // value or rethrowing its exception. Called on the loop's thread it would deadlock, because that
  // thread would wait for work only it can run.
  template <class T>
  T on_loop(asio::awaitable<T> work) {
    return asio::co_spawn(io_, std::move(work), asio::use_future).get();
  }

  // A coroutine only so that on_loop can run it. After a test that never called start the pointers
  // are empty, and resetting them does nothing.
  asio::awaitable<void> stop_session() {
    bridge_.reset();
    receiver_.reset();
    sender_.reset();
    outbox_.reset();
    co_return;
  }

  // A committed profile whose `extra` also holds `extra`.
  void commit_profile(qel_base::json::Value extra = qel_base::json::Value::object()) {
    // Set after the caller's members, so a commit_state given in `extra` is overwritten.
    extra["commit_state"] = "committed";
    on_loop(write_profile(std::move(extra)));
  }

  asio::awaitable<void> write_profile(qel_base::json::Value extra) {
    auto guard = co_await db_->lock();
    auto written = qel_exec_core::db::profile::upsert_profile(
        guard.connection(), *clock_, {"tenant-1", "wss://service.example/ws/session", "com.qel.t.api-key::primary", extra});
    EXPECT_TRUE(written.has_value());
  }

  // Starts the session client with the bridge as its receiver; the fake
  // servers of "1c-rac" answer as `script` says.
  void start(qel_base::json::Value script) {
    // Stored before the coroutine is posted, which copies it into the spawner. Changing script_
    // later does not alter what that spawner passes on.
    script_ = std::move(script);
    on_loop(start_on_loop());
  }

  // g++ 12 takes the frame that Asio's recycling allocator gives this
  // coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
  asio::awaitable<void> start_on_loop() {
    auto channel = qel_exec_proto::make_outbound_channel(io_.get_executor());
    sender_ = channel.sender;
    tables_ = std::make_shared<SessionTables>();
    outbox_ = std::make_shared<SessionOutbox>(sender_, tables_, db_);
    auto launcher = launcher_ns::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
                                              std::make_shared<NoSecrets>());
    // Captures the script and the counter by value instead of `this`, so it does not depend on the
    // fixture's lifetime. The counter rises before the launch, so a failed attempt counts too.
    launcher.spawner = [script = script_, starts = starts_](launcher_ns::LaunchSpec plan,
                                                           std::shared_ptr<qel_exec_proto::Timer> timer) {
      ++*starts;
      plan.entry.program = qel_fakes::mcp_server::program_path();
      plan.env.push_back(qel_fakes::mcp_server::script_env(script));
      return launcher_ns::launch(std::move(plan), std::move(timer));
    };
    launcher_ = launcher;
    gate_ = std::make_shared<confirmation::UiConfirmationGate>(
        std::make_shared<window_events::WindowConfirmationEmitter>(window_), confirmation::kDesktopTimeout, timer_);
    auto tool_run = std::make_shared<ToolRunState>(launcher, tables_, gate_, random_);
    BridgeContext context{.window = window_,
                          .db = db_,
                          .events = events_,
                          .sender = sender_,
                          .tables = tables_,
                          .tool_run = tool_run,
                          .clock = clock_,
                          .random = random_,
                          .timer = timer_,
                          .outbound_mask = known_values_mask()};
    bridge_ = Bridge::create(std::move(context), io_.get_executor());
    receiver_ = std::make_shared<SessionReceiver>(bridge_, pool_.get_executor());
    // The heartbeat interval is manual time, so none falls due in a test that leaves the timer
    // alone.
    qel_exec_proto::WsClientConfig config{.url = fake_.url(),
                                          .api_key = "abcdefgh.0123456789abcdef0123456789abcdef",
                                          .client_role = "ui_executor",
                                          .client_version = "0.1.0",
                                          .protocol_version = "0.1",
                                          .heartbeat_interval = 15s,
                                          .backoff = qel_exec_proto::Backoff{}};
    qel_exec_proto::WsClientDeps deps{
        .transport = std::make_shared<qel_exec_proto::WsTransport>(qel_exec_proto::WsTransportLimits{.connect_timeout = 2s}),
        .timer = timer_,
        .clock = clock_,
        .random = random_,
        .jitter = qel_exec_proto::seeded_jitter(*random_)};
    auto client = qel_exec_proto::WsClient::create(std::move(config), std::move(channel.receiver), std::move(deps));
    EXPECT_TRUE(client.has_value());
    auto hooks = std::make_shared<SessionHooks>(window_, trace_, clock_);
    // Detached, so start can return before the connection is up. A test has to wait for the client
    // to connect before the service can send to it.
    asio::co_spawn(io_, run_session_loop(std::move(*client).with_hooks(hooks), receiver_), asio::detached);
    co_return;
  }
#pragma GCC diagnostic pop

  // The service's side.
  Envelope service_envelope(std::string type, qel_base::json::Value payload, const qel_base::Uuid& trace,
                            std::optional<qel_base::Uuid> session = std::nullopt) {
    return qel_exec_proto::new_message(*clock_, *random_, std::move(type), trace, session, std::move(payload));
  }
  void service_sends(std::size_t connection, const Envelope& envelope) {
    ASSERT_TRUE(fake_.send_text(connection, *qel_exec_proto::to_text(envelope)));
  }

  // The envelopes the service received on a connection, decoded.
  std::vector<Envelope> received(std::size_t connection) {
    std::vector<Envelope> out;
    for (const std::string& text : fake_.texts(connection)) {
      // Texts that do not decode are left out, so positions here can differ from those in
      // fake_.texts.
      if (auto envelope = qel_exec_proto::from_text(text)) out.push_back(*std::move(envelope));
    }
    return out;
  }

  // Waits until the service got an envelope of the type with the trace id.
  std::optional<Envelope> await_reply(std::size_t connection, std::string_view type, const qel_base::Uuid& trace) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      // Counted before the look, so that a frame arriving meanwhile ends the wait at once.
      const std::size_t seen = fake_.frames(connection).size();
      for (const Envelope& envelope : received(connection)) {
        if (envelope.type == type && envelope.trace_id == trace) return envelope;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      // With 3 frames counted and a fourth arriving during the look, this asks for 4, which are
      // already there. The new frame may be of another type or trace, hence the loop around it.
      fake_.wait_for_frames(connection, seen + 1);
    }
  }

  // Every text the service received, for failure messages.
  std::string transcript(std::size_t connection) {
    std::string out;
    for (const std::string& text : fake_.texts(connection)) out += "\n  " + text;
    return out;
  }

  // Moves the manual timer to its earliest pending wait.
  void fire_next_wait() { on_loop(advance_to_next_wait()); }
  // Reposts itself so that other coroutines on the loop can run until one waits on the timer. It
  // has no time limit, so call it only when such a wait is certain to come.
  asio::awaitable<void> advance_to_next_wait() {
    while (timer_->waiting() == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Moves exactly to the deadline: with the timer at 10 s and the next wait due at 15 s it
    // advances 5 s, and later waits stay pending.
    timer_->advance(timer_->next_deadline() - timer_->now());
  }
  void advance(std::chrono::nanoseconds by) {
    // The coroutine reaches `this` and `by` through the closure, a temporary that lives until the
    // end of the whole statement. As on_loop blocks within that statement, the closure outlives
    // the coroutine.
    on_loop([this, by]() -> asio::awaitable<void> {
      timer_->advance(by);
      co_return;
    }());
  }

  // The lines the running fake server of "1c-rac" has read so far.
  std::vector<std::string> server_lines() {
    // Asks the server itself through the launcher, so start must have run: launcher_ is empty
    // until then. A failed request is recorded as a test failure and gives an empty list.
    return on_loop([this]() -> asio::awaitable<std::vector<std::string>> {
      auto answer = co_await launcher_->request("1c-rac", "fake/received", qel_base::json::Value::object(),
                                                qel_base::json::Value::object());
      EXPECT_TRUE(answer.has_value());
      co_return answer ? answer->at("lines").get<std::vector<std::string>>() : std::vector<std::string>{};
    }());
  }

  std::filesystem::path dir_;
  // Declared ahead of the members that use its executor. Members are destroyed in reverse order,
  // so it outlives them.
  asio::io_context io_;
  // Without this guard run() would return as soon as the queue was empty, and the next on_loop
  // would wait forever.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{io_.get_executor()};
  asio::thread_pool pool_{1};
  std::thread loop_;
  qel_fakes::FakeAssistant fake_;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db_;
  std::shared_ptr<qel_platform::Clock> clock_ = qel_platform::system_clock();
  std::shared_ptr<qel_platform::Random> random_ = qel_platform::system_random();
  std::shared_ptr<qel_exec_proto::ManualTimer> timer_ = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
  std::shared_ptr<qel_observability::trace::TraceRing> trace_ = qel_observability::trace::TraceRing::create(50);
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> events_ =
      std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200);
  std::shared_ptr<int> starts_ = std::make_shared<int>(0);
  qel_base::json::Value script_;
  // This member and those below are set by start and are empty before it.
  std::optional<launcher_ns::LocalMcpLauncher> launcher_;
  std::shared_ptr<confirmation::UiConfirmationGate> gate_;
  std::shared_ptr<SessionTables> tables_;
  std::shared_ptr<qel_exec_proto::ChannelWsSender> sender_;
  std::shared_ptr<SessionOutbox> outbox_;
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<SessionReceiver> receiver_;
};

}  // namespace qel_desktop::bridge::testing
