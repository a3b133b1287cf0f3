// One live DBMS connection behind one interface, the settings it is made
// from, and the failures its calls return.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_history/collector/db/runtime.hpp"
#include "qel_exec_history/collector/db_groups.hpp"

namespace qel_exec_history::collector::db {

enum class DbKind : std::uint8_t { PostgreSql = 0, SqlServer = 1 };

struct DbConnectSettings {
  std::string host;
  std::string database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::uint16_t port = 0;
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  DbKind kind = DbKind::PostgreSql;
  bool trust_server_certificate = false;
  std::shared_ptr<DbRuntime> runtime;
};

// Seconds × 1000 plus the sub-second part, saturating.
std::uint64_t timeout_ms(std::chrono::nanoseconds timeout);

class DbError {
 public:
  enum class Kind : std::uint8_t { Connect, Query, Timeout, Runtime };

  static DbError connect(std::string text) { return DbError(Kind::Connect, std::move(text), 0); }
  static DbError query(std::string text) { return DbError(Kind::Query, std::move(text), 0); }
  static DbError timeout(std::uint64_t ms) { return DbError(Kind::Timeout, {}, ms); }
  static DbError runtime(std::string text) { return DbError(Kind::Runtime, std::move(text), 0); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::uint64_t ms() const { return ms_; }
  std::string display() const;
  friend bool operator==(const DbError&, const DbError&) = default;

 private:
  DbError(Kind kind, std::string text, std::uint64_t ms) : kind_(kind), text_(std::move(text)), ms_(ms) {}
  Kind kind_;
  std::string text_;
  std::uint64_t ms_;
};

// The display text with known infrastructure values masked, as logs carry it.
std::string logged_text(const DbError& error);

template <class T>
using DbResult = std::expected<T, DbError>;

enum class WaitCategory : std::uint8_t { lock = 0, io = 1, cpu = 2, other = 3 };
inline constexpr std::array<WaitCategory, 4> kWaitCategories = {WaitCategory::lock, WaitCategory::io, WaitCategory::cpu,
                                                                 WaitCategory::other};
std::string_view category_name(WaitCategory category);

struct CategoryGroup {
  double sessions = 0;
  double wait_ms = 0;
  double blocked = 0;
  WaitCategory category = WaitCategory::other;
  friend bool operator==(const CategoryGroup&, const CategoryGroup&) = default;
};

struct WaitTotals {
  std::array<double, 4> count{};
  std::array<double, 4> ms{};
  friend bool operator==(const WaitTotals&, const WaitTotals&) = default;
};

struct DbPollOutput {
  std::optional<WaitTotals> cumulative_waits;
  std::vector<CategoryGroup> by_category;
  std::vector<DbBaseGroup> by_database;
};

// Adds one record to its category's group, appending the group the first
// time the category is met.
void add_to_category(std::vector<CategoryGroup>& groups, const CategoryGroup& record);
// Adds to the group of exactly this name, appending it the first time.
void add_to_database(std::vector<DbBaseGroup>& groups, std::string_view name, double sessions, double blocked);

struct QueryStatsRow {
  std::string query_hash;
  std::optional<std::string> db_name;
  std::int64_t execution_count = 0;
  std::int64_t total_worker_time = 0;
  std::int64_t total_elapsed_time = 0;
  std::int64_t total_logical_reads = 0;
  friend bool operator==(const QueryStatsRow&, const QueryStatsRow&) = default;
};

struct QueryTextRow {
  std::string query_hash;
  std::string query_text;
  friend bool operator==(const QueryTextRow&, const QueryTextRow&) = default;
};

struct FileStatsRow {
  std::string db_name;
  std::int32_t file_id = 0;
  std::int64_t num_of_bytes_read = 0;
  std::int64_t num_of_bytes_written = 0;
  std::int64_t size_on_disk_bytes = 0;
  friend bool operator==(const FileStatsRow&, const FileStatsRow&) = default;
};

// No list: the DBMS keeps no such statistics.
using QueryStatsSnapshot = std::optional<std::vector<QueryStatsRow>>;
using FileStatsSnapshot = std::optional<std::vector<FileStatsRow>>;

// Dropping the object closes its connection.
class DbPoller {
 public:
  virtual ~DbPoller() = default;
  virtual DbResult<DbPollOutput> poll_activity() = 0;
  virtual DbResult<QueryStatsSnapshot> snapshot_query_stats() = 0;
  virtual DbResult<std::vector<QueryTextRow>> read_query_texts(const std::vector<std::string>& hashes) = 0;
  virtual DbResult<FileStatsSnapshot> snapshot_file_stats() = 0;
};

class DbConnector {
 public:
  virtual ~DbConnector() = default;
  virtual DbResult<std::unique_ptr<DbPoller>> connect() = 0;
};

// SQL Server for `SqlServer`, PostgreSQL otherwise; the runtime is left for
// the first connect to build.
std::unique_ptr<DbConnector> boxed_connector(DbConnectSettings settings);

}  // namespace qel_exec_history::collector::db
