// Shared pieces of the auto-detection tests: a scripted in-process probe,
// an in-memory secret store, driving tasks on a clock the test moves, and a
// migrated client database per test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_exec_launcher/autodetect/phase.hpp"
#include "qel_exec_launcher/autodetect/phases/common.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::autodetect::testing {

namespace asio = boost::asio;
using mcp::ProbeRequest;
using mcp::ProbeResult;
using qel_exec_proto::ManualTimer;

// What the scripted probe answers one request with.
struct Reply {
  // Holds either the JSON answer or a `ProbeError`, so success and failure take the same way
  // through `FakeProbe`.
  ProbeResult value;
  std::chrono::nanoseconds delay{};  // on the test's clock
  bool never = false;                // waits until it is abandoned
};

inline Reply answer(Json value, std::chrono::nanoseconds delay = {}) { return Reply{std::move(value), delay, false}; }
// `unreachable` is independent of the category: a test can script `Other` both with and without
// it. The error text is fixed, so tests should check the category and not the message.
inline Reply failure(FailureCategory category, bool unreachable = false, std::optional<std::string> setting = {}) {
  return Reply{std::unexpected(ProbeError{"scripted failure", std::move(setting), unreachable, category}), {}, false};
}
// The empty object is only a placeholder that no caller should receive. The task under test needs
// a deadline of its own to give up on the request, because `drive` does not advance to an infinite
// wait and reports a failure instead.
inline Reply silence() { return Reply{Json::object(), {}, true}; }

// `probe` is const in the interface but has to record what it was asked, hence the mutable list
// and mutex. Waits go through the shared timer, so a scripted delay takes no real time.
class FakeProbe final : public mcp::McpProbe {
 public:
  using Script = std::function<Reply(const ProbeRequest&)>;
  FakeProbe(std::shared_ptr<qel_exec_proto::Timer> timer, Script script)
      : timer_(std::move(timer)), script_(std::move(script)) {}

  asio::awaitable<ProbeResult> probe(ProbeRequest request) const override {
    // The script runs first because the request is moved into the list right after.
    Reply reply = script_(request);
    {
      // The request is recorded before any wait, so one that is later abandoned still appears in
      // `requests()`. The block ends the lock before the coroutine can suspend; holding it across
      // a wait would block readers of the list.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    if (reply.never) co_await timer_->wait_until(qel_exec_proto::Timer::TimePoint::max());
    // Without a delay the probe answers without suspending, so such replies need no movement of
    // the clock.
    if (reply.delay > std::chrono::nanoseconds::zero()) co_await timer_->sleep_for(reply.delay);
    co_return reply.value;
  }

  std::vector<ProbeRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<ProbeRequest> requests_named(std::string_view name) const {
    auto all = requests();
    std::erase_if(all, [&](const ProbeRequest& r) { return r.name != name; });
    return all;
  }

 private:
  std::shared_ptr<qel_exec_proto::Timer> timer_;
  Script script_;
  mutable std::mutex mutex_;
  mutable std::vector<ProbeRequest> requests_;
};

// Answers by request name ("test.connect_cluster", "qel/health"), else by
// "<mcp_id> <name>"; anything unscripted fails as `other`.
inline FakeProbe::Script by_name(std::map<std::string, Reply> replies) {
  return [replies = std::move(replies)](const ProbeRequest& request) {
    // The key with the server's id is tried first and so overrides the bare name. With both
    // "qel/health" and "1c-techlog qel/health" scripted, 1c-techlog gets the second reply and
    // other servers the first.
    if (const auto it = replies.find(request.mcp_id + " " + request.name); it != replies.end()) return it->second;
    if (const auto it = replies.find(request.name); it != replies.end()) return it->second;
    return failure(FailureCategory::Other);
  };
}

class MemorySecretStore final : public qel_keyring::SecretStore {
 public:
  std::string debug_text() const override { return "MemorySecretStore"; }
  // Accounts are compared exactly, including case, and the service plays no part. This agrees with
  // the map below, whose keys are exact strings too.
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  std::expected<void, qel_keyring::KeyringError> set(std::string_view service, std::string_view account,
                                                     std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // The refusal comes before the map is touched, so a secret stored earlier under the same key
    // survives.
    if (refuse_writes) return std::unexpected(qel_keyring::KeyringError{qel_keyring::KeyringError::Backend{"locked"}});
    // Setting an existing key replaces its secret, so one alias never holds two values.
    entries_[qel_keyring::key_of(service, account)] = std::string(secret);
    return {};
  }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view service,
                                                            std::string_view account) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(qel_keyring::key_of(service, account));
    if (it == entries_.end()) {
      return std::unexpected(qel_keyring::KeyringError{
          qel_keyring::KeyringError::NotFound{std::string(service), std::string(account)}});
    }
    return it->second;
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    // Removing a missing entry is reported as `NotFound`, so a caller that cleans up twice sees an
    // error the second time.
    if (entries_.erase(qel_keyring::key_of(service, account)) == 0) {
      return std::unexpected(qel_keyring::KeyringError{
          qel_keyring::KeyringError::NotFound{std::string(service), std::string(account)}});
    }
    return {};
  }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return entries_.contains(qel_keyring::key_of(service, account));
  }

  // Alias → secret of everything stored now.
  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Only `set` looks at this flag. Reading, checking and removing go on working, as a test of
  // failed writes needs in order to inspect the store.
  bool refuse_writes = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

