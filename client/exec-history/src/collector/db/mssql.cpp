/*
 * Turns SQL Server's management views into activity groups, wait totals, query counters, query
 * texts and file counters. Each MssqlPoller method sends one batch through the session, hands the
 * result sets to a free reader function and passes a session error on unchanged. The readers find
 * columns by position, so a change to a select list must be matched by the indexes in its reader.
 * Cells pass through typed_cell, which makes a value of the wrong type absent instead of failing
 * the row. The set of column names already reported there is shared by the whole process and
 * guarded by a mutex.
 */
#include "qel_exec_history/collector/db/mssql.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::db::mssql {

// Two statements give two result sets, and reduce_activity relies on their order: running requests
// first, server-wide wait counters second. The poller's own session is left out so that it does
// not count itself as load.
const std::string_view kActivityBatch =
    "SELECT r.status, r.wait_type, r.wait_time, r.blocking_session_id, DB_NAME(r.database_id) AS db_name\n"
    "FROM sys.dm_exec_requests r\n"
    "JOIN sys.dm_exec_sessions s ON s.session_id = r.session_id\n"
    "WHERE s.is_user_process = 1 AND r.session_id <> @@SPID;\n"
    "SELECT wait_type, waiting_tasks_count, wait_time_ms\n"
    "FROM sys.dm_os_wait_stats\n"
    "WHERE waiting_tasks_count > 0;";

// The 200 limit is applied in the inner query, so plan attributes are looked up for at most 200
// plans. OUTER APPLY keeps a plan that has no dbid attribute, with a NULL db_name. Conversion
// style 1 gives the hash as 0x and 16 hex digits, the form is_query_hash demands later. Several
// cached plans may share one hash, so hashes can repeat.
const std::string_view kQueryStatsStatement =
    "SELECT q.query_hash, q.execution_count, q.total_worker_time,\n"
    "       q.total_elapsed_time, q.total_logical_reads,\n"
    "       DB_NAME(CONVERT(int, pa.value)) AS db_name\n"
    "FROM (SELECT TOP 200 CONVERT(varchar(18), query_hash, 1) AS query_hash, plan_handle,\n"
    "             execution_count, total_worker_time, total_elapsed_time, total_logical_reads\n"
    "      FROM sys.dm_exec_query_stats\n"
    "      ORDER BY total_worker_time DESC) q\n"
    "OUTER APPLY (SELECT value FROM sys.dm_exec_plan_attributes(q.plan_handle)\n"
    "             WHERE attribute = 'dbid') pa;";

// The two NULL arguments ask for every database and every file. The cast matters because
// column_i32 takes a non-NULL value only from an int column; a smallint would be reported and read
// as absent.
const std::string_view kFileStatsStatement =
    "SELECT DB_NAME(database_id) AS db_name, CAST(file_id AS int) AS file_id,\n"
    "       num_of_bytes_read, num_of_bytes_written, size_on_disk_bytes\n"
    "FROM sys.dm_io_virtual_file_stats(NULL, NULL);";

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector::db";
// Counted in decoded characters, not bytes.
constexpr std::size_t kTextLimit = 500;

// The offsets count bytes of two-byte characters and start at 0, while SUBSTRING counts characters
// from 1. Offsets 20 and 58 give start_pos 20 / 2 + 1 = 11 and text_len (58 - 20) / 2 + 1 = 20. An
// end of -1 means the statement runs to the end of its batch; the large number takes its place and
// SUBSTRING stops where the text does.
constexpr std::string_view kTextsPrefix =
    "SELECT q.query_hash,\n"
    "       LEFT(SUBSTRING(st.text, q.start_pos, q.text_len), 500) AS query_text\n"
    "FROM (SELECT TOP 200\n"
    "             CONVERT(varchar(18), query_hash, 1) AS query_hash,\n"
    "             sql_handle,\n"
    "             (statement_start_offset / 2) + 1 AS start_pos,\n"
    "             ((CASE statement_end_offset\n"
    "                    WHEN -1 THEN 1000000\n"
    "                    ELSE statement_end_offset END\n"
    "               - statement_start_offset) / 2) + 1 AS text_len\n"
    "      FROM sys.dm_exec_query_stats\n"
    "      WHERE CONVERT(varchar(18), query_hash, 1) IN (";
