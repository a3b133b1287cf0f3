// The integrity checks of the knowledge base: pages nothing links to, links
// to missing pages, pages not validated for half a year, concepts held by
// several pages. They only read.
#pragma once

#include <expected>
#include <vector>

#include "qel_exec_wiki/wiki/error.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki::lint {

// Each finding is {"check", "detail", "page_id"}.
using Findings = std::vector<Json>;
using LintResult = std::expected<Findings, WikiMcpError>;

struct LintChecks {
  bool orphans = true;
  bool broken = true;
  bool stale = true;
  bool duplicates = true;
};

LintResult lint_orphans(sqlite3* db);
LintResult lint_broken(sqlite3* db);
LintResult lint_stale(sqlite3* db, const qel_platform::Clock& clock);
LintResult lint_duplicates(sqlite3* db);
// The chosen checks in the order orphans, broken, stale, duplicates.
LintResult lint_checks(sqlite3* db, const LintChecks& checks, const qel_platform::Clock& clock);
LintResult lint_all(sqlite3* db, const qel_platform::Clock& clock);

}  // namespace qel_exec_wiki::wiki::lint
