#include "qel_exec_wiki/wiki/lint.hpp"

#include <fmt/format.h>

#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"

namespace qel_exec_wiki::wiki::lint {
namespace {

namespace db = qel_exec_core::db;
constexpr std::chrono::seconds kStaleAfter{15'552'000};

Json finding(std::string_view check, std::string page_id, std::string detail) {
  return Json{{"check", check}, {"page_id", std::move(page_id)}, {"detail", std::move(detail)}};
}

// Runs a query and makes one finding of each row.
template <class OnRow>
LintResult each_row(sqlite3* conn, std::string_view sql, std::initializer_list<db::Param> params, OnRow on_row) {
  auto statement = db::prepare_bound(conn, sql, params);
  if (!statement) return std::unexpected(WikiMcpError::sqlite(statement.error()));
  Findings out;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(WikiMcpError::sqlite(more.error()));
    if (!*more) return out;
    out.push_back(on_row(*statement));
  }
}

bool append(Findings& all, LintResult part, std::optional<WikiMcpError>& failure) {
  if (!part) {
    failure = std::move(part.error());
    return false;
  }
  for (auto& f : *part) all.push_back(std::move(f));
  return true;
}

}  // namespace

std::string as_stored(std::string_view text, const Spans* spans) {
  (void)spans;
  return std::string(text);
}

LintResult lint_orphans(sqlite3* conn) {
  return each_row(conn, "SELECT id FROM wiki_pages WHERE id NOT IN (SELECT DISTINCT to_id FROM wiki_links) ORDER BY id ASC",
                  {}, [](const db::Statement& row) {
                    const std::string id = row.column_text(0);
                    return finding("orphans", id, fmt::format("page {} not referenced by any link (orphan)", id));
                  });
}

LintResult lint_broken(sqlite3* conn) {
  return each_row(conn,
                  "SELECT from_id, to_id FROM wiki_links WHERE to_id NOT IN (SELECT id FROM wiki_pages) "
                  "ORDER BY from_id ASC, to_id ASC",
                  {}, [](const db::Statement& row) {
                    const std::string from = row.column_text(0);
                    return finding("broken", from,
                                   fmt::format("link {} -> {}: target page does not exist", from, row.column_text(1)));
                  });
}

LintResult lint_stale(sqlite3* conn, const qel_platform::Clock& clock, const Shown& shown) {
  const std::string cutoff = page_write::time_text(clock.now() - kStaleAfter);
  return each_row(conn,
                  "SELECT id, last_validated, restored_spans FROM wiki_pages WHERE last_validated IS NOT NULL AND "
                  "last_validated < ?1 ORDER BY id ASC",
                  {cutoff}, [&](const db::Statement& row) {
                    const PageSpans spans =
                        spans_from_stored(row.is_null(2) ? std::nullopt : std::optional(row.column_text(2)));
                    const std::string validated = shown(row.column_text(1), spans.text("last_validated"));
                    return finding("stale", row.column_text(0),
                                   fmt::format("last_validated={} older than 6 months (cutoff={})", validated, cutoff));
                  });
}

LintResult lint_duplicates(sqlite3* conn, const Shown& shown) {
  auto statement = db::prepare_bound(
      conn, "SELECT concept_id, COUNT(*) as cnt FROM wiki_pages GROUP BY concept_id HAVING cnt > 1 ORDER BY concept_id ASC",
      {});
  if (!statement) return std::unexpected(WikiMcpError::sqlite(statement.error()));
  std::vector<std::pair<std::string, std::int64_t>> concepts;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(WikiMcpError::sqlite(more.error()));
    if (!*more) break;
    concepts.emplace_back(statement->column_text(0), statement->column_int(1));
  }
  Findings out;
  for (const auto& [concept_id, count] : concepts) {
    auto pages = repository::pages::list_by_concept(conn, concept_id);
    if (!pages) return std::unexpected(WikiMcpError::repository(pages.error()));
    for (const auto& page : *pages) {
      const std::string concept_shown = shown(concept_id, page.restored_spans.text("concept_id"));
      out.push_back(
          finding("duplicates", page.id, fmt::format("concept_id={} has {} pages (duplicate)", concept_shown, count)));
    }
  }
  return out;
}

LintResult lint_checks(sqlite3* conn, const LintChecks& checks, const qel_platform::Clock& clock, const Shown& shown) {
  Findings all;
  std::optional<WikiMcpError> failure;
  const bool ok = (!checks.orphans || append(all, lint_orphans(conn), failure)) &&
                  (!checks.broken || append(all, lint_broken(conn), failure)) &&
                  (!checks.stale || append(all, lint_stale(conn, clock, shown), failure)) &&
                  (!checks.duplicates || append(all, lint_duplicates(conn, shown), failure));
  if (!ok) return std::unexpected(std::move(*failure));
  return all;
}

LintResult lint_all(sqlite3* conn, const qel_platform::Clock& clock) { return lint_checks(conn, LintChecks{}, clock); }

}  // namespace qel_exec_wiki::wiki::lint