// The hash filter and the ordering are both in the inner query, so the 200 rows are chosen among
// the asked hashes, costliest first. CROSS APPLY drops a plan for which no text comes back.
constexpr std::string_view kTextsSuffix =
    ")\n"
    "      ORDER BY total_worker_time DESC) q\n"
    "CROSS APPLY sys.dm_exec_sql_text(q.sql_handle) st;";

// Tested before kIgnoredPrefixes. The four PREEMPTIVE_OS_ names here also match the shorter
// PREEMPTIVE_OS_ entry there and would be dropped if the order were swapped.
constexpr std::array<std::string_view, 11> kIoPrefixes = {
    "PAGEIOLATCH_", "IO_COMPLETION", "ASYNC_IO_COMPLETION", "WRITELOG", "LOGBUFFER", "BACKUPIO", "IO_QUEUE_LIMIT",
    "PREEMPTIVE_OS_WRITEFILE", "PREEMPTIVE_OS_READFILE", "PREEMPTIVE_OS_FLUSHFILEBUFFERS", "PREEMPTIVE_OS_FILEOPS"};

// Waits that are left out of both the request groups and the cumulative totals. Matching is by
// prefix, so a short entry such as SLEEP_ covers a whole family, and a new entry must not be the
// beginning of a wait that should count.
constexpr std::array<std::string_view, 37> kIgnoredPrefixes = {
    "BROKER_", "CHECKPOINT_QUEUE", "CHKPT", "CLR_", "DBMIRROR", "DIRTY_PAGE_POLL", "DISPATCHER_QUEUE_SEMAPHORE",
    "EXECSYNC", "FSAGENT", "FT_", "HADR_", "KSOURCE_WAKEUP", "LAZYWRITER_SLEEP", "LOGMGR_QUEUE",
    "MEMORY_ALLOCATION_EXT", "ONDEMAND_TASK_QUEUE", "PARALLEL_REDO_", "PREEMPTIVE_OS_", "PREEMPTIVE_XE_", "PWAIT_",
    "QDS_", "REQUEST_FOR_DEADLOCK_SEARCH", "RESERVED_MEMORY_ALLOCATION_EXT", "RESOURCE_QUEUE", "SERVER_IDLE_CHECK",
    "SLEEP_", "SNI_HTTP_ACCEPT", "SOS_WORK_DISPATCHER", "SP_SERVER_DIAGNOSTICS_SLEEP", "SQLTRACE_", "TRACEWRITE",
    "UCS_SESSION_REGISTRATION", "VDI_CLIENT_OTHER", "WAITFOR", "WAIT_FOR_RESULTS", "WAIT_XTP_", "XE_"};

// Compared as whole names, unlike the two prefix lists above.
constexpr std::array<std::string_view, 6> kCpuWaits = {"CXPACKET",    "CXCONSUMER",      "THREADPOOL",
                                                       "CXSYNC_PORT", "CXSYNC_CONSUMER", "SOS_SCHEDULER_YIELD"};

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

std::string_view type_text(Cell::Type type) {
  switch (type) {
    case Cell::Type::Text: return "character data";
    case Cell::Type::TinyInt: return "tinyint";
    case Cell::Type::SmallInt: return "smallint";
    case Cell::Type::Int: return "int";
    case Cell::Type::BigInt: return "bigint";
    case Cell::Type::Other: return "another type";
  }
  return "another type";
}

