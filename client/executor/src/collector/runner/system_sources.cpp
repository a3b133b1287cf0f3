/*
 * Connects the runner's source interfaces to the host sampler, process register, cluster poller
 * and database polling. The adapters append samples to the caller's list or return figures, and a
 * cluster or database poll without counts becomes an empty optional and not zeros. They keep state
 * from one call to the next, so one object has to serve successive ticks. The factories at the end
 * return them as interfaces only.
 */
#include "qel_executor/collector/runner/system_sources.hpp"

#include <fmt/format.h>

#include "qel_exec_history/collector/db/tick.hpp"
#include "qel_executor/collector/host/host.hpp"
#include "qel_executor/collector/server_facts/server_facts.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

constexpr double kMiB = 1'048'576.0;

class SystemHost final : public HostSource {
 public:
  explicit SystemHost(std::shared_ptr<const qel_platform::Clock> clock)
      : sampler_(std::move(clock), qel_platform::perf::system_perf_counters()) {}
  void sample(SampleList& out) override { sampler_.collect(out); }
  void rediscover() override { sampler_.rediscover(); }
  void daily_facts(qel_metrics_store::MetricsStore* store, bool& busy, rac::RacPoller* poller, std::uint64_t& due_ms,
                   const std::function<std::uint64_t()>& elapsed_ms, std::int64_t now, std::uint64_t period_ms) override {
    // The facts step dereferences the store, so without one the call goes to the base class
    // version.
    if (store == nullptr) return HostSource::daily_facts(store, busy, poller, due_ms, elapsed_ms, now, period_ms);
    const auto local = server_facts::local_facts(sampler_.system());
    server_facts::facts_step({*store, busy, poller, deferred_, local, sampler_.disks()}, due_ms, elapsed_ms, now,
                             period_ms);
  }
  std::optional<std::uint32_t> processors() const override {
    const auto n = sampler_.system().processors().size();
    // No processors, or more than 32 bits can hold, means unknown; run() then keeps the watch it
    // built without a core count.
    if (n == 0 || n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }

 private:
  host::HostSampler sampler_;
  // Kept in the object and not in the call, because each facts step is given the same one.
  server_facts::DeferredPlatform deferred_;
};

class SystemProcesses final : public ProcessSource {
 public:
  explicit SystemProcesses(std::shared_ptr<const qel_platform::Clock> clock) : register_(std::move(clock)) {}
  std::size_t discover() override { return register_.discover(); }
  void sample(SampleList& out) override {
    // Refreshed first, so both the figures and the check for vanished processes use the current
    // table.
    register_.refresh();
    const auto& table = register_.table().processes();
    auto& watched = register_.watched();
    // One pass does two jobs: entries whose pid has left the table are removed, the others are
    // sampled. The predicate may append samples because it runs once per entry.
    std::erase_if(watched, [&](const WatchedProcess& p) {
      const auto it = table.find(p.pid);
      if (it == table.end()) return true;
      out.emplace_back(fmt::format("proc.{}.{}.cpu", p.kind, p.pid), static_cast<double>(it->second.cpu_usage));
      // Memory is reported in MiB: kind abc with pid 4120 and 268435456 bytes gives
      // proc.abc.4120.mem with the value 256.
      out.emplace_back(fmt::format("proc.{}.{}.mem", p.kind, p.pid),
                       static_cast<double>(it->second.memory_bytes) / kMiB);
      return false;
    });
  }
  std::size_t count() const override { return register_.watched().size(); }

 private:
  host::ProcessRegister register_;
};

class RacCluster final : public ClusterSource {
 public:
  RacCluster(const profile::ClusterPollConfig& config, std::chrono::nanoseconds time_limit, rac::PollObserver gate,
             std::shared_ptr<const qel_platform::Clock> clock)
      : poller_(config, time_limit, std::move(gate), std::move(clock)) {}
  std::optional<ClusterCounts> poll() override {
    auto counts = poller_.poll();
    if (!counts) return std::nullopt;
    return ClusterCounts{counts->sessions, counts->connections, counts->licenses, counts->sessions_by_infobase};
  }
  bool polls_without_login() const override { return poller_.login_mode() == rac::ClusterLoginMode::WithoutLogin; }
  // The adapter keeps ownership, so the pointer is valid only as long as this object.
  rac::RacPoller* poller() override { return &poller_; }

