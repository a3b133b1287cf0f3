// The saved reports store: its size and count limits and its reads.
#include <gtest/gtest.h>

#include <string>

#include "db_store_fixture.hpp"
#include "qel_exec_core/db/saved_reports.hpp"

namespace qel_exec_core::db::saved_reports {
namespace {

using db::testing::StoreTest;

// 2 + 3 + 2 + 2 + 2 + 0 + 0 = 11 bytes without the optional texts.
NewSavedReport small_report() {
  // The size cases below rest on these exact lengths: without `report` the other texts add up to 9
  // bytes.
  return {.name = "Q1",
          .infobase = "buh",
          .period = {1000, 2000},
          .compare = std::nullopt,
          .report = "{}",
          .report_format = 2,
          .summary = std::nullopt,
          .rules_versions = "[]",
          .apdex_targets = "[]",
          .chart_points = "",
          .change_marks = "",
          .compare_mode = std::nullopt,
          .compare_event = std::nullopt};
}

class SavedReports : public StoreTest {
 protected:
  SavedReportListing save(const NewSavedReport& report) {
    auto saved = insert(db(), clock_, report, kRowLimit, kByteLimit);
    // A failed save is recorded here and the caller gets a default listing, so the test goes on to
    // its own checks.
    EXPECT_TRUE(saved.has_value());
    return saved.value_or(SavedReportListing{});
  }
  // Rows written straight into the table, as by earlier saves.
  void fill(int rows) {
    // The recursive query writes rows 1 to `rows` in one statement and goes past insert with its
    // limits. Its first row comes out before the bound is tested, so rows = 0 would still write
    // one row; callers skip the call instead.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
         ") INSERT INTO saved_reports (name, infobase, period_from, period_to, report, report_format, "
         "rules_versions, apdex_targets, saved_at) SELECT 'r' || i, 'all', 0, 1, '{}', 1, '[]', '[]', "
         "'2026-01-01T00:00:00Z' FROM n");
  }
};

TEST_F(SavedReports, ApproxBytesCountsTheTextsButNotTheCompareMode) {
  NewSavedReport report = small_report();
  EXPECT_EQ(approx_bytes(report), 11u);
  // 1000 bytes of mode leave the sum at 11, so the mode does not count towards the byte limit.
  report.compare_mode = std::string(1000, 'x');
  EXPECT_EQ(approx_bytes(report), 11u);
  report.compare_event = "{\"t\":1}";
  report.summary = "\"итог\"";  // 10 bytes in UTF-8 with its quotes
  report.chart_points = "[1]";
  report.change_marks = "[]";
  EXPECT_EQ(approx_bytes(report), 11u + 7 + 10 + 3 + 2);
}

struct SizeCase {
  const char* name;
  std::size_t report_bytes;  // size of `report`; the rest of the report is 9 bytes
  std::uint64_t byte_limit;
  bool stored;
};

// WithParamInterface adds just the parameter. TestWithParam would bring a second testing::Test
// base next to the one the fixture already has.
class SavedReportSize : public SavedReports, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SavedReportSize, LimitIsInclusive) {
  const SizeCase& c = GetParam();
  NewSavedReport report = small_report();
  report.report = std::string(c.report_bytes, ' ');
  const auto saved = insert(db(), clock_, report, kRowLimit, c.byte_limit);
  if (c.stored) {
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(scalar("SELECT length(report) FROM saved_reports"), std::to_string(c.report_bytes));
  } else {
    ASSERT_FALSE(saved.has_value());
    const auto* too_large = std::get_if<TooLarge>(&saved.error());
    ASSERT_NE(too_large, nullptr);
    // The error reports the whole sum, not the report text alone: 92 + 9 = 101 against a limit of
    // 100.
    EXPECT_EQ(too_large->size, c.report_bytes + 9);
    EXPECT_EQ(too_large->limit, c.byte_limit);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM saved_reports"), "0");
  }
  EXPECT_FALSE(in_transaction());
}

// 91 + 9 = 100 bytes meets the limit and is stored, 92 + 9 = 101 is refused. The last two cases
// try the same edge at kByteLimit itself.
INSTANTIATE_TEST_SUITE_P(Cases, SavedReportSize,
                         ::testing::Values(SizeCase{"below", 90, 100, true}, SizeCase{"exactly", 91, 100, true},
                                           SizeCase{"one_more", 92, 100, false},
                                           SizeCase{"five_mib_exactly", kByteLimit - 9, kByteLimit, true},
                                           SizeCase{"five_mib_and_one", kByteLimit - 8, kByteLimit, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedReports, LongCompareEventCountsAndIsRefused) {
  NewSavedReport report = small_report();
  report.compare = Period{0, 1000};
  report.compare_mode = "event";
  // 11 + 90 = 101 bytes, one over the limit of 100. Bounds, mode and event agree with each other,
  // so the table's own checks would accept this row and its size is the only ground for refusal.
  report.compare_event = std::string(90, 'e');
  const auto saved = insert(db(), clock_, report, kRowLimit, 100);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(std::get_if<TooLarge>(&saved.error()), nullptr);
}

struct CountCase {
  int rows_before;
  std::uint64_t row_limit;
  bool stored;
};

class SavedReportCount : public SavedReports, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SavedReportCount, LimitReachedLeavesTheTableAndNoTransaction) {
  const CountCase& c = GetParam();
  if (c.rows_before > 0) fill(c.rows_before);
  const auto saved = insert(db(), clock_, small_report(), c.row_limit, kByteLimit);
  if (c.stored) {
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(count(db()).value(), static_cast<std::uint64_t>(c.rows_before + 1));
  } else {
    ASSERT_FALSE(saved.has_value());
    const auto* limit = std::get_if<LimitReached>(&saved.error());
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->limit, c.row_limit);
    EXPECT_EQ(count(db()).value(), static_cast<std::uint64_t>(c.rows_before));
  }
  EXPECT_FALSE(in_transaction());
}

