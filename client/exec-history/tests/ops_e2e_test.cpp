// Operations-history rounds against the real technological-log server over a
// log of real grouped operations: the hours stored equal what the same
// server answers for them, through a catch-up, a server killed mid-round and
// a store held by another writer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ops_e2e_log.hpp"
#include "qel_base/time.hpp"
#include "qel_exec_history/ops_history/launcher_link.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_metrics_store/sketch.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_exec_history::testing {
namespace {

namespace asio = boost::asio;
namespace ops = ops_history;
namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;

constexpr unsigned kHours = 4;
const std::vector<std::string> kBases{"База0", "База1", "База2"};

// The server call or request before which the server process dies, and how
// many times it did.
struct Kill {
  std::string_view before;
  int nth = 0;  // of the calls of that name
  int done = 0;
};

// Kills the server process as a crash would, before the chosen call.
class KillingLink final : public ops::ServerLink {
 public:
  KillingLink(std::shared_ptr<ops::ServerLink> inner, std::shared_ptr<Kill> kill)
      : inner_(std::move(inner)), kill_(std::move(kill)) {}
  std::shared_ptr<ops::ServerLink> fresh(ops::nanoseconds limit) const override {
    return std::make_shared<KillingLink>(inner_->fresh(limit), kill_);
  }
  asio::awaitable<ops::CallOutcome> call_tool(std::string tool, ops::Json args, ops::Json profile,
                                              ops::nanoseconds limit) const override {
    co_await kill_when_due(tool);
    co_return co_await inner_->call_tool(std::move(tool), std::move(args), std::move(profile), limit);
  }
  asio::awaitable<std::variant<ops::Json, ops::CallFailure>> request(std::string method, ops::Json params,
                                                                     ops::Json profile) const override {
    co_await kill_when_due(method);
    co_return co_await inner_->request(std::move(method), std::move(params), std::move(profile));
  }
  asio::awaitable<std::optional<std::uint32_t>> running_pid() const override { co_return co_await inner_->running_pid(); }
  void evict() const override { inner_->evict(); }

 private:
  asio::awaitable<void> kill_when_due(std::string_view name) const {
    if (name != kill_->before || kill_->nth-- != 0) co_return;
    if (const auto pid = co_await inner_->running_pid()) {
      if (::kill(static_cast<pid_t>(*pid), SIGKILL) == 0) kill_->done += 1;
    }
  }

  std::shared_ptr<ops::ServerLink> inner_;
  std::shared_ptr<Kill> kill_;
};

// Holds the store's write lock from a second connection while it lives.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& store) {
    sqlite3_open(store.c_str(), &db_);
    locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~WriteLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  bool locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

// The store's clock: each look at the steady time moves it a second on, so a
// writer waiting out a busy store gives up at once instead of after seconds.
class SteppingClock final : public qel_platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{std::chrono::seconds(++steps_)};
  }

 private:
  mutable std::atomic<std::int64_t> steps_{0};
};

// Per infobase and hour: executions, their summed, least and greatest duration.
using HourKey = std::pair<std::string, std::int64_t>;
using HourFigures = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
using Hours = std::map<HourKey, HourFigures>;

void add(Hours& hours, const HourKey& key, std::int64_t count, std::int64_t sum, std::int64_t min, std::int64_t max) {
  auto [it, fresh] = hours.try_emplace(key, count, sum, min, max);
  if (fresh) return;
  auto& [c, s, lo, hi] = it->second;
  c += count;
  s += sum;
  lo = std::min(lo, min);
  hi = std::max(hi, max);
}

// Per infobase and hour: the duration sketch of its executions.
using Sketches = std::map<HourKey, qel_metrics_store::Sketch>;

// The hour's median and 95th percentile of duration.
std::map<HourKey, std::pair<double, double>> quantiles(const Sketches& sketches) {
  std::map<HourKey, std::pair<double, double>> out;
  for (const auto& [key, sketch] : sketches) out[key] = {sketch.quantile(0.5).value(), sketch.quantile(0.95).value()};
  return out;
}

class OpsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.root = dir_.path() / "logs";
    log_.first_hour_local = qel_base::time::days_from_civil({2026, 5, 13}) * 86'400;
    first_hour_ = qel_exec_core::parse_local_time("2026-05-13T00:00:00").value();

    auto l = launcher::new_launcher(std::make_shared<launcher::ToolRegistry>(),
                                    std::make_shared<qel_keyring::testing::NoSecrets>());
    l.spawner = [](launcher::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      plan.entry.program = qel_platform::testing::built_program("QEL_TECHLOG_BINARY");
      return launcher::launch(std::move(plan), std::move(timer));
    };
    l.background = true;
    auto link = std::make_shared<KillingLink>(std::make_shared<ops::LauncherLink>(std::move(l)), kill_);
    auto timer = std::make_shared<qel_exec_proto::SteadyTimer>();
    ops::JobSettings job;
    job.poll_interval = std::chrono::milliseconds(20);
    // A loaded build machine must not make the server's load guard pause the round.
    job.cpu_percent = job.disk_busy_percent = job.disk_queue = 1e9;
    ops::Json bases = ops::Json::array();
    for (const auto& name : kBases) bases.push_back({{"name", name}});
    ops::Json extra = {{"techlog_dir", log_.root.string()},
                       {"index_db_path", (dir_.path() / "index" / "techlog.duckdb").string()},
                       {"infobases", bases}};
    source_ = std::make_shared<ops::TechlogOpsSource>(ops::TechlogOpsSource::Parts{
        .link = link,
        .environment = [extra]() -> asio::awaitable<std::expected<ops::SourceEnvironment, ops::SourceError>> {
          co_return ops::SourceEnvironment{"e2e", extra};
        },
        .gate = {},
        .timer = timer,
        .job = job});
    ops::OpsHistoryConfig config;
    config.heavy_window = ops::Always{};
    config.call_pause = {};
    config.catch_up_hours = 24;
    config.write_retry_pause = std::chrono::milliseconds(1);
    config.write_retry_attempts = 2;
    runner_ = ops::OpsRunner::open(store_path(), {}, source_, config, "1.0.0", std::make_shared<SteppingClock>(), timer);
    ASSERT_TRUE(runner_);
    ASSERT_TRUE(runner_->store.meta_set("ops.history.bookmark", std::to_string(first_hour_)));
    ASSERT_TRUE(runner_->store.meta_set("ops.history.backfill_done", "1"));
  }
  void TearDown() override {
    if (source_) run(source_->release());
  }

  std::filesystem::path store_path() const { return dir_.path() / "metrics.sqlite"; }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    // The server's pipes keep the runtime busy while its process lives.
    io_.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
    return future.get();
  }

  // A round at `hours` hours after the first generated one.
  ops::RoundTotals round_at(double hours) {
    return run(ops::round(*runner_, first_hour_ + static_cast<std::int64_t>(hours * 3600)));
  }

  std::optional<std::int64_t> bookmark() { return runner_->store.meta_get_i64("ops.history.bookmark"); }

  Hours stored(unsigned hours) {
    Hours out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(runner_->store.connection(),
                       "SELECT k.infobase, h.ts, h.op_count, h.sum_us, h.min_us, h.max_us FROM ops_1h h "
                       "JOIN ops_keys k ON k.id = h.op_id WHERE h.ts >= ?1 AND h.ts < ?2",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, first_hour_);
    sqlite3_bind_int64(s, 2, first_hour_ + std::int64_t{hours} * 3600);
    while (sqlite3_step(s) == SQLITE_ROW) {
      add(out, {reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int64(s, 1)},
          sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4), sqlite3_column_int64(s, 5));
    }
    sqlite3_finalize(s);
    return out;
  }

  Sketches stored_sketches(unsigned hours) {
    Sketches out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(runner_->store.connection(),
                       "SELECT k.infobase, h.ts, h.sketch FROM ops_1h h JOIN ops_keys k ON k.id = h.op_id "
                       "WHERE h.ts >= ?1 AND h.ts < ?2",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, first_hour_);
    sqlite3_bind_int64(s, 2, first_hour_ + std::int64_t{hours} * 3600);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const std::span bytes(static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 2)),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
      auto sketch = qel_metrics_store::Sketch::decode(bytes);
      EXPECT_TRUE(sketch);
      if (sketch) out[{reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int64(s, 1)}].merge(*sketch);
    }
    sqlite3_finalize(s);
    return out;
  }

  // What `aggregate_by_operation` answers for each of the hours.
  Hours served(unsigned hours, Sketches* sketches = nullptr) {
    Hours out;
    for (unsigned i = 0; i < hours; ++i) {
      const std::int64_t hour = first_hour_ + std::int64_t{i} * 3600;
      auto answer = run(source_->aggregate(hour, hour + 3600, kBases));
      EXPECT_TRUE(answer) << "hour " << i;
      if (!answer) return out;
      for (const auto& base : (*answer)["infobases"]) {
        for (const auto& op : base["operations"]) {
          for (const auto& call : op["calls"]) {
            const auto us = call["duration_us"].get<std::int64_t>();
            const HourKey key{base["infobase"].get<std::string>(), hour};
            add(out, key, 1, us, us, us);
            if (sketches) (*sketches)[key].add(static_cast<std::uint64_t>(us));
          }
        }
      }
    }
    return out;
  }

  qel_platform::testing::TempDir dir_{"qel-ops-e2e-"};
  OpsLog log_;
  std::int64_t first_hour_ = 0;
  asio::io_context io_;
  std::shared_ptr<Kill> kill_ = std::make_shared<Kill>();
  std::shared_ptr<ops::TechlogOpsSource> source_;
  std::optional<ops::OpsRunner> runner_;
};