// Each column name is reported once per process, whichever query met it.
void warn_once(std::string_view name, const Cell& cell, Cell::Type expected) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> warned_columns;
  {
    // The inner scope frees the mutex before the message is built and logged, so other threads do
    // not wait for the log.
    std::lock_guard lock(mutex);
    if (!warned_columns.insert(std::string(name)).second) return;
  }
  // A type outside the known ones is reported by the name the cell carries, if it has one.
  const std::string found = cell.type == Cell::Type::Other && !cell.type_name.empty() ? cell.type_name
                                                                                     : std::string(type_text(cell.type));
  log::warn(kTarget, "mssql column has unexpected type; treated as NULL",
            {{"column", name}, {"error", fmt::format("cannot read a value of type {} as {}", found, type_text(expected))}});
}

// The cell when it holds a value of the expected type; a NULL of the
// expected or a quietly tolerated type reads as absent without a report.
const Cell* typed_cell(const Row& row, std::size_t index, std::string_view name, Cell::Type expected,
                       std::initializer_list<Cell::Type> quiet_nulls) {
  // A row shorter than expected reads as absent, with no report.
  if (index >= row.size()) return nullptr;
  const Cell& cell = row[index];
  // Types must match exactly and nothing is widened: an int cell holding 7 read through column_i64
  // is reported and comes back as absent, while a NULL int there is absent without a report.
  if (cell.type == expected) return cell.null ? nullptr : &cell;
  if (cell.null && std::ranges::find(quiet_nulls, cell.type) != quiet_nulls.end()) return nullptr;
  warn_once(name, cell, expected);
  return nullptr;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Eighteen characters are 0x plus 16 hex digits. No quote can pass, which query_texts_statement
// depends on when it puts the hash between quotes.
bool is_query_hash(std::string_view hash) {
  return hash.size() == 18 && hash.starts_with("0x") && std::ranges::all_of(hash.substr(2), is_hex);
}

// Moves ahead by whole decoded characters, so the cut never falls inside a multi-byte one. With a
// limit of 2, "aéb" is cut after 1 + 2 = 3 bytes and gives "aé".
std::string first_scalars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) at += qel_base::unicode::decode_at(text, at).length;
  return std::string(text.substr(0, at));
}

}  // namespace

// No other type is tolerated here, so even a NULL is reported when the column is not character
// data.
std::optional<std::string> column_text(const Row& row, std::size_t index, std::string_view name) {
  const Cell* cell = typed_cell(row, index, name, Cell::Type::Text, {});
  return cell ? std::optional<std::string>(cell->text) : std::nullopt;
}

std::optional<std::int16_t> column_i16(const Row& row, std::size_t index, std::string_view name) {
  const Cell* cell = typed_cell(row, index, name, Cell::Type::SmallInt, {Cell::Type::TinyInt, Cell::Type::Int});
  // The narrowing cast is reached only for a cell typed SmallInt.
  return cell ? std::optional<std::int16_t>(static_cast<std::int16_t>(cell->number)) : std::nullopt;
}

std::optional<std::int32_t> column_i32(const Row& row, std::size_t index, std::string_view name) {
  const Cell* cell = typed_cell(row, index, name, Cell::Type::Int, {Cell::Type::TinyInt});
  return cell ? std::optional<std::int32_t>(static_cast<std::int32_t>(cell->number)) : std::nullopt;
}

std::optional<std::int64_t> column_i64(const Row& row, std::size_t index, std::string_view name) {
  const Cell* cell = typed_cell(row, index, name, Cell::Type::BigInt, {Cell::Type::TinyInt, Cell::Type::Int});
  return cell ? std::optional<std::int64_t>(cell->number) : std::nullopt;
}

// An empty result means the wait is to be left out, which differs from the category other. The
// order of tests decides overlaps: PREEMPTIVE_OS_WRITEFILE is io, any PREEMPTIVE_OS_ name not in
// the io list is left out, LCK_M_X is lock, and a name no list knows is other.
std::optional<WaitCategory> classify_wait_type(const std::optional<std::string>& wait_type) {
  const std::string_view wait = wait_type ? qel_base::unicode::trim(*wait_type) : std::string_view();
  // A request with no wait type is not waiting, so it counts as using the processor.
  if (wait.empty()) return WaitCategory::cpu;
  if (starts_with_any(wait, kIoPrefixes)) return WaitCategory::io;
  if (starts_with_any(wait, kIgnoredPrefixes)) return std::nullopt;
  // Shorter than the six characters of LCK_M_ and than each name in kCpuWaits, so neither test
  // below could match.
  if (wait.size() < 6) return WaitCategory::other;
  if (wait.starts_with("LCK_M_")) return WaitCategory::lock;
  if (std::ranges::find(kCpuWaits, wait) != kCpuWaits.end()) return WaitCategory::cpu;
  return WaitCategory::other;
}

