// A committed profile, sharing switched on, a published contributions
// context whose client speaks to a scripted service on loopback, and the
// upload worker on a manual timer, pumped from the test's thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <map>

#include "fixture.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_exec_wiki/wiki_sync.hpp"
#include "qel_fakes/http_sink.hpp"

namespace qel_exec_wiki::testing {

// A secret store in memory.
class MemorySecrets final : public qel_keyring::SecretStore {
 public:
  std::string debug_text() const override { return "MemorySecrets"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view s1, std::string_view a1, std::string_view s2, std::string_view a2) const override {
    return s1 == s2 && a1 == a2;
  }
  std::expected<void, qel_keyring::KeyringError> set(std::string_view service, std::string_view account,
                                                     std::string_view secret) override {
    // The lock is there because the store is handed out through the published context, whose
    // client works on the pool's threads while the test's thread pumps the worker.
    const std::lock_guard lock(mutex_);
    entries_[{std::string(service), std::string(account)}] = secret;
    return {};
  }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view service, std::string_view account) override {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(service), std::string(account)});
    // A missing entry is an error that carries both names, not an empty secret, so a caller can
    // tell "nothing stored" from a stored empty text.
    if (it == entries_.end()) {
      return std::unexpected(qel_keyring::KeyringError{
          qel_keyring::KeyringError::NotFound{std::string(service), std::string(account)}});
    }
    return it->second;
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view, std::string_view) override { return false; }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

inline constexpr std::string_view kAccessKey = "abcdefgh.0123456789abcdef0123456789abcdef";

// A test opens the gate, starts the worker, writes pages and pumps, in the order its case needs.
// The worker's coroutine moves only while the test's thread is inside `pump_until` or `advance`;
// between those calls its state stands still and can be checked.
class SyncRig : public WikiDb {
 protected:
  SyncRig() {
    shared_tasks_ = &io_;
    commit_profile("t1");
    exec("UPDATE wiki_sync_settings SET enabled = 1 WHERE id = 1");
    // The worker uses the same `shared_` database as the test, so each helper here that touches
    // the database directly ends by releasing the lock. A test that calls `exec` itself has to do
    // the same before it pumps.
    release_lock();
  }
  ~SyncRig() override { pool_.join(); }

  // A function of its own because ASSERT_TRUE returns from the function it stands in, which a
  // constructor does not allow. A failure here ends this call and not the whole test.
  void commit_profile(const std::string& tenant) {
    qel_exec_core::db::profile::ProfileFields fields{tenant, "", "", Json{{"commit_state", "committed"}}};
    ASSERT_TRUE(qel_exec_core::db::profile::upsert_profile(conn(), *clock_, fields).has_value());
  }

  // The limit is real time, not the manual timer's. A test that wants a time-out passes a short
  // one and stalls the service.
  std::shared_ptr<contributions_http::ContributionsClient> http_client(
      std::chrono::milliseconds limit = contributions_http::kTimeLimit) {
    return contributions_http::new_contributions_client(sink_.url(), {pool_.get_executor(), limit}).value();
  }

  // May be called again while the worker runs: it publishes a new context in place of the last,
  // which is how a test changes to a client with another time limit.
  void open_gate(std::shared_ptr<contributions_http::ContributionsClient> client = nullptr) {
    if (!client) client = http_client();
    state_->publish(contributions_session::ContributionsContext{"", std::string(kAccessKey), client, secrets_});
  }

  wiki_sync::SyncWorkerDeps deps() {
    return {shared_, state_, shared_, events_, clock_, timer_, random_, pool_.get_executor()};
  }

  // Call once for each rig. The loop reaches the worker through `worker_`, so a second call would
  // replace the worker under the first loop, which is still suspended in it.
  void start_worker() {
    worker_ = std::make_unique<wiki_sync::SyncWorker>(deps());
    boost::asio::co_spawn(
        io_,
        [this]() -> boost::asio::awaitable<void> {
          for (;;) co_await worker_->iterate();
        },
        boost::asio::detached);
  }

  // Runs the worker's loop until `done` holds, within a bound of real time
  // that only a broken worker reaches.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    // The bound is real time, since the sockets and the pool do not follow the manual clock. With
    // a `done` that stays false this is a plain way to let the worker run for a while, and the
    // result is then ignored.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      io_.run_one_for(std::chrono::milliseconds(5));
    }
    // What the step does after the answer, up to its next wait.
    for (int i = 0; i < 200; ++i) io_.poll();
    return true;
  }

  // Moves both the monotonic and the wall clock.
  void advance(std::chrono::milliseconds by) {
    // Both clocks move before `poll` lets the worker run, so a step woken by the timer already
    // reads the new wall time.
    clock_->advance(by);
    timer_->advance(by);
    io_.poll();
  }

  // Counts from the start of the test, so a test with several rounds compares against a count
  // taken before each.
  std::size_t sent() const { return sink_.requests().size(); }
  // Reads the row with the lowest id, so it names the right row only while the test keeps one row
  // in the queue.
  std::string queue_scalar(const std::string& column) {
    auto value = scalar("SELECT " + column + " FROM wiki_sync_queue ORDER BY id LIMIT 1");
    release_lock();
    return value;
  }
  std::int64_t queued() {
    auto value = std::stoll(scalar("SELECT COUNT(*) FROM wiki_sync_queue"));
    release_lock();
    return value;
  }
  void write_page(const std::string& id, const std::string& body, const std::string& title = "Заголовок") {
    wiki::NewWikiPage page;
    page.id = id;
    page.concept_id = "c";
    page.layer = "reference";
    page.title = title;
    page.body_compiled = body;
    ASSERT_TRUE(wiki::repository::pages::insert_page(conn(), page, wiki::page_write::now_text(*clock_)).has_value());
    release_lock();
  }

  // Declared first and so destroyed last, after the client, the worker and the coroutine frames
  // that use its executor.
  boost::asio::thread_pool pool_{2};
  qel_fakes::HttpSink sink_;
  std::shared_ptr<qel_exec_proto::ManualTimer> timer_ = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<contributions_session::ContributionsState> state_ =
      std::make_shared<contributions_session::ContributionsState>();
  std::shared_ptr<MemorySecrets> secrets_ = std::make_shared<MemorySecrets>();
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> events_ =
      std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200);
  std::unique_ptr<wiki_sync::SyncWorker> worker_;
  // Last, so that the worker's suspended frames go before what they wait on.
  boost::asio::io_context io_;
};

inline std::string accepted_answer() {
  return R"({"contribution_id":"c1","status":"accepted","received_at":"t","retraction_until_at":"u"})";
}

}  // namespace qel_exec_wiki::testing
