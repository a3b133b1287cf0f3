/*
 * Checks which pages the lint checks report, in what order and with what detail text. Pages are
 * stored through the fixture and their links and dates set by raw SQL; summary() then reduces each
 * finding to "check:page_id", so one comparison covers both the choice and the order.
 */
#include "fixture.hpp"
#include "qel_exec_wiki/wiki/lint.hpp"

namespace qel_exec_wiki::testing {
namespace {

class WikiLint : public WikiDb {};

std::vector<std::string> summary(const wiki::lint::Findings& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f["check"].get<std::string>() + ":" + f["page_id"].get<std::string>());
  return out;
}

TEST_F(WikiLint, ChecksRunInTheirFixedOrder) {
  clock_->set_unix_seconds(1'735'689'600);  // 2025-01-01
  page("a", "x", "dup");
  page("b", "x", "dup");
  page("c", "x", "single");
  // The link to b and the link from c to itself leave only a without an incoming link.
  exec("INSERT INTO wiki_links VALUES ('a', 'b', 'related', 1.0, 'manual'), ('c', 'c', 'related', 1.0, 'manual')");
  exec("UPDATE wiki_pages SET last_validated = '2024-07-03T00:00:00Z' WHERE id = 'a'");  // 182 days
  exec("UPDATE wiki_pages SET last_validated = '2024-07-06T00:00:00Z' WHERE id = 'b'");  // 179 days
  const auto findings = wiki::lint::lint_all(conn(), *clock_).value();
  EXPECT_EQ(summary(findings), (std::vector<std::string>{"orphans:a", "stale:a", "duplicates:a", "duplicates:b"}));
  EXPECT_EQ(findings[2]["detail"], "concept_id=dup has 2 pages (duplicate)");
  // Six months count as 180 days here: 2025-01-01 less 180 days is 2024-07-05, which lies between
  // the dates of a and b.
  EXPECT_EQ(findings[1]["detail"], "last_validated=2024-07-03T00:00:00Z older than 6 months (cutoff=2024-07-05T00:00:00Z)");
  EXPECT_EQ(summary(wiki::lint::lint_checks(conn(), {.orphans = false, .broken = false, .stale = true, .duplicates = false},
                                            *clock_)
                        .value()),
            std::vector<std::string>{"stale:a"});
}

TEST_F(WikiLint, EmptyBaseHasNoFindings) { EXPECT_TRUE(wiki::lint::lint_all(conn(), *clock_).value().empty()); }

}  // namespace
}  // namespace qel_exec_wiki::testing