// Builds the IN list from the hashes that pass is_query_hash and silently skips the rest. A good
// hash followed by "abc" gives a list with just the one quoted hash.
std::optional<std::string> query_texts_statement(const std::vector<std::string>& hashes) {
  std::string list;
  for (const auto& hash : hashes) {
    // Only this strict form reaches the statement text.
    if (!is_query_hash(hash)) continue;
    if (!list.empty()) list += ',';
    list += '\'';
    list += hash;
    list += '\'';
  }
  // An empty IN list is a syntax error in SQL Server, so the caller gets no statement at all.
  if (list.empty()) return std::nullopt;
  return fmt::format("{}{}{}", kTextsPrefix, list, kTextsSuffix);
}

// The first set fills the two groupings of current requests, the second the cumulative counters.
// Either may be missing: its part then gets no additions, and cumulative_waits is set all the
// same.
DbPollOutput reduce_activity(const std::vector<ResultSet>& sets) {
  DbPollOutput output;
  WaitTotals totals;
  if (!sets.empty()) {
    for (const auto& row : sets[0]) {
      const auto status = column_text(row, 0, "status");
      const auto wait_type = column_text(row, 1, "wait_type");
      const auto wait_time = column_i32(row, 2, "wait_time");
      const auto blocking = column_i16(row, 3, "blocking_session_id");
      // A runnable request is queued for a processor, so it counts as cpu whatever wait type the
      // row shows, even one that would otherwise be left out.
      const auto category = status == "runnable" ? std::optional(WaitCategory::cpu) : classify_wait_type(wait_type);
      if (!category) continue;
      const auto db_name = column_text(row, 4, "db_name");
      const double wait_ms = wait_time && *wait_time > 0 ? *wait_time : 0.0;
      // Only a positive session number counts as a blocker; NULL, zero and negative values do not.
      // A row with LCK_M_X, wait_time 1500 and blocker 57 adds 1 session, 1500 ms and 1 blocked to
      // the lock group.
      const double blocked = blocking && *blocking > 0 ? 1.0 : 0.0;
      add_to_category(output.by_category, CategoryGroup{1.0, wait_ms, blocked, *category});
      // A request without a database name still counts in its category, so the database groups may
      // add up to fewer sessions than the categories.
      if (db_name && !db_name->empty()) add_to_database(output.by_database, *db_name, 1.0, blocked);
    }
  }
  sort_groups(output.by_database);
  if (sets.size() > 1) {
    for (const auto& row : sets[1]) {
      const auto category = classify_wait_type(column_text(row, 0, "wait_type"));
      if (!category) continue;
      // The category's numeric value is the array index, so the arrays in WaitTotals must have a
      // slot for each WaitCategory value.
      const auto slot = static_cast<std::size_t>(*category);
      totals.count[slot] += static_cast<double>(column_i64(row, 1, "waiting_tasks_count").value_or(0));
      totals.ms[slot] += static_cast<double>(column_i64(row, 2, "wait_time_ms").value_or(0));
    }
  }
  output.cumulative_waits = totals;
  return output;
}

