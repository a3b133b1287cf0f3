// The report and metrics commands over a client database and a metrics store
// in a folder of their own, on a fake clock; store work runs inline under a
// mutex as the executor runs it on its pool.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_reports/commands.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_exec_reports::testing {

using qel_base::json::Value;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcOutcome;

// 2026-01-01T00:00:00Z
inline constexpr std::int64_t kNow = 1767225600;

// Member order matters here: `dir` is declared first and so destroyed last, after `store` and `db`
// have let go of the files inside it. Commands built from `deps()` point back into the rig, so a
// test keeps the rig alive for as long as it uses them.
class Rig {
 public:
  // Setup failures throw, so a test never runs on a half-open rig. With `with_store` false,
  // `store` stays empty and `deps()` leaves its store executor unset.
  explicit Rig(bool with_store = true, std::optional<std::int32_t> day_offset = std::nullopt) {
    clock->set(std::chrono::system_clock::time_point{std::chrono::seconds{kNow}});
    auto handle = qel_exec_core::db::open_migrated((dir.path() / "qel.db").string());
    if (!handle) throw std::runtime_error(handle.error());
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    if (with_store) {
      auto opened = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", config(day_offset), clock);
      if (!opened) throw std::runtime_error(qel_metrics_store::to_string(opened.error()));
      store.emplace(std::move(*opened));
    }
  }

  static qel_metrics_store::StoreConfig config(std::optional<std::int32_t> day_offset) {
    qel_metrics_store::StoreConfig out;
    out.utc_offset_s = day_offset;
    return out;
  }

  // Each call shares the same database, clock and random source through shared pointers, so
  // command sets made from one rig see each other's writes.
  CommandDeps deps() {
    CommandDeps out{db, {}, clock, random, {}, reports::build::LocalFacts{"", "local", {}}};
    if (store) {
      // Captures `this`, so the executor must not outlive the rig. The body has no `co_await`, so
      // the lock is never held across a suspension; `mutex` is not recursive, so `work` must not
      // call back into this executor.
      out.store = [this](StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
        std::lock_guard lock(mutex);
        work(*store);
        co_return std::expected<void, std::string>{};
      };
    }
    return out;
  }

  void set_profile(const Value& extra) {
    with_db([&](sqlite3* connection) {
      auto row = qel_exec_core::db::profile::upsert_profile(connection, *clock, {"tenant", "wss://x", "alias", extra});
      if (!row) throw std::runtime_error(qel_exec_core::db::to_string(row.error()));
    });
  }

  // Runs `work` on the client database under its lock.
  template <class F>
  void with_db(F work) {
    // The handle and the work are passed as parameters, which live in the coroutine frame, instead
    // of being captured by the lambda object. An `ASSERT_*` inside `work` leaves only `work`, and
    // the test goes on after `with_db`.
    run([](std::shared_ptr<qel_exec_core::db::SharedDbHandle> shared, F f) -> boost::asio::awaitable<bool> {
      auto locking = shared->lock();
      auto guard = co_await std::move(locking);
      f(guard.connection());
      co_return true;
    }(db, std::move(work)));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qel_exec_proto::testing::run_to_end(io, std::move(task));
  }

  // The outcome of the type's handler among `entries`.
  IpcOutcome send(const Entries& entries, const std::string& type, Value payload) {
    // The first entry with an equal name answers. The ids and time are constants, so requests
    // differ only in type and payload.
    for (const auto& [name, handler] : entries) {
      if (name != type) continue;
      Envelope request;
      request.msg_id = qel_base::Uuid::parse("11111111-0000-4000-8000-000000000000").value();
      request.type = type;
      request.trace_id = qel_base::Uuid::parse("22222222-0000-4000-8000-000000000000").value();
      request.ts = "2026-01-01T00:00:00Z";
      request.payload = std::move(payload);
      return run(handler->handle(request));
    }
    throw std::runtime_error("no handler for " + type);
  }

  qel_platform::testing::TempDir dir;
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<qel_platform::testing::FakeRandom> random = std::make_shared<qel_platform::testing::FakeRandom>(7);
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::optional<qel_metrics_store::MetricsStore> store;
  std::mutex mutex;
  boost::asio::io_context io;
};

// Returns a reference into `outcome`. When the argument is a temporary from `send`, copy the value
// within the same statement. A failure is rethrown with its own text, so the test log shows why
// the command refused.
inline const Value& payload_of(const IpcOutcome& outcome) {
  const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value);
  if (reply == nullptr) {
    const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
    throw std::runtime_error(failure ? failure->error.text() : "no reply");
  }
  return reply->envelope.payload;
}

// The reverse of `payload_of`: a reply is the unexpected case and throws. The reference has the
// same lifetime limit.
inline const qel_exec_proto::IpcError& error_of(const IpcOutcome& outcome) {
  const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
  if (failure == nullptr) throw std::runtime_error("the command answered");
  return failure->error;
}

}  // namespace qel_exec_reports::testing
