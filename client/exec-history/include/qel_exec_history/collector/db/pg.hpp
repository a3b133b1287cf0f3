// The PostgreSQL side of the DBMS poller: a read-only, time-limited session
// that counts the server's active client sessions by wait and by database.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_exec_history/collector/db/poller.hpp"

namespace qel_exec_history::collector::db::pg {

// The activity statement, sent without parameters.
extern const std::string_view kActivityStatement;

struct ActivityRow {
  double sessions = 0;
  double wait_ms = 0;
  double blocked = 0;
  WaitCategory category = WaitCategory::other;
  std::string database;
};

// One row as the server sent it, NULL as absent; none when `n` or `ms` do
// not read as numbers.
std::optional<ActivityRow> decode_row(std::optional<std::string_view> wait_event_type,
                                      std::optional<std::string_view> datname, std::string_view n, std::string_view ms);
DbPollOutput reduce_activity(std::span<const ActivityRow> rows);

// The keywords and values handed to libpq, in order.
struct ConnectParams {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::string* find(std::string_view keyword) const;
};
ConnectParams connect_params(const DbConnectSettings& settings);

// One session of the PostgreSQL client, closed when the poller goes.
class PgPoller final : public DbPoller {
 public:
  struct Client;
  PgPoller(std::unique_ptr<Client> client, std::chrono::nanoseconds timeout, std::shared_ptr<DbRuntime> runtime);
  ~PgPoller() override;

  DbResult<DbPollOutput> poll_activity() override;
  DbResult<QueryStatsSnapshot> snapshot_query_stats() override { return QueryStatsSnapshot{}; }
  DbResult<std::vector<QueryTextRow>> read_query_texts(const std::vector<std::string>&) override {
    return std::vector<QueryTextRow>{};
  }
  DbResult<FileStatsSnapshot> snapshot_file_stats() override { return FileStatsSnapshot{}; }

  // Sends a statement the way the poll does and reads all its rows; the
  // benchmark's reference round trip.
  DbResult<std::size_t> round_trip(std::string_view statement);

 private:
  std::unique_ptr<Client> client_;
  std::chrono::nanoseconds timeout_;
  std::shared_ptr<DbRuntime> runtime_;
};

class PgConnector final : public DbConnector {
 public:
  explicit PgConnector(DbConnectSettings settings) : settings_(std::move(settings)) {}
  DbResult<std::unique_ptr<DbPoller>> connect() override;
  const DbConnectSettings& settings() const { return settings_; }

 private:
  DbConnectSettings settings_;
};

}  // namespace qel_exec_history::collector::db::pg