 private:
  rac::RacPoller poller_;
};

namespace db = qel_exec_history::collector::db;

class DbActivity final : public DbSource {
 public:
  DbActivity(db::DbConnectSettings settings, db::BaseLabels labels, std::shared_ptr<const qel_platform::Clock> clock)
      : state_(db::DbPollState::with(db::boxed_connector(std::move(settings)), std::move(clock))),
        labels_(std::move(labels)) {
    // Copied, not moved, since tick() still labels its own points with labels_.
    query_stats_.labels = labels_;
    file_stats_.labels = labels_;
  }
  std::optional<DbTickFigures> tick(std::uint64_t now_ms, SampleList& out) override {
    const auto counts = db::db_tick(state_, now_ms);
    // Without counts nothing is appended to the list, so the caller gets neither points nor
    // figures.
    if (!counts) return std::nullopt;
    for (auto& point : counts->to_points(labels_)) out.push_back(std::move(point));
    DbTickFigures figures{counts->blocked, std::nullopt};
    // Read only when wait data exists; otherwise the field stays empty, which keeps "unknown"
    // apart from a wait of 0 ms.
    if (counts->waits) figures.lock_wait_ms = counts->waits->ms[static_cast<std::size_t>(db::WaitCategory::lock)];
    return figures;
  }
  DbStatistics statistics(std::int64_t now, std::uint64_t now_ms, bool sizes_due, SampleList& out) override {
    // Starts with sizes_written false and takes the real value from the file step, so the caller
    // can tell sizes that were due from sizes that were written.
    DbStatistics stats{db::query_stats_tick(state_, query_stats_, now, now_ms), false};
    auto files = db::file_stats_tick(state_, file_stats_, now_ms, sizes_due);
    for (auto& point : files.points) out.push_back(std::move(point));
    stats.sizes_written = files.sizes_written;
    return stats;
  }

 private:
  // One polling state serves the activity, query and file steps alike, while the two states below
  // belong to one step each.
  db::DbPollState state_;
  db::BaseLabels labels_;
  db::QueryStatsState query_stats_;
  db::FileStatsState file_stats_;
};

}  // namespace

std::unique_ptr<DbSource> db_activity(const profile::DbPollConfig& config, const profile::DbBaseLabels& labels,
                                      std::shared_ptr<const qel_platform::Clock> clock) {
  db::DbConnectSettings settings;
  settings.host = config.host;
  settings.database = config.database;
  settings.user = config.user;
  settings.password = config.password;
  settings.port = config.port;
  settings.timeout = config.statement_timeout;
  // Any kind other than Mssql is treated as PostgreSQL, so a new kind needs its own case here.
  settings.kind = config.kind == profile::DbmsKind::Mssql ? db::DbKind::SqlServer : db::DbKind::PostgreSql;
  settings.trust_server_certificate = config.trust_server_certificate;
  // The labels are copied through iterators because the source is const and stays with the caller.
  db::BaseLabels base{{labels.labels.begin(), labels.labels.end()}, labels.mssql};
  return std::make_unique<DbActivity>(std::move(settings), std::move(base), std::move(clock));
}

std::unique_ptr<HostSource> system_host(std::shared_ptr<const qel_platform::Clock> clock) {
  return std::make_unique<SystemHost>(std::move(clock));
}

std::unique_ptr<ProcessSource> system_processes(std::shared_ptr<const qel_platform::Clock> clock) {
  return std::make_unique<SystemProcesses>(std::move(clock));
}

std::unique_ptr<ClusterSource> rac_cluster(const profile::ClusterPollConfig& config, std::chrono::nanoseconds time_limit,
                                           rac::PollObserver gate, std::shared_ptr<const qel_platform::Clock> clock) {
  return std::make_unique<RacCluster>(config, time_limit, std::move(gate), std::move(clock));
}

}  // namespace qel_executor::collector::runner
