#include "qel_exec_wiki/wiki/lint.hpp"

#include <map>

#include <fmt/format.h>

#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"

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

// Each page's id and its `field` as `shown` shows it, in id order, for the
// pages where `where` holds.
std::expected<std::vector<std::pair<std::string, std::string>>, WikiMcpError> shown_pages(sqlite3* conn,
                                                                                        std::string_view field,
                                                                                        std::string_view where,
                                                                                        const Shown& shown) {
  auto statement = db::prepare_bound(
      conn, fmt::format("SELECT id, {}, restored_spans FROM wiki_pages WHERE {} ORDER BY id ASC", field, where), {});
  if (!statement) return std::unexpected(WikiMcpError::sqlite(statement.error()));
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(WikiMcpError::sqlite(more.error()));
    if (!*more) return out;
    const PageSpans spans =
        spans_from_stored(statement->is_null(2) ? std::nullopt : std::optional(statement->column_text(2)));
    out.emplace_back(statement->column_text(0), shown(statement->column_text(1), spans.text(field)));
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

// The times as the reader sees them are compared: a stored one holds the
// value restored from a pseudonym, which would sort where the real value does.
LintResult lint_stale(sqlite3* conn, const qel_platform::Clock& clock, const Shown& shown) {
  const std::string cutoff = page_write::time_text(clock.now() - kStaleAfter);
  auto pages = shown_pages(conn, "last_validated", "last_validated IS NOT NULL", shown);
  if (!pages) return std::unexpected(std::move(pages.error()));
  Findings out;
  for (const auto& [id, validated] : *pages) {
    if (validated >= cutoff) continue;
    out.push_back(finding("stale", id, fmt::format("last_validated={} older than 6 months (cutoff={})", validated, cutoff)));
  }
  return out;
}

// Pages are grouped by the concept as the reader sees it: grouped as
// stored, a page whose concept is a pseudonym would pair with one that
// names the value behind it. The map keeps the concepts in byte order, as
// SQL's ORDER BY did; within one the pages stay in id order.
LintResult lint_duplicates(sqlite3* conn, const Shown& shown) {
  auto pages = shown_pages(conn, "concept_id", "1", shown);
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::map<std::string, std::vector<std::string>> by_concept;
  for (auto& [id, concept_shown] : *pages) by_concept[std::move(concept_shown)].push_back(std::move(id));
  Findings out;
  for (const auto& [concept_shown, ids] : by_concept) {
    if (ids.size() < 2) continue;
    for (const std::string& id : ids) {
      out.push_back(finding("duplicates", id,
                            fmt::format("concept_id={} has {} pages (duplicate)", concept_shown, ids.size())));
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
