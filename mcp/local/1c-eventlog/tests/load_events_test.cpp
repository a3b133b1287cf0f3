/*
 * Runs load_events on small logs built in temporary directories: text logs with a dictionary and
 * .lgp files, and SQLite logs in one .lgd file. Records reach a visitor newest first; its answer,
 * the time budget and the requested period decide how far the read goes, and the returned summary
 * is checked against what the visitor saw. Time comes from a clock passed into the call, so a test
 * spends the budget by moving that clock inside the visitor or, with TickingClock, through the
 * readings themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/temp_dir.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "tools/load_events.hpp"

namespace qel_eventlog_server::tools {
namespace {

using format::EventlogRecord;
using format::format_datetime_seconds;
using format::make_datetime;

// One record per given time "YYYYMMDDhhmmss".
std::string event_file(std::initializer_list<std::string_view> times) {
  std::string content = "1CV8LOG(ver 2.0)\r\n\r\n";
  for (auto time : times) {
    // The time is the one part that varies, so passing an impossible time gives a file that is
    // damaged in its date alone.
    content += "{" + std::string(time) + ",N,\r\n{0,0},0,0,0,1,0,I,\"\",0,\r\n{\"U\"},\"\",0,0,0,1,0,\r\n{0}\r\n},\r\n";
  }
  return content;
}

// A text log of three daily files with a midnight and a noon record each, six records in all.
// Tests add or overwrite files before calling load().
class LoadEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("1Cv8.lgf", "");
    dir.write("20240101000000.lgp", event_file({"20240101000000", "20240101120000"}));
    dir.write("20240102000000.lgp", event_file({"20240102000000", "20240102120000"}));
    dir.write("20240103000000.lgp", event_file({"20240103000000", "20240103120000"}));
  }

  // The date of every record seen, in visiting order.
  std::expected<ScanSummary, jsonrpc::RpcError> load(const LoadOptions& options,
                                                     std::function<bool(const EventlogRecord&)> answer = {}) {
    // Some tests load more than once, and records of the previous walk must not be counted again.
    seen.clear();
    return load_events(dir.str(), options, [&](EventlogRecord r) {
      // Keeps date and hour, so 2024-01-03T12:00:00 becomes 2024-01-03T12. The record is noted
      // before the answer is asked for, so the one that stops the walk is in the list too.
      seen.push_back(format_datetime_seconds(r.datetime).substr(0, 13));
      return answer ? answer(r) : true;
    }, clock);
  }

  testing::TempDir dir;
  qel_platform::testing::FakeClock clock;
  std::vector<std::string> seen;
};

TEST_F(LoadEvents, WalksNewestFileFirstAndChoosesFilesByThePeriod) {
  LoadOptions options;
  auto summary = load(options);
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen, (std::vector<std::string>{"2024-01-03T12", "2024-01-03T00", "2024-01-02T12", "2024-01-02T00",
                                            "2024-01-01T12", "2024-01-01T00"}));
  EXPECT_EQ(summary->files, 3u);
  EXPECT_TRUE(summary->search_complete);
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-01T00:00:00");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_to), "2024-01-03T12:00:00");
  EXPECT_EQ(format_datetime_seconds(*summary->log_start), "2024-01-01T00:00:00");

  struct Case {
    std::optional<format::NaiveDateTime> from, to;
    std::uint64_t files;
  };
  // A dated file covers the time from its own name up to the next file's. From 2 January 12:00
  // needs the files of 2 and 3 January, as the first has ended by then; up to 1 January 23:59:59
  // needs the first; from 3 January 00:00 needs the last.
  const Case cases[] = {
      {make_datetime(2024, 1, 2, 12, 0, 0), std::nullopt, 2},
      {std::nullopt, make_datetime(2024, 1, 1, 23, 59, 59), 1},
      {make_datetime(2024, 1, 3, 0, 0, 0), std::nullopt, 1},
  };
  // Both bounds are overwritten each time, so none stays behind from the case before. Files left
  // out by their dates do not make the search incomplete.
  for (const auto& c : cases) {
    options.from = c.from;
    options.to = c.to;
    summary = load(options);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->files, c.files);
    EXPECT_TRUE(summary->search_complete);
  }
}

TEST_F(LoadEvents, UndatedNamesAreNeverLeftOutAndGiveNoLogStart) {
  dir.write("0old.lgp", event_file({"20231231000000"}));
  dir.write("x.lgp", event_file({"20240104000000"}));
  LoadOptions options;
  options.from = make_datetime(2024, 1, 3, 0, 0, 0);
  auto summary = load(options);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->files, 2u);  // x.lgp, and the newest dated file before it
  EXPECT_FALSE(summary->log_start);
}

TEST_F(LoadEvents, AVisitorWithEnoughStopsTheWalkAtOnce) {
  auto summary = load({}, [](const EventlogRecord&) { return false; });
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen, (std::vector<std::string>{"2024-01-03T12"}));
  // The file was opened but not finished, so it is not counted. stopped_inside_file stays false,
  // as it marks a cut by the budget and not one by the visitor.
  EXPECT_EQ(summary->files, 0u);
  EXPECT_FALSE(summary->search_complete);
  EXPECT_FALSE(summary->stopped_inside_file);

  // Enough with the oldest record of the log: the walk saw everything.
  summary = load({}, [](const EventlogRecord& r) { return r.datetime > *make_datetime(2024, 1, 1, 0, 0, 0); });
  ASSERT_TRUE(summary);
  // Here the refusal comes at the sixth and last record, with nothing left to read, so the search
  // counts as complete.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_TRUE(summary->search_complete);
}

TEST_F(LoadEvents, BudgetRunningOutInsideTheNewestFile) {
  auto summary = load({}, [&](const EventlogRecord&) {
    clock.advance(std::chrono::seconds(21));
    return true;
  });
  ASSERT_TRUE(summary);
  // The newest record came first and was read before the cut; everything
  // after it has been seen.
  EXPECT_EQ(seen, (std::vector<std::string>{"2024-01-03T12"}));
  EXPECT_EQ(summary->files, 0u);
  EXPECT_TRUE(summary->stopped_inside_file);
  // One nanosecond after the last record read: others stamped exactly 12:00:00 could still be
  // unread, so the complete range starts just past that time, while scanned_from gives the time
  // itself.
  EXPECT_EQ(format::format_event_datetime(*summary->complete_from), "2024-01-03T12:00:00.000000001");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-03T12:00:00");
  EXPECT_FALSE(summary->search_complete);
}

TEST_F(LoadEvents, BudgetRunningOutInsideTheThirdFile) {
  auto summary = load({}, [&](const EventlogRecord& r) {
    // The first record before 2 January is the noon one of 1 January, so the two newer files cost
    // no time and the cut falls after one record of the third.
    if (r.datetime < *make_datetime(2024, 1, 2, 0, 0, 0)) clock.advance(std::chrono::seconds(20));
    return true;
  });
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->files, 2u);
  EXPECT_TRUE(summary->stopped_inside_file);
  EXPECT_EQ(format::format_event_datetime(*summary->complete_from), "2024-01-01T12:00:00.000000001");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-01T12:00:00");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_to), "2024-01-03T12:00:00");

}

TEST_F(LoadEvents, BackgroundWorkReadsWholeFilesAndStopsBetweenThem) {
  LoadOptions options;
  options.background = true;
  clock.advance(std::chrono::seconds(25));  // even a spent budget opens the first file
  // The two records of the first file take 30 s, more than a foreground read gets, yet the file is
  // finished; the budget is then applied before the next file is opened.
  auto summary = load(options, [&](const EventlogRecord&) {
    clock.advance(std::chrono::seconds(15));
    return true;
  });
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(summary->files, 1u);
  EXPECT_FALSE(summary->stopped_inside_file);
  EXPECT_FALSE(summary->search_complete);
}

TEST_F(LoadEvents, ProjectedFileTimeSkipsAFileThatWouldEndPastTheBudget) {
  dir.write("20240104000000.lgp", event_file({"20240104000000"}));
  dir.write("20240105000000.lgp", event_file({"20240105000000"}));
  auto summary = load({}, [&](const EventlogRecord&) {
    clock.advance(std::chrono::seconds(9));  // a file takes 9 s: the third would end at 27 s
    return true;
  });
  ASSERT_TRUE(summary);
  // The two added files hold one record each, so 18 s are used after them. The third is not
  // opened, which is why the stop is not inside a file.
  EXPECT_EQ(summary->files, 2u);
  EXPECT_FALSE(summary->stopped_inside_file);
}

TEST_F(LoadEvents, ADamagedFileIsNamedAndTheOthersAreRead) {
  // 30 February does not exist, so this replaces the middle file with one that cannot be read. The
  // call still succeeds: the file is listed by path, left out of files, and makes the search
  // incomplete.
  dir.write("20240102000000.lgp", event_file({"20240230000000"}));
  auto summary = load({});
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen, (std::vector<std::string>{"2024-01-03T12", "2024-01-03T00", "2024-01-01T12", "2024-01-01T00"}));
  EXPECT_EQ(summary->damaged_files, std::vector<std::string>{dir.str() + "/20240102000000.lgp"});
  EXPECT_EQ(summary->files, 2u);
  EXPECT_FALSE(summary->search_complete);
}

TEST_F(LoadEvents, Failures) {
  // Damage in the dictionary fails the whole call instead of landing in damaged_files. The text is
  // four characters long and breaks off inside an entry, so the reported position 4 is its end.
  dir.write("1Cv8.lgf", "{2,x");
  auto summary = load({});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code, -32603);
  EXPECT_EQ(summary.error().qel_code, "QEL_E_PARSE");
  EXPECT_EQ(summary.error().human_message,
            "Не удалось распарсить " + dir.str() + "/1Cv8.lgf: lgf parse failed at pos InvalidFormat(4)");

  auto missing = load_events(dir.str() + "/none", {}, [](EventlogRecord) { return true; }, clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().qel_code, "QEL_E_INVALID_LOG_DIR");
}

TEST(LoadEventsText, OnlyADictionaryIsACompleteEmptySearch) {
  testing::TempDir dir;
  dir.write("1Cv8.lgf", "{2,\"A\",1},");
  qel_platform::testing::FakeClock clock;
  auto summary = load_events(dir.str(), {}, [](EventlogRecord) { return true; }, clock);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->files, 0u);
  EXPECT_TRUE(summary->search_complete);
  EXPECT_FALSE(summary->log_start);
}

TEST(LoadEventsSqlite, TheWholeTableIsReadOrTheRowsPastTheLimitAreCounted) {
  testing::TempDir dir;
  std::string rows = "INSERT INTO EventLog (date) VALUES ";
  // Dates count tenths of a millisecond, so 36'000'000 is one hour. The 100 rows are hourly from
  // 2024-01-01 00:00, and the last, 99 hours later, falls on 2024-01-05 03:00.
  for (int i = 0; i < 100; ++i) rows += (i ? "," : "") + std::string("(") + std::to_string(638396640000000 + i * 36'000'000LL) + ")";
  testing::build_lgd(dir.str() + "/1Cv8.lgd", rows + ";");
  qel_platform::testing::FakeClock clock;
  int seen = 0;
  const auto visitor = [&](EventlogRecord) { return ++seen < 10; };
  auto summary = load_events(dir.str(), {}, visitor, clock);
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen, 100);  // a visitor that has enough still gets every row
  EXPECT_EQ(summary->files, 1u);
  EXPECT_TRUE(summary->search_complete);
  EXPECT_FALSE(summary->matches);
  EXPECT_EQ(format_datetime_seconds(*summary->log_start), "2024-01-01T00:00:00");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-01T00:00:00");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_to), "2024-01-05T03:00:00");

  struct Case {
    const char* name;
    std::optional<format::NaiveDateTime> from;
    std::optional<format::NaiveDateTime> to;
    std::uint64_t limit;
    int seen;
    std::optional<std::uint64_t> matches;
  };
  // matches is set when the limit cuts rows off. With hourly rows 2 January holds 24, of which 10
  // are handed over; under a limit of 1000 the 100 rows fit and the count stays unset.
  const std::vector<Case> cases = {
      {"newest 10 of all", std::nullopt, std::nullopt, 10, 10, 100},
      {"newest 10 of a day", make_datetime(2024, 1, 2, 0, 0, 0), make_datetime(2024, 1, 2, 23, 59, 59), 10, 10, 24},
      {"all fit", std::nullopt, std::nullopt, 1000, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadOptions options;
    options.from = c.from;
    options.to = c.to;
    options.row_limit = c.limit;
    seen = 0;
    summary = load_events(dir.str(), options, [&](EventlogRecord) { return static_cast<std::uint64_t>(++seen) < c.limit; }, clock);
    ASSERT_TRUE(summary);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(summary->matches, c.matches);
    EXPECT_TRUE(summary->search_complete);
    // The scanned range reaches back to the start of the log, not just to the oldest row the
    // visitor got.
    EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-01T00:00:00");
  }
}

TEST(LoadEventsSqlite, BudgetEndsTheReadAndKeepsTheNewestRows) {
  testing::TempDir dir;
  std::string rows = "INSERT INTO EventLog (date) VALUES ";
  for (int i = 0; i < 100; ++i) rows += (i ? "," : "") + std::string("(") + std::to_string(638396640000000 + i * 36'000'000LL) + ")";
  testing::build_lgd(dir.str() + "/1Cv8.lgd", rows + ";");
  qel_platform::testing::FakeClock clock;
  int seen = 0;
  const auto slow = [&](EventlogRecord) {
    // Rows arrive as 03:00, 02:00 and 01:00 of 5 January. The clock jumps on the third, so the
    // complete range begins one nanosecond after 01:00.
    if (++seen == 3) clock.advance(std::chrono::seconds(21));
    return true;
  };
  auto summary = load_events(dir.str(), {}, slow, clock);
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen, 3);
  EXPECT_FALSE(summary->search_complete);
  EXPECT_TRUE(summary->stopped_inside_file);
  EXPECT_EQ(format::format_event_datetime(*summary->complete_from), "2024-01-05T01:00:00.000000001");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-05T01:00:00");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_to), "2024-01-05T03:00:00");

  // Background work reads on whatever the budget.
  LoadOptions background;
  background.background = true;
  seen = 0;
  summary = load_events(dir.str(), background, slow, clock);
  ASSERT_TRUE(summary);
  EXPECT_EQ(seen, 100);
  EXPECT_TRUE(summary->search_complete);
}

// A clock that moves one second every time it is read.
class TickingClock final : public qel_platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  // Time passes by being asked for, so a budget can run out while no row reaches the visitor. The
  // field is mutable because the interface makes this method const.
  std::chrono::steady_clock::time_point steady_now() const override {
    steady_ += std::chrono::seconds(1);
    return steady_;
  }

 private:
  mutable std::chrono::steady_clock::time_point steady_{};
};

TEST(LoadEventsSqlite, BudgetEndsAQueryThatFindsNothingForLong) {
  testing::TempDir dir;
  // The 100000 rows have severity 1, which a query for errors does not match. The visitor is not
  // called, so the stop must come from budget checks made while the query itself is running.
  testing::build_lgd(dir.str() + "/1Cv8.lgd", R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO EventLog (date, severity) SELECT 638396640000000 + i, 1 FROM n;)");
  TickingClock clock;
  LoadOptions errors;
  errors.log_levels = std::vector{format::LogLevel::Error};
  auto summary = load_events(dir.str(), errors, [](EventlogRecord) { return true; }, clock);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->search_complete);
  EXPECT_TRUE(summary->stopped_inside_file);
  EXPECT_FALSE(summary->complete_from);  // not one row was read
  EXPECT_FALSE(summary->scanned_from);
  EXPECT_FALSE(summary->scanned_to);
}

TEST(LoadEventsSqlite, BudgetEndingTheCountLeavesTheSearchIncomplete) {
  testing::TempDir dir;
  // Rows are one second apart, so the newest lies 100000 s after the start of 1 January: 27 h 46
  // min 40 s, which is 2 January 03:46:40.
  testing::build_lgd(dir.str() + "/1Cv8.lgd", R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO EventLog (date, severity) SELECT 638396640000000 + i * 10000, 1 FROM n;)");
  TickingClock clock;
  LoadOptions newest;
  newest.log_levels = std::vector{format::LogLevel::Information};
  newest.row_limit = 1;
  auto summary = load_events(dir.str(), newest, [](EventlogRecord) { return false; }, clock);
  ASSERT_TRUE(summary);
  // A count that was cut short is left unset rather than reported too low, and the scanned range
  // is just the single row handed over.
  EXPECT_FALSE(summary->matches);
  EXPECT_FALSE(summary->search_complete);
  EXPECT_TRUE(summary->stopped_inside_file);
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_from), "2024-01-02T03:46:40");
  EXPECT_EQ(format_datetime_seconds(*summary->scanned_to), "2024-01-02T03:46:40");
}

TEST(LoadEventsSqlite, ReaderFailureNamesTheDatabase) {
  testing::TempDir dir;
  // With false as the last argument the database has no UserCodes table, so the reader fails and
  // the whole call returns an error.
  testing::build_lgd(dir.str() + "/1Cv8.lgd", "SELECT 1;", false);
  qel_platform::testing::FakeClock clock;
  auto summary = load_events(dir.str(), {}, [](EventlogRecord) { return true; }, clock);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().qel_code, "QEL_E_PARSE");
  EXPECT_TRUE(summary.error().human_message.starts_with("Не удалось прочитать SQLite-журнал " + dir.str() +
                                                        "/1Cv8.lgd: sqlite query failed: no such table: UserCodes"));
}

}  // namespace
}  // namespace qel_eventlog_server::tools
