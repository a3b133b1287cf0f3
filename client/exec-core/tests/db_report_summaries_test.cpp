// Report summaries and the knowledge-base version cache.
#include <gtest/gtest.h>

#include <string>

#include "db_store_fixture.hpp"
#include "qel_exec_core/db/kb_version.hpp"
#include "qel_exec_core/db/report_summaries.hpp"

namespace qel_exec_core::db {
namespace {

using db::testing::StoreTest;

// Seven days of 86,400 seconds.
constexpr std::int64_t kWeek = 604'800;

// Infobase and period length are fixed, so summaries made here differ only in start, end and text
// and compete for the same place in the table. The paragraphs carry Cyrillic and quotes to put the
// JSON encoding to the test.
report_summaries::NewReportSummary week(std::int64_t from, const char* text) {
  return {.infobase = "buh",
          .period_days = 7,
          .period_from = from,
          .period_to = from + kWeek,
          .summary = text,
          .paragraphs = {"Первый абзац", "second \"quoted\""},
          .hardware_verdict = std::nullopt,
          .skill_version = "2.1"};
}

class ReportSummaries : public StoreTest {};

TEST_F(ReportSummaries, InsertGivesWhatGetReads) {
  clock_.set_unix_seconds(1'772'719'629);
  const auto saved = report_summaries::insert(db(), clock_, week(1'000'000, "всё хорошо"));
  ASSERT_TRUE(saved.has_value()) << to_string(saved.error());
  EXPECT_EQ(saved->created_at, "2026-03-05T14:07:09Z");
  EXPECT_EQ(scalar("SELECT paragraphs FROM report_summaries"), "[\"Первый абзац\",\"second \\\"quoted\\\"\"]");
  const auto read = report_summaries::get(db(), "buh", 7);
  // Two layers: the outer one says whether the query worked, the inner one whether a row was
  // found. A period of 30 days, asked for below, is a success with nothing in it.
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, *saved);
  EXPECT_FALSE(report_summaries::get(db(), "buh", 30).value().has_value());
}

TEST_F(ReportSummaries, ANewerWeekReplacesTheOlderOne) {
  ASSERT_TRUE(report_summaries::insert(db(), clock_, week(1'000'000, "old")).has_value());
  ASSERT_TRUE(report_summaries::insert(db(), clock_, week(1'000'000 + kWeek, "new")).has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM report_summaries"), "1");
  // The old week ran from 1,000,000 to 1,604,800. Asking for it finds nothing, although the row
  // now stored begins exactly where it ended.
  EXPECT_FALSE(report_summaries::latest(db(), "buh", 1'000'000, 1'000'000 + kWeek).value().has_value());
  const auto latest = report_summaries::latest(db(), "buh", 1'000'000 + kWeek, 1'000'000 + 2 * kWeek).value();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->summary, "new");
}

// The name becomes part of the test's name, so it keeps to letters, digits and underscores. The
// stored text is pasted between single quotes in SQL and must not contain one.
struct ParagraphsCase {
  const char* name;
  const char* stored;
};

class ReportSummaryBrokenParagraphs : public ReportSummaries,
                                      public ::testing::WithParamInterface<ParagraphsCase> {};

TEST_P(ReportSummaryBrokenParagraphs, FailAsJsonUntilReplaced) {
  ASSERT_TRUE(report_summaries::insert(db(), clock_, week(0, "s")).has_value());
  // The text is broken through plain SQL, since insert writes a proper list. The cases are text
  // that is no JSON, JSON that is no array, and an array with a number in it; one wrong element
  // fails the whole read.
  exec(std::string("UPDATE report_summaries SET paragraphs = '") + GetParam().stored + "'");
  const auto read = report_summaries::get(db(), "buh", 7);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ClientDbError::Kind::Json);
  // Inserting the same week again works over the broken row, so a damaged summary is mended by
  // writing it anew.
  ASSERT_TRUE(report_summaries::insert(db(), clock_, week(0, "s")).has_value());
  EXPECT_TRUE(report_summaries::get(db(), "buh", 7).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportSummaryBrokenParagraphs,
                         ::testing::Values(ParagraphsCase{"not_json", "абзац"}, ParagraphsCase{"object", "{}"},
                                           ParagraphsCase{"number_inside", "[\"a\",1]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportSummaries, TableRefusesAnEmptyPeriod) {
  auto summary = week(0, "s");
  summary.period_to = summary.period_from;
  const auto saved = report_summaries::insert(db(), clock_, summary);
  ASSERT_FALSE(saved.has_value());
  // The extended code tells a failed CHECK from other broken constraints, such as UNIQUE, which
  // share the same primary code.
  EXPECT_EQ(extended_code(saved.error()), SQLITE_CONSTRAINT_CHECK);
}

class KbVersion : public StoreTest {};

// Follows one row through its states: nothing pending at first, pending at version 3, quiet once 3
// is acknowledged, and pending again at 4. Acknowledging covers the version known at that moment,
// not later ones.
TEST_F(KbVersion, PendingFollowsTheVersionsAndTheAcknowledgement) {
  EXPECT_FALSE(kb_version::has_pending_update(db()).value());
  exec("UPDATE kb_version_cache SET last_known_kb_version = 3");
  EXPECT_TRUE(kb_version::has_pending_update(db()).value());

  clock_.set_unix_seconds(1'772'719'629);
  ASSERT_TRUE(kb_version::acknowledge(db(), clock_).has_value());
  EXPECT_EQ(scalar("SELECT acknowledged_kb_version || ' ' || acknowledged_at FROM kb_version_cache"),
            "3 2026-03-05T14:07:09Z");
  EXPECT_FALSE(kb_version::has_pending_update(db()).value());
  exec("UPDATE kb_version_cache SET last_known_kb_version = 4");
  EXPECT_TRUE(kb_version::has_pending_update(db()).value());
}

TEST_F(KbVersion, MissingRowIsAnErrorButAcknowledgeSucceeds) {
  exec("DELETE FROM kb_version_cache");
  EXPECT_TRUE(kb_version::acknowledge(db(), clock_).has_value());
  // The error after a successful acknowledge shows that acknowledging does not create the missing
  // row.
  const auto pending = kb_version::has_pending_update(db());
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().kind(), ClientDbError::Kind::Sqlite);
}

}  // namespace
}  // namespace qel_exec_core::db
