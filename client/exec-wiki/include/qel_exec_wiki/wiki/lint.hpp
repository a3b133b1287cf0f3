// The integrity checks of the knowledge base: pages nothing links to, links
// to missing pages, pages not validated for half a year, concepts held by
// several pages. They only read.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_wiki/wiki/error.hpp"
#include "qel_exec_wiki/wiki/restored_spans.hpp"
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

// A page's text as the checks judge it and a finding's detail shows it: as
// stored, or as the reader of the findings may see it (given the text's
// restored spans, null when they are unknown).
using Shown = std::function<std::string(std::string_view text, const Spans* spans)>;
std::string as_stored(std::string_view text, const Spans* spans);

LintResult lint_orphans(sqlite3* db);
LintResult lint_broken(sqlite3* db);
LintResult lint_stale(sqlite3* db, const qel_platform::Clock& clock, const Shown& shown = as_stored);
LintResult lint_duplicates(sqlite3* db, const Shown& shown = as_stored);
// The chosen checks in the order orphans, broken, stale, duplicates.
LintResult lint_checks(sqlite3* db, const LintChecks& checks, const qel_platform::Clock& clock,
                       const Shown& shown = as_stored);
LintResult lint_all(sqlite3* db, const qel_platform::Clock& clock);

}  // namespace qel_exec_wiki::wiki::lint