// Runs the context until `done`, moving the clock to the next deadline
// whenever nothing else is ready to run.
template <class Done>
void drive(asio::io_context& io, ManualTimer& timer, Done done) {
  // The bound turns a task that keeps setting new deadlines without finishing into a test failure
  // instead of a hang.
  for (int round = 0; round < 100000; ++round) {
    // `poll` leaves the context stopped once it runs out of work, and a stopped context runs
    // nothing. Without the restart, handlers made ready by the last clock move would never run.
    io.restart();
    io.poll();
    if (done()) return;
    const auto next = timer.next_deadline();
    // Moving the clock cannot help when nobody waits or the nearest deadline is infinite, so this
    // is reported as a stuck task.
    if (timer.waiting() == 0 || next == qel_exec_proto::Timer::TimePoint::max()) {
      ADD_FAILURE() << "nothing left to run and nothing to wait for";
      return;
    }
    // The clock goes exactly to the nearest deadline, so waits end in order. With waits at 2 s and
    // 5 s it stops at 2 s first and lets that handler run before the next move.
    timer.advance(next - timer.now());
  }
  ADD_FAILURE() << "the task never finished";
}

// Spawns the task on a context of its own and returns its result, or rethrows its exception in the
// test. If `drive` gives up, there is no result, and `value()` below throws, so the caller never
// gets a made-up one.
template <class T>
T run_on(ManualTimer& timer, asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failed;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failed = e;
    // When the task threw, `value` carries nothing useful, so it is not stored.
    if (!e) result.emplace(std::move(value));
  });
  drive(io, timer, [&] { return result.has_value() || failed != nullptr; });
  if (failed) std::rethrow_exception(failed);
  return std::move(result.value());
}

// One phase run against a scripted probe and an in-memory store.
class PhaseRig {
 public:
  explicit PhaseRig(FakeProbe::Script script)
      : probe(std::make_shared<FakeProbe>(timer, std::move(script))) {}

  // "default" becomes part of the aliases the phases build, as in "com.qel.default.mcp-1c-db-pg",
  // and the tests compare those texts.
  phases::PhaseHandles handles() const { return {"default", probe, store}; }

  PhaseOutcome run(const AutodetectPhase& phase, RunInput input, Outcomes earlier = {}) {
    // The token is new for each run and the rig keeps no copy, so a test cannot cancel through it.
    // The ledger, store and recorded requests, however, are shared by all runs of one rig.
    PhaseContext context{std::make_shared<const RunInput>(std::move(input)), CancelToken(), std::move(earlier), ledger};
    return run_on(*timer, phase.run(std::move(context)));
  }

  // Members are initialised in the order declared, and the constructor passes `timer` to the
  // probe. It must stay above `probe`, or the probe would be built from a pointer that is not yet
  // initialised.
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SecretLedger> ledger = std::make_shared<SecretLedger>();
  std::shared_ptr<FakeProbe> probe;
};

inline PhaseOutcome finished(PhaseId id, Fields fields) { return PhaseOutcome{id, PhaseStatus::ok(), std::move(fields), {}}; }

// A migrated qel.db in a folder named after the test and the process.
class ClientDb {
 public:
  // The folder depends only on the test's name and the process id, so one test should hold one
  // `ClientDb` at a time: a second would delete the first one's folder. It must be created inside
  // a running test, because `current_test_info()` is null outside one.
  ClientDb() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = "qel_autodetect_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                       std::to_string(::getpid());
    // Parameterised tests have "/" in their names, which would otherwise turn the name into nested
    // folders.
    std::ranges::replace(leaf, '/', '_');
    dir_ = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection((dir_ / "qel.db").string()).value());
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(qel_exec_core::db::migrate(handle->connection.get()).has_value());
    // The raw pointer is taken before the handle is moved into `shared_`. It owns nothing and is
    // usable only while that shared handle keeps the connection open.
    raw_ = handle->connection.get();
    shared_ = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
  }
  ~ClientDb() {
    // The database handle is released before its files are deleted. A task that still holds a copy
    // of `shared()` keeps the connection open past this point, so tasks should end before this
    // object does.
    shared_.reset();
    std::filesystem::remove_all(dir_);
  }
  ClientDb(const ClientDb&) = delete;
  ClientDb& operator=(const ClientDb&) = delete;

  const std::shared_ptr<qel_exec_core::db::SharedDbHandle>& shared() const { return shared_; }

  // Only while no task holds the lock.
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message == nullptr ? "" : message);
    // SQLite allocates the message and leaves freeing it to the caller; freeing null does nothing.
    sqlite3_free(message);
  }
  // A failed load and a missing row both return nullopt, but only the failed load also marks the
  // test as failed.
  std::optional<qel_exec_core::db::profile::ProfileRow> profile() {
    auto row = qel_exec_core::db::profile::load_profile(raw_);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
  }
  // `extra` of the profile row; null without a row.
  Json extra() {
    const auto row = profile();
    return row ? row->extra : Json();
  }
  // Writes through the raw connection, so it is meant for setup while no task uses the database.
  // The defaults let a test give only the `extra` it cares about.
  void put_profile(const Json& extra, const std::string& tenant = "acme", const std::string& endpoint = "wss://svc",
                   const std::string& key_alias = "com.qel.default.api::key") {
    qel_platform::testing::FakeClock clock;
    const auto written = qel_exec_core::db::profile::upsert_profile(raw_, clock, {tenant, endpoint, key_alias, extra});
    EXPECT_TRUE(written.has_value());
  }

 private:
  std::filesystem::path dir_;
  sqlite3* raw_ = nullptr;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> shared_;
};

}  // namespace qel_exec_launcher::autodetect::testing
