// Point-in-time pictures of the infobases' DBMS through "1c-db-mssql" and
// "1c-db-pg": activity moments every five minutes and on the samplers'
// alarms, and the daily SQL Server settings for the facts record.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_executor/collector/disk_guard/unbounded.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_executor::collector::db_snapshot {

using Json = nlohmann::json;
using qel_exec_core::db::DbmsKind;

// Sent by the samplers when sessions stay blocked or lock waits grow.
struct Blocked {
  double sessions = 0;
};
struct LockWait {
  double ms = 0;
};
using DbSnapshotRequest = std::variant<Blocked, LockWait>;
using RequestChannel = Unbounded<DbSnapshotRequest>;

// "Blocked { sessions: 3.0 }"; a trigger: "None" or "Some(…)".
std::string debug_text(const DbSnapshotRequest& request);
std::string trigger_text(const std::optional<DbSnapshotRequest>& trigger);

struct DbSnapshotConfig {
  std::chrono::seconds initial_delay{120};
  std::chrono::seconds interval{300};
  std::chrono::seconds event_cooldown{120};
  std::chrono::seconds tool_timeout{60};
  std::chrono::seconds settings_period{86400};
  std::chrono::seconds batch_period{30};
  std::chrono::seconds measure_batch_period{10};
  bool enabled = true;
};

struct NotConfigured {
  std::string text;
};
struct Failed {
  std::string text;
};
using DbSnapshotError = std::variant<NotConfigured, Failed>;

// "СУБД не настроена: …" or "снимок СУБД не получен: …", masked.
std::string display_error(const DbSnapshotError& error);

// One text in, its masked form out.
using TextMask = std::function<std::string(std::string_view)>;

struct ActivityAnswers {
  Json first;                  // "active_sessions" or "activity_snapshot"
  std::optional<Json> second;  // "blocking_sessions"; none on PostgreSQL
  DbmsKind kind = DbmsKind::Mssql;
  // The call's mask, as the launcher's for the server; empty when unknown.
  TextMask mask = {};
};

// A server's text as the collector stores it: `mask` applied (empty: the
// secrets the program holds and the free-text secret patterns), and the
// password a statement sets (`PASSWORD '…'`) hidden.
std::string stored_text(const TextMask& mask, std::string_view text);

// The mask of the launcher for a call of the DBMS server under `profile`:
// the secrets the server is handed, "login:secret" of its logins, the
// secrets the program holds and the free-text secret patterns.
TextMask call_mask(const qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher& launcher, DbmsKind kind,
                   const Json& profile);

// One moment from the answers; ts is now, no infobase.
qel_metrics_store::Moment activity_moment(const ActivityAnswers& answers, const std::optional<DbSnapshotRequest>& trigger,
                                          std::int64_t now);

struct NotSqlServer {};
using SettingsAnswer = std::variant<Json, NotSqlServer, DbSnapshotError>;

class DbSnapshotSource {
 public:
  virtual ~DbSnapshotSource() = default;
  virtual boost::asio::awaitable<std::expected<ActivityAnswers, DbSnapshotError>> activity_snapshot() = 0;
  // The "server_settings" answer, already checked by the sink's schema.
  virtual boost::asio::awaitable<SettingsAnswer> server_settings() = 0;
};

// Where the daily settings go: the facts record of the metrics store.
class SettingsSink {
 public:
  virtual ~SettingsSink() = default;
  // None when the answer fits; else the reader's description of the mismatch.
  virtual std::optional<std::string> check(const Json& answer) const = 0;
  struct Merged {
    bool stored = false;       // false: no facts record yet
    std::uint64_t noted = 0;  // change moments written
  };
  virtual std::expected<Merged, std::string> merge(qel_metrics_store::MetricsStore& store, const Json& answer,
                                                   std::int64_t now) = 0;
};

struct DbTarget {
  DbmsKind kind = DbmsKind::Mssql;
  Json profile;
};

// The target from the profile at every call, or the Russian reason.
boost::asio::awaitable<std::expected<DbTarget, std::string>> read_db_target(qel_exec_core::db::SharedDbHandle& db);

// One tool call of the DBMS server; the answer is taken unchecked.
boost::asio::awaitable<std::expected<Json, std::string>> call_db_tool(
    const qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher& launcher, DbmsKind kind, std::string tool,
    Json arguments, Json profile, std::chrono::seconds limit);

class McpDbSource final : public DbSnapshotSource {
 public:
  McpDbSource(qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher,
              std::shared_ptr<qel_exec_core::db::SharedDbHandle> db, std::shared_ptr<const SettingsSink> schema,
              std::chrono::seconds limit)
      : launcher_(std::move(launcher)), db_(std::move(db)), schema_(std::move(schema)), limit_(limit) {}
  boost::asio::awaitable<std::expected<ActivityAnswers, DbSnapshotError>> activity_snapshot() override;
  boost::asio::awaitable<SettingsAnswer> server_settings() override;

 private:
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher_;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db_;
  std::shared_ptr<const SettingsSink> schema_;
  std::chrono::seconds limit_;
};

struct DbSnapshotContext {
  std::optional<qel_metrics_store::MetricsStore> store;
  std::filesystem::path store_path;
  qel_metrics_store::StoreConfig store_config;
  bool is_service = false;
  std::string version;
  std::chrono::seconds interval{300};
  std::chrono::seconds batch_period{30};
  std::chrono::seconds measure_batch_period{10};
  std::shared_ptr<DbSnapshotSource> source;
  std::shared_ptr<SettingsSink> settings;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::shared_ptr<const qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  qel_metrics_store::busy::BusyRetry busy_retry;
  bool not_configured_noted = false;
  bool failing = false;
};

bool client_should_skip(DbSnapshotContext& context, std::int64_t now);
boost::asio::awaitable<void> take_activity_snapshot(DbSnapshotContext& context, std::optional<DbSnapshotRequest> trigger,
                                                    std::int64_t now);
// The wait until the next settings attempt.
boost::asio::awaitable<std::chrono::seconds> settings_snapshot(DbSnapshotContext& context, std::chrono::seconds period,
                                                               std::int64_t now);
void note_restored(DbSnapshotContext& context);
void note_failure(DbSnapshotContext& context, const DbSnapshotError& error);

boost::asio::awaitable<void> run(DbSnapshotContext context, DbSnapshotConfig config,
                                 std::shared_ptr<RequestChannel> requests);

// Not started when disabled; the context's interval and periods are taken
// from the configuration.
bool spawn(boost::asio::any_io_executor executor, DbSnapshotContext context, DbSnapshotConfig config,
           std::shared_ptr<RequestChannel> requests);

}  // namespace qel_executor::collector::db_snapshot
