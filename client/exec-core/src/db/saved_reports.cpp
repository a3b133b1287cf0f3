/*
 * Keeps saved reports in saved_reports: lists them without their large columns, fetches one in
 * full, counts, deletes and inserts. The two SELECTs share their first eleven columns, so
 * read_listing decodes both and read_record adds the rest. Insertion checks the report's size,
 * then counts and writes under one immediate transaction to keep the row limit. Column errors
 * gather in a RowReader and surface through finish().
 */
#include "qel_exec_core/db/saved_reports.hpp"

#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_exec_core::db::saved_reports {

namespace {

// Columns 0 to 10 must stay in the same order here and in the single-report query, because
// read_listing reads both by position.
constexpr std::string_view kList =
    "SELECT id, name, infobase, period_from, period_to, compare_from, compare_to, saved_at, report_format, "
    "compare_mode, compare_event FROM saved_reports ORDER BY id DESC";
constexpr std::string_view kGet =
    "SELECT id, name, infobase, period_from, period_to, compare_from, compare_to, saved_at, report_format, "
    "compare_mode, compare_event, report, summary, rules_versions, apdex_targets, chart_points, change_marks "
    "FROM saved_reports WHERE id = ?1";

constexpr std::string_view kCount = "SELECT COUNT(*) FROM saved_reports";
constexpr std::string_view kDelete = "DELETE FROM saved_reports WHERE id = ?1";
// The parameter order differs from the SELECT order: the report is ?7 and saved_at is ?14, so the
// value list in insert has to follow this statement.
constexpr std::string_view kInsert =
    "INSERT INTO saved_reports (name, infobase, period_from, period_to, compare_from, compare_to, report, "
    "report_format, summary, rules_versions, apdex_targets, chart_points, change_marks, saved_at, compare_mode, "
    "compare_event) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

// The comparison first, then the other listing columns by position.
SavedReportListing read_listing(RowReader& r) {
  SavedReportListing out;
  const auto compare_from = r.optional_integer(5);
  const auto compare_to = r.optional_integer(6);
  // A comparison needs both ends; if either column is NULL the listing has none.
  if (compare_from && compare_to) out.compare = Period{*compare_from, *compare_to};
  out.id = r.integer(0);
  out.name = r.text(1);
  out.infobase = r.text(2);
  out.period = Period{r.integer(3), r.integer(4)};
  out.saved_at = r.text(7);
  out.report_format = r.integer(8);
  out.compare_mode = r.optional_text(9);
  out.compare_event = r.optional_text(10);
  return out;
}

// Works only on rows of the single-report query, since columns 11 to 16 are not in the list query.
SavedReportRecord read_record(RowReader& r) {
  SavedReportRecord out;
  out.listing = read_listing(r);
  out.report = r.text(11);
  out.summary = r.optional_text(12);
  out.rules_versions = r.text(13);
  out.apdex_targets = r.text(14);
  out.chart_points = r.optional_text(15);
  out.change_marks = r.optional_text(16);
  return out;
}

std::uint64_t optional_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// Moves the database error out of any failed result and wraps it in insert's wider error type,
// which also carries the two limit errors.
template <class T, class E>
std::unexpected<SavedReportInsertError> db_failure(std::expected<T, E>& result) {
  return std::unexpected(SavedReportInsertError(ClientDbError(std::move(result.error()))));
}

}  // namespace

DbResult<std::vector<SavedReportListing>> list(sqlite3* connection) {
  auto statement = Statement::prepare(connection, kList);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<SavedReportListing> out;
  for (;;) {
    auto row = statement->step();
    // A step error or an unreadable row fails the whole call, and the listings gathered so far are
    // dropped.
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    RowReader r(*statement);
    // The argument is evaluated before finish() runs, so finish() already sees any column error
    // from read_listing.
    auto listing = r.finish(read_listing(r));
    if (!listing) return std::unexpected(std::move(listing.error()));
    out.push_back(std::move(*listing));
  }
}

DbResult<std::optional<SavedReportRecord>> get(sqlite3* connection, std::int64_t id) {
  auto statement = prepare_bound(connection, kGet, {id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SavedReportRecord>();
  RowReader r(*statement);
  return r.finish(std::optional<SavedReportRecord>(read_record(r)));
}

DbResult<std::uint64_t> count(sqlite3* connection) {
  auto value = query_int(connection, kCount);
  if (!value) return std::unexpected(std::move(value.error()));
  // A negative value would wrap to a huge unsigned count, so it is held at 0.
  return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
}

DbResult<bool> remove(sqlite3* connection, std::int64_t id) {
  auto deleted = execute(connection, kDelete, {id});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Reads the connection's change count right after the DELETE, before another statement can alter
  // it; false means no row had this id.
  return changed_rows(connection) > 0;
}

// Adds up string sizes in bytes, with absent optionals as 0. A 10-byte name, a 20-byte infobase
// and a 1000-byte report with the other counted fields empty give 1030. Periods, the format
// number, compare_mode and the timestamp are not counted.
std::uint64_t approx_bytes(const NewSavedReport& report) {
  return report.name.size() + report.infobase.size() + report.report.size() + report.rules_versions.size() +
         report.apdex_targets.size() + report.chart_points.size() + report.change_marks.size() +
         optional_size(report.compare_event) + optional_size(report.summary);
}

std::expected<SavedReportListing, SavedReportInsertError> insert(sqlite3* connection, const qel_platform::Clock& clock,
                                                                 const NewSavedReport& report,
                                                                 std::uint64_t row_limit, std::uint64_t byte_limit) {
  const std::uint64_t size = approx_bytes(report);
  // A report of exactly byte_limit passes. Checking before the transaction means an oversized
  // report never takes the write lock.
  if (size > byte_limit) return std::unexpected(TooLarge{.size = size, .limit = byte_limit});

  // Immediate mode takes the write lock before the count. Otherwise another connection could
  // insert between the count and this INSERT, and both could pass the limit.
  auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
  if (!transaction) return db_failure(transaction);
  auto rows = count(connection);
  if (!rows) return db_failure(rows);
  // With a limit of 100, a table of 99 rows accepts one more and a table of 100 refuses; a limit
  // of 0 refuses every report.
  if (*rows >= row_limit) return std::unexpected(LimitReached{.limit = row_limit});

  const std::string saved_at = qel_exec_proto::now_ts(clock);
  // Both ends are bound together or both as NULL, the two cases read_listing tells apart.
  const std::optional<std::int64_t> compare_from =
      report.compare ? std::optional(report.compare->from) : std::nullopt;
  const std::optional<std::int64_t> compare_to = report.compare ? std::optional(report.compare->to) : std::nullopt;
  auto inserted = execute(connection, kInsert,
                          {report.name, report.infobase, report.period.from, report.period.to,
                           nullable(compare_from), nullable(compare_to), report.report, report.report_format,
                           nullable(report.summary), report.rules_versions, report.apdex_targets,
                           report.chart_points, report.change_marks, saved_at, nullable(report.compare_mode),
                           nullable(report.compare_event)});
  if (!inserted) return db_failure(inserted);
  // Must be read before any other insert on this connection, which would replace the value.
  const std::int64_t id = last_insert_rowid(connection);
  if (auto committed = transaction->commit(); !committed) return db_failure(committed);

  return SavedReportListing{
      .id = id,
      .name = report.name,
      .infobase = report.infobase,
      .period = report.period,
      .compare = report.compare,
      .saved_at = saved_at,
      .report_format = report.report_format,
      .compare_mode = report.compare_mode,
      .compare_event = report.compare_event,
  };
}

}  // namespace qel_exec_core::db::saved_reports
