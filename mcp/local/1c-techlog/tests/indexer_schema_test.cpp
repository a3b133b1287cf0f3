/*
 * Tests how the index file is opened and prepared: creating or upgrading tables, keeping read
 * marks for log files, and telling a busy file from a damaged one. Opening goes through
 * ensure_schema or index_busy, and the tests then query the returned connection directly. A file
 * is released when its connection is destroyed, so scopes and reassignments matter to the order of
 * steps. The program also starts itself again as a second process that holds the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "indexer/damaged.hpp"
#include "indexer/schema.hpp"
#include "indexer/side_files.hpp"
#include "indexer_fixture.hpp"
#include "qel_platform/process.hpp"

namespace qel_techlog_server::indexer {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::IndexFixture;

constexpr const char* hold_variable = "QEL_TECHLOG_TEST_HOLD_INDEX";

// Re-run of this test program as the other process: holds the index until
// its input ends.
const bool held_by_child = [] {
  const char* path = std::getenv(hold_variable);
  // In a normal run the variable is unset and the tests go on. Otherwise this code runs before
  // main and ends the process itself, so the child runs no tests.
  if (path == nullptr) return false;
  auto open_files = duckdb::OpenFiles::create();
  auto connection = duckdb::Connection::open(*open_files, path, duckdb::OpenConfig{"512MB", 1, std::nullopt, {}});
  // The flush lets the parent, which waits for this line, know that the file is held; on failure
  // it gets the reason instead.
  std::cout << (connection ? "ready" : connection.error().message) << std::endl;
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
  std::_Exit(connection ? 0 : 1);
}();

// The writer checkpoints after 64 MiB of log, not DuckDB's 16 MiB: a
// round's commit of one row group does not reach it alone.
TEST_F(IndexFixture, WriterCheckpointsAfter64MiBOfLog) {
  auto connection = schema::ensure_schema(context_, dir_ / "techlog.duckdb", schema::job_lock_policy);
  ASSERT_TRUE(connection) << connection.error().to_string();
  EXPECT_EQ(count(*connection,
                  "SELECT CASE WHEN value = '64.0 MiB' THEN 1 ELSE 0 END FROM duckdb_settings() WHERE name = "
                  "'checkpoint_threshold'"),
            1);
}

TEST_F(IndexFixture, SchemaIsCreatedInMissingFolderAndReopened) {
  const auto path = dir_ / "new" / "deeper" / "techlog.duckdb";
  {
    auto connection = schema::ensure_schema(context_, path, schema::job_lock_policy);
    ASSERT_TRUE(connection) << connection.error().to_string();
    ASSERT_TRUE(schema::ensure_progress_table(*connection));
    insert(*connection, {{at(2024, 5, 21, 13)}});
  }
  // The inner scope has closed the first connection. With it still open this call would find the
  // file busy; the empty sleeps_ at the end shows that no retry was needed.
  auto again = schema::ensure_schema(context_, path, schema::job_lock_policy);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(count(*again, "SELECT COUNT(*) FROM information_schema.tables WHERE table_name LIKE 'techlog_%'"), 5);
  EXPECT_EQ(count(*again, "SELECT COUNT(*) FROM techlog_events"), 1);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(IndexFixture, AFileWithoutTheIdColumnsGetsThemFilledOnOpen) {
  {
    auto open_files = duckdb::OpenFiles::create();
    auto old = duckdb::Connection::open(*open_files, index_path(), duckdb::OpenConfig{"512MB", 1, std::nullopt, {}});
    ASSERT_TRUE(old) << old.error().message;
    // The table lacks session_id and connect_id. The first row below carries both ids in its props
    // and the second carries neither, so after the upgrade the first must have 7 and 12, and the
    // second NULL in both columns.
    ASSERT_TRUE(old->query(
        "CREATE TABLE techlog_events (datetime TIMESTAMP NOT NULL, duration_us UBIGINT NOT NULL, event_name VARCHAR "
        "NOT NULL, level VARCHAR NOT NULL, process_dir VARCHAR NOT NULL, log_file VARCHAR NOT NULL, props VARCHAR NOT "
        "NULL, positional_tokens VARCHAR NOT NULL)"));
    ASSERT_TRUE(old->query(
        "INSERT INTO techlog_events VALUES "
        "('2024-05-21 13:00:00', 1, 'CALL', '0', 'rphost_1', '24052113.log', "
        "'{\"SessionID\":\"7\",\"t:connectID\":\"12\"}', '[]'), "
        "('2024-05-21 13:00:01', 1, 'CALL', '0', 'rphost_1', '24052113.log', '{\"Usr\":\"a\"}', '[]')"));
    auto before = schema::has_id_columns(*old);
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
  }
  {
    auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    ASSERT_TRUE(connection) << connection.error().to_string();
    auto after = schema::has_id_columns(*connection);
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);
    EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_events WHERE session_id = '7' AND connect_id = '12'"),
              1);
    EXPECT_EQ(
        count(*connection, "SELECT COUNT(*) FROM techlog_events WHERE session_id IS NULL AND connect_id IS NULL"), 1);
  }
  // A second open leaves the filled columns alone.
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_events WHERE session_id = '7'"), 1);
}

TEST_F(IndexFixture, OldIndexesAreDroppedOnOpen) {
  {
    auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->query("CREATE INDEX idx_techlog_datetime ON techlog_events (datetime)"));
  }
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM duckdb_indexes()"), 0);
}

TEST_F(IndexFixture, ProgressTableIsSeededOnceFromEvents) {
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  // Two events share 24052113.log and one is in 24052114.log, so seeding makes two marks, one for
  // each file. Their indexed_bytes are NULL, as the events do not tell how far a file was read.
  insert(*connection, {{at(2024, 5, 21, 13)}, {at(2024, 5, 21, 13, 5)}, {at(2024, 5, 21, 14), "CALL", 1, "rphost_100", "24052114.log"}});
  ASSERT_TRUE(schema::ensure_progress_table(*connection));
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_index_progress WHERE indexed_bytes IS NULL"), 2);
  ASSERT_TRUE(connection->query("DELETE FROM techlog_index_progress"));
  // The events are still there but the emptied table stays empty: seeding goes with creating the
  // table, not with finding it empty.
  ASSERT_TRUE(schema::ensure_progress_table(*connection));
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_index_progress"), 0);
}

TEST_F(IndexFixture, ReadOffsetTellsStaleMarks) {
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(schema::ensure_progress_table(*connection));
  ASSERT_TRUE(connection->query(
      "INSERT INTO techlog_index_progress VALUES ('p', 'known.log', 100), ('p', 'old.log', NULL)"));
  struct Case {
    const char* file;
    std::uint64_t length;
    bool stale;
    std::uint64_t offset;
  };
  // A file without a mark is new and starts at 0. A NULL mark is stale, since its position is
  // unknown. A mark of 100 is stale for a length of 99, as the file is shorter than what was read,
  // and good for 100 and 500. The stale mark still returns 100, so a caller has to look at stale
  // before using the offset.
  for (const auto& c : {Case{"new.log", 50, false, 0}, Case{"old.log", 50, true, 0}, Case{"known.log", 99, true, 100},
                        Case{"known.log", 100, false, 100}, Case{"known.log", 500, false, 100}}) {
    auto mark = schema::read_offset(*connection, "p", c.file, c.length);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->stale, c.stale) << c.file << " " << c.length;
    EXPECT_EQ(mark->offset, c.offset) << c.file << " " << c.length;
  }
}

TEST_F(IndexFixture, DropAndForgetFiles) {
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  insert(*connection, {{at(2024, 5, 21, 13)}, {at(2024, 5, 21, 14), "CALL", 1, "rphost_100", "24052114.log"}});
  // Comes after the insert so that both files get a seeded mark; drop_file_data then has to remove
  // one file's event together with its mark.
  ASSERT_TRUE(schema::ensure_progress_table(*connection));
  ASSERT_TRUE(schema::drop_file_data(*connection, "rphost_100", "24052113.log"));
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_events"), 1);
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_index_progress"), 1);
  auto forgotten = schema::forget_progress(*connection, [](const format::stream::FileKey&) { return true; });
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(*forgotten, 1u);
  EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM techlog_events"), 1);
}

TEST(IndexLockText, KnowsLockErrors) {
  struct Case {
    const char* text;
    bool lock;
  };
  // Detection works on the message text. The last case also starts with IO Error, so that prefix
  // alone must not count as a lock.
  for (const auto& c : {Case{"IO Error: Could not set lock on file \"x\": Conflicting lock", true},
                        Case{"database is already open", true}, Case{"файл занят другим процессом", true},
                        Case{"being used by another process", true}, Case{"IO Error: Cannot open file \"x\"", false}}) {
    EXPECT_EQ(schema::is_lock_error(c.text), c.lock) << c.text;
  }
}

TEST(IndexSideFiles, AppendSuffixToFullName) {
  // The suffix goes behind the extension, as DuckDB names its own log; replacing the extension
  // would give techlog.wal.
  EXPECT_EQ(side_files::side_file_path("/d/techlog.duckdb", ".wal"), std::filesystem::path("/d/techlog.duckdb.wal"));
  EXPECT_EQ(side_files::side_file_path("techlog.duckdb", ".compact-done"),
            std::filesystem::path("techlog.duckdb.compact-done"));
  EXPECT_EQ(side_files::index_dir("techlog.duckdb"), std::filesystem::path("."));
}

TEST_F(IndexFixture, SecondWriterInThisProcessIsBusy) {
  auto first = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(first);
  // The extra dot spells the same file in another way, which must not hide that it is open. Three
  // tries give two waits, 250 ms and then double.
  auto second = damaged::index_busy(context_, dir_ / "." / "techlog.duckdb", {250ms, 3});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().qel_code, "QEL_E_INDEX_BUSY");
  EXPECT_EQ(second.error().human_message, damaged::busy_human_message);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("busy, round skipped (")) << lines_[0];

  auto reader = schema::open_db(context_, index_path(), false, "READ_ONLY");
  EXPECT_FALSE(reader);
  // Assigning an error destroys the writer's connection and so releases the file for the readers.
  first = std::unexpected(index_error::IndexError{});
  auto readers = std::vector<duckdb::Connection>{};
  for (int i = 0; i < 2; ++i) {
    auto r = schema::open_db(context_, index_path(), true, "READ_ONLY");
    ASSERT_TRUE(r) << r.error().message;
    readers.push_back(std::move(*r));
  }
  // Readers share the file with each other but keep a writer out.
  auto writer = schema::ensure_schema(context_, index_path(), {250ms, 1});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind, index_error::IndexError::Kind::Locked);
  readers.clear();
  EXPECT_TRUE(schema::ensure_schema(context_, index_path(), {250ms, 1}));
}

TEST_F(IndexFixture, FileHeldByAnotherProcessIsBusyUntilReleased) {
  // Creates the file and closes it at the end of the statement, so the child can open it.
  ASSERT_TRUE(schema::ensure_schema(context_, index_path(), schema::job_lock_policy));
  auto self = qel_platform::process::current_executable();
  ASSERT_TRUE(self);
  qel_platform::process::SpawnOptions options;
  options.program = *self;
  options.set_environment[hold_variable] = index_path().string();
  options.stderr_mode = qel_platform::process::Stdio::Inherit;
  auto child = qel_platform::process::Child::spawn(options);
  ASSERT_TRUE(child);
  auto ready = child->read_stdout_line();
  ASSERT_TRUE(ready && *ready);
  ASSERT_EQ(**ready, "ready");

  auto held = schema::ensure_schema(context_, index_path(), {250ms, 7});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, index_error::IndexError::Kind::Locked);
  EXPECT_TRUE(held.error().to_string().starts_with("index is held by readers at ")) << held.error().to_string();
  // Seven tries give six waits, doubling from 250 ms to 8 s. They would take 15.75 s if slept.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms}));

  child->close_stdin();
  // The child holds the file until it ends, and closing its input only asks for that. Without this
  // wait the single try that follows would race with the exit.
  auto status = child->wait();
  ASSERT_TRUE(status && status->success());
  EXPECT_TRUE(schema::ensure_schema(context_, index_path(), {250ms, 1}));
}

TEST_F(IndexFixture, OtherOpenFailureIsNotRetried) {
  {
    // A block of x bytes is no DuckDB file, so the open fails on content and not on a lock.
    auto file = qel_platform::files::create_exclusive(index_path());
    ASSERT_TRUE(file);
    const std::string junk(4096, 'x');
    ASSERT_TRUE(file->write_all({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}));
  }
  auto opened = damaged::index_busy(context_, index_path(), schema::job_lock_policy);
  ASSERT_FALSE(opened);
  // Such a file gets QEL_E_INDEX_OPEN at once, with no wait and no busy line, since the content
  // would be the same on another try.
  EXPECT_EQ(opened.error().qel_code, "QEL_E_INDEX_OPEN");
  EXPECT_TRUE(opened.error().human_message.starts_with("Не открылся DuckDB-индекс " + index_path().string() +
                                                       ": failed to open DuckDB at "));
  EXPECT_TRUE(damaged::is_damaged_index_error(opened.error().human_message)) << opened.error().human_message;
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(IndexFixture, DatabaseSizeCountsUsedBlocks) {
  auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
  ASSERT_TRUE(connection);
  std::vector<testing::Event> events;
  for (unsigned i = 0; i < 2000; ++i) events.push_back({at(2024, 5, 21, 13, i % 60), "CALL", i});
  insert(*connection, events);
  // Moves the rows from the log into blocks of the database file, so that the size read next
  // includes them.
  ASSERT_TRUE(connection->query("CHECKPOINT"));
  auto size = schema::database_size(*connection);
  ASSERT_TRUE(size);
  EXPECT_GT(*size, 0u);
}

}  // namespace
}  // namespace qel_techlog_server::indexer
