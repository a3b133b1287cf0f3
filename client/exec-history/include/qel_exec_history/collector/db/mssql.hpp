// The SQL Server side of the DBMS poller: an encrypted TDS session, the
// activity batch and the statistics statements, and the typed column reads
// that tell a value of another type from a NULL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_exec_history/collector/db/poller.hpp"

namespace qel_exec_history::collector::db::mssql {

// One cell as the client reports it: its SQL type and its value, or NULL.
struct Cell {
  enum class Type : std::uint8_t { Text, TinyInt, SmallInt, Int, BigInt, Other };
  Type type = Type::Other;
  bool null = true;
  std::string text;
  std::int64_t number = 0;
  // The client's name of the type, for the report of a mismatch.
  std::string type_name;

  static Cell null_of(Type type) { return Cell{type, true, {}, 0, {}}; }
  static Cell of_text(std::string value) { return Cell{Type::Text, false, std::move(value), 0, {}}; }
  static Cell of_int(Type type, std::int64_t value) { return Cell{type, false, {}, value, {}}; }
  static Cell other(std::string type_name) { return Cell{Type::Other, false, {}, 0, std::move(type_name)}; }
};
using Row = std::vector<Cell>;
using ResultSet = std::vector<Row>;

// One TDS connection: sends a batch and collects every result set, within
// the session's time limit.
class TdsSession {
 public:
  virtual ~TdsSession() = default;
  virtual DbResult<std::vector<ResultSet>> run_batch(std::string_view batch) = 0;
};

std::optional<std::string> column_text(const Row& row, std::size_t index, std::string_view name);
std::optional<std::int16_t> column_i16(const Row& row, std::size_t index, std::string_view name);
std::optional<std::int32_t> column_i32(const Row& row, std::size_t index, std::string_view name);
std::optional<std::int64_t> column_i64(const Row& row, std::size_t index, std::string_view name);

// None: the wait type is ignored and counts nowhere.
std::optional<WaitCategory> classify_wait_type(const std::optional<std::string>& wait_type);

extern const std::string_view kActivityBatch;
extern const std::string_view kQueryStatsStatement;
extern const std::string_view kFileStatsStatement;

// The text statement for the hashes of the form 0x + 16 hexadecimal digits;
// none when no hash has that form.
std::optional<std::string> query_texts_statement(const std::vector<std::string>& hashes);

DbPollOutput reduce_activity(const std::vector<ResultSet>& sets);
std::vector<QueryStatsRow> read_query_stats_rows(const ResultSet& rows);
std::vector<QueryTextRow> read_query_text_rows(const ResultSet& rows);
std::vector<FileStatsRow> read_file_stats_rows(const ResultSet& rows);

class MssqlPoller final : public DbPoller {
 public:
  MssqlPoller(std::unique_ptr<TdsSession> session, std::chrono::nanoseconds timeout, std::shared_ptr<DbRuntime> runtime)
      : session_(std::move(session)), timeout_(timeout), runtime_(std::move(runtime)) {}

  DbResult<DbPollOutput> poll_activity() override;
  DbResult<QueryStatsSnapshot> snapshot_query_stats() override;
  DbResult<std::vector<QueryTextRow>> read_query_texts(const std::vector<std::string>& hashes) override;
  DbResult<FileStatsSnapshot> snapshot_file_stats() override;

  // The rows of the statement's first result set.
  DbResult<ResultSet> run_stats_query(std::string_view statement);

 private:
  std::unique_ptr<TdsSession> session_;
  std::chrono::nanoseconds timeout_;
  std::shared_ptr<DbRuntime> runtime_;
};

// What the TDS client is told for one connect.
struct ClientConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool integrated_auth = false;
  // Empty: the certificate is accepted unchecked, as the user chose.
  std::string ca_file;
  std::chrono::nanoseconds timeout{};
};

// Fails at once for a SQL login without a password and for a host name
// that is not a plain name or address.
DbResult<ClientConfig> client_config(const DbConnectSettings& settings);
// The FreeTDS configuration section of one connect: encryption required,
// and the certificate checked against `ca_file` unless it is empty.
std::string freetds_section(std::string_view name, const ClientConfig& config);

class MssqlConnector final : public DbConnector {
 public:
  explicit MssqlConnector(DbConnectSettings settings) : settings_(std::move(settings)) {}
  DbResult<std::unique_ptr<DbPoller>> connect() override;
  const DbConnectSettings& settings() const { return settings_; }

 private:
  DbConnectSettings settings_;
};

// Opens a TDS session with FreeTDS.
DbResult<std::unique_ptr<TdsSession>> open_freetds(const ClientConfig& config);

}  // namespace qel_exec_history::collector::db::mssql
