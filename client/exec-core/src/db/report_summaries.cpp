/*
 * Stores one summary per infobase and period length in report_summaries and reads it back. Writing
 * turns the paragraphs into JSON text and upserts the row, so a repeated insert for the same key
 * replaces the earlier summary. Both lookups go through first_summary, which passes on a prepare
 * or step error, reports a missing row as an empty optional, and otherwise reads the columns and
 * parses the paragraphs. A row with malformed paragraph JSON is therefore an error, not an absent
 * summary.
 */
#include "qel_exec_core/db/report_summaries.hpp"

#include "qel_base/json.hpp"
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_exec_core::db::report_summaries {

namespace {

// The conflict target needs a unique index or primary key on exactly (infobase, period_days). The
// dates are not part of the key: a 7-day summary for 8 to 14 May overwrites the 7-day one for 1 to
// 7 May of the same infobase.
constexpr std::string_view kUpsert =
    "INSERT INTO report_summaries (infobase, period_days, period_from, period_to, summary, paragraphs, "
    "hardware_verdict, skill_version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT (infobase, period_days) DO UPDATE SET period_from = excluded.period_from, "
    "period_to = excluded.period_to, summary = excluded.summary, paragraphs = excluded.paragraphs, "
    "hardware_verdict = excluded.hardware_verdict, skill_version = excluded.skill_version, "
    "created_at = excluded.created_at";
constexpr std::string_view kGet =
    "SELECT infobase, period_days, period_from, period_to, summary, paragraphs, hardware_verdict, skill_version, "
    "created_at FROM report_summaries WHERE infobase = ?1 AND period_days = ?2";
// Rows of one infobase with different period_days can share the same bounds, so the newest is
// picked. created_at is read as text here, so "newest" holds only while its stored form sorts in
// time order.
constexpr std::string_view kLatest =
    "SELECT infobase, period_days, period_from, period_to, summary, paragraphs, hardware_verdict, skill_version, "
    "created_at FROM report_summaries WHERE infobase = ?1 AND period_from = ?2 AND period_to = ?3 "
    "ORDER BY created_at DESC LIMIT 1";

// No paragraphs give an empty JSON array, which parse_paragraphs accepts and turns back into an
// empty vector.
std::string paragraphs_text(const std::vector<std::string>& paragraphs) {
  qel_base::json::Value array = qel_base::json::Value::array();
  for (const std::string& paragraph : paragraphs) array.push_back(paragraph);
  return qel_base::json::write_compact(array);
}

// Accepts only an array made wholly of strings; one element of another type fails the whole text,
// so no partial list is returned.
DbResult<std::vector<std::string>> parse_paragraphs(std::string_view text) {
  auto value = qel_base::json::parse(text, {.refuse_duplicates = false});
  if (!value) return std::unexpected(ClientDbError::json(value.error().text()));
  if (!value->is_array()) return std::unexpected(ClientDbError::json("paragraphs are not a JSON array"));
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(ClientDbError::json("a paragraph is not a JSON string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The columns by position, then the paragraphs' JSON.
DbResult<ReportSummary> read_summary(const Statement& row) {
  RowReader r(row);
  ReportSummary out;
  out.infobase = r.text(0);
  out.period_days = r.integer(1);
  out.period_from = r.integer(2);
  out.period_to = r.integer(3);
  out.summary = r.text(4);
  const std::string paragraphs = r.text(5);
  out.hardware_verdict = r.optional_text(6);
  out.skill_version = r.optional_text(7);
  out.created_at = r.text(8);
  // Checked before the paragraphs are parsed: after a failed read the text is just a placeholder,
  // and parsing it could report a JSON error in place of the column error.
  if (!r.ok()) return r.finish(std::move(out));
  auto parsed = parse_paragraphs(paragraphs);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  out.paragraphs = std::move(*parsed);
  return out;
}

// Takes the prepare result itself, so callers can pass prepare_bound straight in, and owns the
// statement while its row is being read.
DbResult<std::optional<ReportSummary>> first_summary(DbResult<Statement> statement) {
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<ReportSummary>();
  return read_summary(*statement);
}

}  // namespace

DbResult<ReportSummary> insert(sqlite3* connection, const qel_platform::Clock& clock,
                               const NewReportSummary& summary) {
  const std::string created_at = qel_exec_proto::now_ts(clock);
  const std::string paragraphs = paragraphs_text(summary.paragraphs);
  auto upserted = execute(connection, kUpsert,
                          {summary.infobase, summary.period_days, summary.period_from, summary.period_to,
                           summary.summary, paragraphs, nullable(summary.hardware_verdict),
                           nullable(summary.skill_version), created_at});
  if (!upserted) return std::unexpected(std::move(upserted.error()));
  // Built from the input and the timestamp that was bound, without reading the row back.
  return ReportSummary{
      .infobase = summary.infobase,
      .period_days = summary.period_days,
      .period_from = summary.period_from,
      .period_to = summary.period_to,
      .summary = summary.summary,
      .paragraphs = summary.paragraphs,
      .hardware_verdict = summary.hardware_verdict,
      .skill_version = summary.skill_version,
      .created_at = created_at,
  };
}

DbResult<std::optional<ReportSummary>> get(sqlite3* connection, std::string_view infobase,
                                           std::int64_t period_days) {
  return first_summary(prepare_bound(connection, kGet, {infobase, period_days}));
}

DbResult<std::optional<ReportSummary>> latest(sqlite3* connection, std::string_view infobase,
                                              std::int64_t period_from, std::int64_t period_to) {
  return first_summary(prepare_bound(connection, kLatest, {infobase, period_from, period_to}));
}

}  // namespace qel_exec_core::db::report_summaries