// 99 rows take one more and 100 do not, so the limit is the highest count that insert may reach.
// 120 shows that a table already over the limit is refused too, not just one exactly at it, and a
// limit of 0 refuses even the first row.
INSTANTIATE_TEST_SUITE_P(Cases, SavedReportCount,
                         ::testing::Values(CountCase{0, kRowLimit, true}, CountCase{99, kRowLimit, true},
                                           CountCase{100, kRowLimit, false}, CountCase{120, kRowLimit, false},
                                           CountCase{0, 0, false}));

TEST_F(SavedReports, InsertGivesTheListingAndGetTheWholeRecord) {
  clock_.set_unix_seconds(1'772'719'629);  // 2026-03-05T14:07:09Z
  NewSavedReport report = small_report();
  // The table takes mode 'event' only together with compare bounds and an event text, so the three
  // are set as a group.
  report.compare = Period{0, 1000};
  report.compare_mode = "event";
  report.compare_event = "{\"kind\":\"release\"}";
  report.summary = "{\"s\":1}";
  report.chart_points = "[1,2]";
  const SavedReportListing saved = save(report);
  EXPECT_EQ(saved.id, 1);
  EXPECT_EQ(saved.saved_at, "2026-03-05T14:07:09Z");
  EXPECT_EQ(saved.compare, (Period{0, 1000}));

  const auto record = get(db(), saved.id);
  // The outer value tells a read that worked from a database error, the inner one a found row from
  // an absent id. Both must hold before the double dereference below.
  ASSERT_TRUE(record.has_value() && record->has_value());
  const SavedReportRecord& r = **record;
  EXPECT_EQ(r.listing.name, "Q1");
  EXPECT_EQ(r.listing.infobase, "buh");
  EXPECT_EQ(r.listing.period, (Period{1000, 2000}));
  EXPECT_EQ(r.listing.compare, (Period{0, 1000}));
  EXPECT_EQ(r.listing.saved_at, "2026-03-05T14:07:09Z");
  EXPECT_EQ(r.listing.report_format, 2);
  EXPECT_EQ(r.listing.compare_mode, "event");
  EXPECT_EQ(r.listing.compare_event, "{\"kind\":\"release\"}");
  EXPECT_EQ(r.report, "{}");
  EXPECT_EQ(r.summary, "{\"s\":1}");
  EXPECT_EQ(r.rules_versions, "[]");
  EXPECT_EQ(r.apdex_targets, "[]");
  EXPECT_EQ(r.chart_points, "[1,2]");
  // Always bound as text, even when empty.
  EXPECT_EQ(r.change_marks, "");
}

TEST_F(SavedReports, ListIsNewestFirstAndEmptyOnAnEmptyTable) {
  EXPECT_TRUE(list(db()).value().empty());
  save(small_report());
  NewSavedReport second = small_report();
  second.name = "Q2";
  second.compare = Period{10, 20};
  save(second);
  const auto rows = list(db()).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Q2");
  EXPECT_EQ(rows[0].compare, (Period{10, 20}));
  EXPECT_EQ(rows[1].name, "Q1");
  EXPECT_EQ(rows[1].compare, std::nullopt);
}

TEST_F(SavedReports, DeletedIdIsAbsentAndNeverReused) {
  const auto first = save(small_report());
  const auto removed = remove(db(), first.id);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  // Removing an absent id is no error: the call succeeds and yields false.
  EXPECT_FALSE(remove(db(), first.id).value());
  EXPECT_FALSE(get(db(), first.id).value().has_value());
  // The table is empty again here, so a plain integer key would start over at 1. AUTOINCREMENT
  // keeps the highest id ever used in sqlite_sequence and goes on from there.
  EXPECT_EQ(save(small_report()).id, first.id + 1);
}

TEST_F(SavedReports, TableRefusalIsADbErrorAndRollsBack) {
  NewSavedReport report = small_report();
  // Three blanks pass the size limit, at 12 bytes in all, and reach the table, whose check on the
  // trimmed name refuses them.
  report.name = "   ";
  const auto saved = insert(db(), clock_, report, kRowLimit, kByteLimit);
  ASSERT_FALSE(saved.has_value());
  const auto* error = std::get_if<ClientDbError>(&saved.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(extended_code(*error), SQLITE_CONSTRAINT_CHECK);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(count(db()).value(), 0u);
}

}  // namespace
}  // namespace qel_exec_core::db::saved_reports