// A row without a hash is dropped because its counters could not be matched between snapshots. An
// absent counter reads as 0. Repeated hashes are kept as separate rows here and summed later by
// group_rows.
std::vector<QueryStatsRow> read_query_stats_rows(const ResultSet& rows) {
  std::vector<QueryStatsRow> out;
  for (const auto& row : rows) {
    auto hash = column_text(row, 0, "query_hash");
    if (!hash || hash->empty()) continue;
    out.push_back(QueryStatsRow{
        .query_hash = std::move(*hash),
        .db_name = column_text(row, 5, "db_name"),
        .execution_count = column_i64(row, 1, "execution_count").value_or(0),
        .total_worker_time = column_i64(row, 2, "total_worker_time").value_or(0),
        .total_elapsed_time = column_i64(row, 3, "total_elapsed_time").value_or(0),
        .total_logical_reads = column_i64(row, 4, "total_logical_reads").value_or(0),
    });
  }
  return out;
}

// Trimming comes before the cut to kTextLimit, but the statement has already cut the text to 500
// characters, so one with leading blanks comes out shorter. A blank text is dropped, which leaves
// its hash unknown to the query statistics pass and open to being asked again.
std::vector<QueryTextRow> read_query_text_rows(const ResultSet& rows) {
  std::vector<QueryTextRow> out;
  for (const auto& row : rows) {
    const auto hash = column_text(row, 0, "query_hash");
    const auto text = column_text(row, 1, "query_text");
    if (!hash || hash->empty() || !text) continue;
    const std::string_view trimmed = qel_base::unicode::trim(*text);
    if (trimmed.empty()) continue;
    out.push_back(QueryTextRow{*hash, first_scalars(trimmed, kTextLimit)});
  }
  return out;
}

std::vector<FileStatsRow> read_file_stats_rows(const ResultSet& rows) {
  std::vector<FileStatsRow> out;
  for (const auto& row : rows) {
    auto name = column_text(row, 0, "db_name");
    // DB_NAME gives NULL for a database it cannot name, and such files are skipped.
    if (!name || name->empty()) continue;
    out.push_back(FileStatsRow{
        .db_name = std::move(*name),
        .file_id = column_i32(row, 1, "file_id").value_or(0),
        .num_of_bytes_read = column_i64(row, 2, "num_of_bytes_read").value_or(0),
        .num_of_bytes_written = column_i64(row, 3, "num_of_bytes_written").value_or(0),
        .size_on_disk_bytes = column_i64(row, 4, "size_on_disk_bytes").value_or(0),
    });
  }
  return out;
}

DbResult<DbPollOutput> MssqlPoller::poll_activity() {
  auto sets = session_->run_batch(kActivityBatch);
  if (!sets) return std::unexpected(sets.error());
  return reduce_activity(*sets);
}

// Runs a statement that is expected to give one result set; further sets are ignored.
DbResult<ResultSet> MssqlPoller::run_stats_query(std::string_view statement) {
  auto sets = session_->run_batch(statement);
  if (!sets) return std::unexpected(sets.error());
  // Taking front() of an empty vector is undefined, so a batch without result sets becomes a set
  // without rows.
  if (sets->empty()) return ResultSet{};
  return std::move(sets->front());
}

DbResult<QueryStatsSnapshot> MssqlPoller::snapshot_query_stats() {
  auto rows = run_stats_query(kQueryStatsStatement);
  if (!rows) return std::unexpected(rows.error());
  // The snapshot holds a value even when no rows were read. The collector treats that as a real,
  // empty snapshot, unlike a snapshot with no value.
  return QueryStatsSnapshot(read_query_stats_rows(*rows));
}

DbResult<std::vector<QueryTextRow>> MssqlPoller::read_query_texts(const std::vector<std::string>& hashes) {
  const auto statement = query_texts_statement(hashes);
  // With no acceptable hash the answer is empty and the server is not contacted.
  if (!statement) return std::vector<QueryTextRow>{};
  auto rows = run_stats_query(*statement);
  if (!rows) return std::unexpected(rows.error());
  return read_query_text_rows(*rows);
}

DbResult<FileStatsSnapshot> MssqlPoller::snapshot_file_stats() {
  auto rows = run_stats_query(kFileStatsStatement);
  if (!rows) return std::unexpected(rows.error());
  return FileStatsSnapshot(read_file_stats_rows(*rows));
}

}  // namespace qel_exec_history::collector::db::mssql
