/*
 * Checks how an index recovers and keeps its bookkeeping: a damaged file is moved aside and a new
 * index started, leftovers are removed by age, progress marks follow the source directory, and the
 * floor hour moves upwards. File ages are measured against the fake clock, so tests set write
 * times from it and then advance it. Log text is compared through lines_, which some tests clear
 * to leave out the lines of earlier steps. Connections are kept in inner blocks or dropped by hand
 * before the same index is moved or opened again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "format/scan.hpp"
#include "indexer/compact_copy.hpp"
#include "indexer/damaged.hpp"
#include "indexer/schema.hpp"
#include "indexer/side_files.hpp"
#include "indexer/source_floor.hpp"
#include "indexer_fixture.hpp"
#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer {
namespace {

using namespace std::chrono_literals;
using side_files::side_file_path;
using testing::at;
using testing::IndexFixture;

// The stream closes at the end of the statement, so a write time set afterwards is not overwritten
// by a late flush.
void indexer_damaged_write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Converts to the file clock, so that ages computed from the fake clock come out exact.
void set_written(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

TEST_F(IndexFixture, DamagedDuckDbFileIsSetAside) {
  { ASSERT_TRUE(schema::ensure_schema(context_, index_path(), schema::job_lock_policy)); }
  // Both logs exist beforehand: the index's own has to move along, and the older one in its target
  // place has to give way.
  indexer_damaged_write_text(side_file_path(index_path(), ".wal"), "log");
  indexer_damaged_write_text(side_file_path(index_path(), ".broken.wal"), "older log");
  // The file itself is intact here. The error text marks it as damaged, and its DuckDB header
  // allows it to be moved.
  const damaged::JobError error{"QEL_E_INDEX_OPEN", "Corrupt database file"};
  ASSERT_TRUE(damaged::handle_damaged_index(context_, index_path(), error));
  EXPECT_FALSE(std::filesystem::exists(index_path()));
  EXPECT_TRUE(std::filesystem::exists(side_file_path(index_path(), ".broken")));
  std::ifstream wal(side_file_path(index_path(), ".broken.wal"));
  // The content tells the moved log from the one that lay there before.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(wal), {}), "log");
  // The copy is stamped with the time it was set aside. Its retention term would otherwise run
  // from the last write to the index.
  EXPECT_EQ(qel_platform::files::modified_time(side_file_path(index_path(), ".broken")).value(), clock_->now());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "WARN index file is damaged (Corrupt database file); moved aside to " +
                           side_file_path(index_path(), ".broken").string() +
                           ", indexing starts over from an empty index");
}

// The message alone is not enough to move a file. Without the header it may be somebody's document
// under a wrongly configured path.
TEST_F(IndexFixture, FileWithoutDuckDbHeaderIsRefusedAndLeftAlone) {
  indexer_damaged_write_text(index_path(), "not an index at all, somebody's document");
  const damaged::JobError error{"QEL_E_INDEX_OPEN", "x: not a valid DuckDB database file"};
  // The int is a placeholder for the success type; the call is handed a failed result. The
  // original code is kept and the reason for the refusal is appended to the message.
  auto result = damaged::set_aside_if_damaged<int>(context_, index_path(), std::unexpected(error));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().qel_code, "QEL_E_INDEX_OPEN");
  EXPECT_TRUE(result.error().human_message.starts_with(error.human_message + "; испорченный файл не удалось отложить: "));
  EXPECT_TRUE(std::filesystem::exists(index_path()));
  EXPECT_FALSE(std::filesystem::exists(side_file_path(index_path(), ".broken")));
}

// A server killed while DuckDB created the index leaves an empty file; the
// next open sets it aside and starts a new index instead of failing for good.
TEST_F(IndexFixture, EmptyFileOfACutShortCreationIsSetAsideAndTheIndexStartsOver) {
  write_text(index_path(), "");
  // Opening an empty file fails and does not repair it. Setting it aside is a separate step, and
  // the open after it succeeds.
  auto opened = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_FALSE(opened);
  const auto error = damaged::open_failure(index_path(), opened.error());
  // The rest depends on this recognition: an error not known as damage would leave the empty file
  // in place and fail each later open too.
  ASSERT_TRUE(damaged::is_damaged_index_error(error.human_message)) << error.human_message;
  ASSERT_TRUE(damaged::handle_damaged_index(context_, index_path(), error));
  EXPECT_TRUE(std::filesystem::exists(side_file_path(index_path(), ".broken")));
  EXPECT_TRUE(schema::ensure_schema(context_, index_path(), schema::job_lock_policy));
  EXPECT_TRUE(side_files::has_duckdb_header(index_path()));
  // Its set-aside copy goes after the retention term like any other.
  clock_->advance(7 * 24h);
  // Setting the file aside logged a line of its own, which would spoil the comparison below.
  lines_.clear();
  damaged::remove_stale_broken_copy(context_, index_path());
  EXPECT_FALSE(std::filesystem::exists(side_file_path(index_path(), ".broken")));
  EXPECT_EQ(lines_, std::vector<std::string>{"stale broken copy of " + index_path().string() +
                                             " removed after the retention term"});
}

TEST_F(IndexFixture, StaleBrokenCopyGoesAfterSevenDays) {
  { ASSERT_TRUE(schema::ensure_schema(context_, index_path(), schema::job_lock_policy)); }
  const auto broken = side_file_path(index_path(), ".broken");
  std::filesystem::rename(index_path(), broken);
  // The path is built from the copy's name, giving .broken.wal, so the log goes together with its
  // copy.
  indexer_damaged_write_text(side_file_path(broken, ".wal"), "log");
  set_written(broken, clock_->now());
  // One hour short of seven days, when the copy must still be there.
  clock_->advance(7 * 24h - 1h);
  damaged::remove_stale_broken_copy(context_, index_path());
  EXPECT_TRUE(std::filesystem::exists(broken));
  // Now exactly seven days: the limit itself counts as old enough.
  clock_->advance(1h);
  damaged::remove_stale_broken_copy(context_, index_path());
  EXPECT_FALSE(std::filesystem::exists(broken));
  EXPECT_FALSE(std::filesystem::exists(side_file_path(broken, ".wal")));
  EXPECT_EQ(lines_, std::vector<std::string>{"stale broken copy of " + index_path().string() +
                                             " removed after the retention term"});
}

TEST_F(IndexFixture, OnlyOldSpillDirectoriesOfThisIndexAreRemoved) {
  const auto now = clock_->now();
  struct Entry {
    std::string name;
    bool directory;
    std::chrono::minutes age;
    bool removed;
  };
  // A directory goes when its name starts with this index's name and .tmp., and it is at least 60
  // minutes old. The other rows each miss one condition: 59 minutes, a plain file, another index.
  const std::vector<Entry> entries{{"techlog.duckdb.tmp.0123456789abcdef0123456789abcdef", true, 60min, true},
                                   {"techlog.duckdb.tmp.fedcba9876543210fedcba9876543210", true, 59min, false},
                                   {"techlog.duckdb.tmp.aaaa", false, 120min, false},
                                   {"other.duckdb.tmp.aaaa", true, 120min, false}};
  for (const auto& e : entries) {
    const auto path = dir_ / e.name;
    if (e.directory) {
      std::filesystem::create_directory(path);
      // Gives the directory content, so that removing it has to be recursive.
      indexer_damaged_write_text(path / "spill.bin", "x");
    } else {
      indexer_damaged_write_text(path, "x");
    }
    // Comes after the file inside is created, since adding an entry renews the directory's own
    // write time.
    set_written(path, now - e.age);
  }
  const auto removed = compact_copy::remove_orphan_temp_dirs(context_, index_path());
  EXPECT_EQ(removed.size(), 1u);
  for (const auto& e : entries) EXPECT_EQ(std::filesystem::exists(dir_ / e.name), !e.removed) << e.name;
}

// The key is made from the text alone: lower case, backslashes, no long path prefix, no trailing
// separator, and dot parts resolved. In the third spelling logs and the two dots cancel out, which
// leaves c:\techlog.
TEST(IndexDirKey, SameDirectoryInManySpellings) {
  for (const char* spelling : {"C:/TechLog/", "c:\\techlog", "\\\\?\\C:\\TechLog\\.\\logs\\.."}) {
    EXPECT_EQ(source_floor::dir_key(spelling), "c:\\techlog") << spelling;
  }
  // The UNC form of the prefix turns back into two leading backslashes, so a share keeps its usual
  // shape.
  EXPECT_EQ(source_floor::dir_key("\\\\?\\UNC\\Server\\Share"), "\\\\server\\share");
  EXPECT_EQ(source_floor::dir_key("/var/log/1C"), "\\var\\log\\1c");
}

TEST_F(IndexFixture, FloorOnlyRises) {
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  // A new index has no floor, which is an empty value and not an error.
  EXPECT_EQ(source_floor::floor_hour(*connection).value(), std::nullopt);
  ASSERT_TRUE(source_floor::raise_floor(*connection, at(2025, 3, 1, 10)));
  // Raising to an earlier hour succeeds but changes nothing, so the floor stays at 10.
  ASSERT_TRUE(source_floor::raise_floor(*connection, at(2025, 3, 1, 8)));
  EXPECT_EQ(source_floor::floor_hour(*connection).value(), at(2025, 3, 1, 10));
  ASSERT_TRUE(source_floor::raise_floor(*connection, at(2025, 3, 1, 12)));
  EXPECT_EQ(source_floor::floor_hour(*connection).value(), at(2025, 3, 1, 12));
  // Three calls leave a single row: the floor is replaced, not collected.
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_index_floor"), 1);
}

class SourceFloorTest : public IndexFixture {
 protected:
  // Builds a scan from relative names under a root. The files need not exist, because the checks
  // work on their paths.
  format::stream::TechlogScan scan(const std::filesystem::path& root, std::vector<std::string> files) {
    format::stream::TechlogScan s;
    s.root = root;
    for (const auto& f : files) s.files.push_back(root / f);
    return s;
  }
};

TEST_F(SourceFloorTest, ClearFloorFileIsAppliedAndRemoved) {
  struct Case {
    std::string content;
    std::optional<local_time::LocalDateTime> floor;
  };
  // Spaces and the line break around the time are ignored. The second text has no T and no seconds
  // and is not accepted as a time.
  for (const auto& c : {Case{"  2025-03-01T10:00:00\n", at(2025, 3, 1, 10)}, Case{"2025-03-01 10:00", std::nullopt}}) {
    lines_.clear();
    // Each pass starts with no index, so a floor stored by the pass before cannot show up in the
    // next.
    std::filesystem::remove(index_path());
    indexer_damaged_write_text(side_file_path(index_path(), ".floor"), c.content);
    auto connection =
        source_floor::check_source_and_floor(context_, index_path(), scan("/logs", {"rphost_1/25030109.log"}),
                                             std::nullopt, schema::job_lock_policy);
    ASSERT_TRUE(connection) << connection.error().human_message;
    EXPECT_EQ(source_floor::floor_hour(*connection).value(), c.floor) << c.content;
    // The file goes away in both cases. An unreadable one would otherwise come up again on each
    // round.
    EXPECT_FALSE(std::filesystem::exists(side_file_path(index_path(), ".floor")));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].starts_with("index cleared; tech log hours before 2025-03-01 10:00:00"), c.floor.has_value())
        << lines_[0];
  }
}

TEST_F(SourceFloorTest, ChangedDirectoryReadsKnownFilesAgain) {
  {
    auto connection = source_floor::check_source_and_floor(context_, index_path(), scan("/old", {"rphost_100/24052113.log"}),
                                                           std::nullopt, schema::job_lock_policy);
    ASSERT_TRUE(connection);
    // One event for each of two files. The later scan of the new directory lists the 13 o'clock
    // file but not the 14 o'clock one.
    insert(*connection, {{at(2024, 5, 21, 13)}, {at(2024, 5, 21, 14), "CALL", 1, "rphost_100", "24052114.log"}});
    ASSERT_TRUE(connection->query("INSERT INTO techlog_index_progress VALUES ('rphost_100', '24052113.log', 10), "
                                  "('rphost_100', '24052114.log', 10)"));
  }
  // The spelling differs in case and by a trailing slash but gives the same key, so both marks
  // survive.
  auto same = source_floor::check_source_and_floor(context_, index_path(), scan("/OLD/", {"rphost_100/24052113.log"}),
                                                   std::nullopt, schema::job_lock_policy);
  ASSERT_TRUE(same);
  EXPECT_EQ(count(*same, "SELECT COUNT(*) FROM techlog_index_progress"), 2);
  // Puts an error in place of the connection, which closes it before the index is opened again.
  same = std::unexpected(damaged::JobError{});
  auto changed = source_floor::check_source_and_floor(context_, index_path(), scan("/new", {"rphost_100/24052113.log"}),
                                                      std::nullopt, schema::job_lock_policy);
  ASSERT_TRUE(changed);
  // The 13 o'clock file is found in the new directory, so its event is dropped and will be read
  // again. The event of the 14 o'clock file stays, as nothing there could replace it.
  EXPECT_EQ(count(*changed, "SELECT COUNT(*) FROM techlog_events"), 1);
  // Marks tell how far the old files were read and would make the new ones start in the wrong
  // place, so both go.
  EXPECT_EQ(count(*changed, "SELECT COUNT(*) FROM techlog_index_progress"), 0);
  EXPECT_EQ(lines_.back(), "tech log directory changed from \\old to \\new; 1 files are read again, events of 1 files "
                           "of the old directory are kept");
}

TEST_F(SourceFloorTest, MarksOfDeletedFilesGoBelowTheBound) {
  // The marked file covers 8:00 to 9:00. A bound of 9:00 lies at its end and removes the mark;
  // 8:30 falls inside the hour and keeps it.
  for (auto [bound, kept] : {std::pair{at(2024, 5, 21, 9), 0}, std::pair{at(2024, 5, 21, 8, 30), 1}}) {
    std::filesystem::remove(index_path());
    {
      auto connection = source_floor::check_source_and_floor(context_, index_path(), scan("/logs", {"p/24052110.log"}),
                                                             std::nullopt, schema::job_lock_policy);
      ASSERT_TRUE(connection);
      // The marked file is not in the scan below, so it counts as deleted. A file still listed
      // would be a different case.
      ASSERT_TRUE(connection->query("INSERT INTO techlog_index_progress VALUES ('p', '24052108.log', 5)"));
    }
    auto connection = source_floor::check_source_and_floor(context_, index_path(), scan("/logs", {"p/24052110.log"}),
                                                           bound, schema::job_lock_policy);
    ASSERT_TRUE(connection);
    EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_index_progress"), kept);
  }
}

TEST_F(IndexFixture, CompactionCopyHoldsEveryEvent) {
  {
    auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(schema::ensure_progress_table(*connection));
    // 13:01 and 13:02 share a chunk and 13:25 falls into another, which gives the two chunks
    // below.
    insert(*connection, {{at(2024, 5, 21, 13, 1)}, {at(2024, 5, 21, 13, 2)}, {at(2024, 5, 21, 13, 25)}});
  }
  compact_copy::CopyContext copy;
  copy.write_cap = 33'554'432;
  copy.pause_check = [] { return compact_copy::Pause::go_on; };
  const auto copy_path = side_file_path(index_path(), ".compact");
  auto outcome = compact_copy::compact(context_, index_path(), copy_path, copy);
  ASSERT_TRUE(std::holds_alternative<compact_copy::CopyDone>(outcome));
  EXPECT_EQ(std::get<compact_copy::CopyDone>(outcome).chunks, 2u);
  // Two chunks have one pause between them. It goes to the injected sleeper, so the test does not
  // wait.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{500ms});
  // Opening the copy like any index shows that it is complete enough to take the original's place.
  auto check = schema::ensure_schema(context_, copy_path, schema::job_lock_policy);
  ASSERT_TRUE(check);
  EXPECT_EQ(count(*check, "SELECT COUNT(*) FROM techlog_events"), 3);
  EXPECT_EQ(compact_copy::grouped(1234567), "1 234 567");
}

}  // namespace
}  // namespace qel_techlog_server::indexer