TEST_F(OpsEndToEnd, FirstRunThenCatchUpStoreWhatTheServerAnswers) {
  ASSERT_GT(log_.write_hours(0, 2), 0U);
  // Hours 0 and 1 are over; hour 2 holds only the tail of hour 1's operations.
  const auto first = round_at(2.25);
  EXPECT_EQ(first.hours, 2U);
  EXPECT_EQ(bookmark(), first_hour_ + 2 * 3600);
  const auto early = stored(2);
  EXPECT_EQ(early, served(2));

  ASSERT_GT(log_.write_hours(2, kHours - 2), 0U);
  const auto second = round_at(kHours + 1.25);
  EXPECT_EQ(second.hours, kHours - 1);
  EXPECT_EQ(bookmark(), first_hour_ + (kHours + 1) * 3600);
  const auto all = stored(kHours + 1);
  Sketches served_sketches;
  EXPECT_EQ(all, served(kHours + 1, &served_sketches));
  EXPECT_EQ(quantiles(stored_sketches(kHours + 1)), quantiles(served_sketches));
  // The day holds real grouped operations in every hour of every infobase.
  for (unsigned h = 0; h < kHours; ++h) {
    for (const auto& base : kBases) {
      const auto it = all.find({base, first_hour_ + std::int64_t{h} * 3600});
      ASSERT_NE(it, all.end()) << base << " hour " << h;
      EXPECT_GT(std::get<0>(it->second), 10) << base << " hour " << h;
    }
  }
  // The catch-up left the hours of the first round as they were.
  for (const auto& [key, figures] : early) EXPECT_EQ(all.at(key), figures);
}

// The server dies while the index job runs, or between two hours. The round
// in which it dies may stop early; the next one finishes the hours, and no
// hour is stored twice or lost.
class OpsEndToEndKilled : public OpsEndToEnd, public ::testing::WithParamInterface<Kill> {};

TEST_P(OpsEndToEndKilled, HistoryRecoversByTheNextRound) {
  ASSERT_GT(log_.write_hours(0, kHours), 0U);
  *kill_ = GetParam();
  const auto killed = round_at(kHours + 1.25);
  EXPECT_EQ(kill_->done, 1);
  const auto after = round_at(kHours + 1.25);
  EXPECT_EQ(killed.hours + after.hours, kHours + 1);
  EXPECT_EQ(bookmark(), first_hour_ + (kHours + 1) * 3600);
  EXPECT_EQ(stored(kHours + 1), served(kHours + 1));
}

INSTANTIATE_TEST_SUITE_P(Server, OpsEndToEndKilled,
                         ::testing::Values(Kill{"qel/job_status", 0}, Kill{"aggregate_by_operation", 2}),
                         [](const auto& info) { return info.index == 0 ? "DuringIndexJob" : "BetweenHours"; });

TEST_F(OpsEndToEnd, BusyStoreKeepsTheBookmarkUntilItIsFree) {
  ASSERT_GT(log_.write_hours(0, kHours), 0U);
  const auto before = bookmark();
  {
    WriteLock lock(store_path());
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(round_at(kHours + 1.25).hours, 0U);
    EXPECT_EQ(bookmark(), before);
  }
  EXPECT_EQ(round_at(kHours + 1.25).hours, kHours + 1);
  EXPECT_EQ(stored(kHours + 1), served(kHours + 1));
}

}  // namespace
}  // namespace qel_exec_history::testing
