// Opening qel.db, the change hook and its signal, and the error texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_store_fixture.hpp"
#include "qel_exec_core/db/handle.hpp"
#include "test_dir.hpp"
#include "qel_exec_core/db/migrate.hpp"

namespace qel_exec_core::db {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using testing::wakes_at_once;

using qel_exec_core::testing::TestDir;

std::string scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out = "<none>";
  // SQLite owns the column text and frees it with the statement, so it has to be copied into `out`
  // before the finalize.
  if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

// `open_client_db` runs before `migrate`, so the change hook is already in place and sees the
// migration's own writes. Tests that want a quiet signal have to drain it first.
DbHandle migrated(const std::string& path) {
  auto handle = open_client_db(*open_connection(path));
  EXPECT_TRUE(handle.has_value());
  EXPECT_TRUE(migrate(handle->connection.get()).has_value());
  return std::move(*handle);
}

TEST(DbHandle, SettingsOfAFile) {
  // Declared before the handle and so destroyed after it: the connection is closed by the time the
  // folder object goes.
  const TestDir dir;
  const DbHandle handle = migrated(dir.file("qel.db"));
  sqlite3* db = handle.connection.get();
  EXPECT_EQ(scalar(db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(fs::exists(dir.file("qel.db-wal")));
  // The migration changes rows but no aliases, so a new database starts with generation 0.
  EXPECT_EQ(handle.alias_generation->load(), 0u);
  // The migration wrote the upload switch's row.
  EXPECT_TRUE(wakes_at_once(*handle.change_notify));
  // The first wait used up the pending wake-up, and nothing has changed since.
  EXPECT_FALSE(wakes_at_once(*handle.change_notify));
}

TEST(DbHandle, InMemoryTakesTheSameSteps) {
  const DbHandle handle = migrated(":memory:");
  EXPECT_EQ(scalar(handle.connection.get(), "PRAGMA user_version"), std::to_string(kSchemaVersion));
  // SQLite can't use WAL for an in-memory database and keeps the mode "memory". Opening must
  // accept that answer instead of treating it as a failure.
  EXPECT_EQ(scalar(handle.connection.get(), "PRAGMA journal_mode"), "memory");
}

TEST(DbHandle, OpenFailures) {
  const TestDir dir;
  // The parent folders don't exist and opening doesn't create them, so SQLite answers
  // SQLITE_CANTOPEN.
  const auto missing = open_connection(dir.file("no/such/folder/qel.db"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ClientDbError::Kind::Sqlite);
  EXPECT_EQ(missing.error().sqlite_error()->code, SQLITE_CANTOPEN);
  // The byte 0xFF can't occur in UTF-8. Such a path gives a validation error rather than an SQLite
  // one.
  const auto bad_name = open_connection("qel\xff.db");
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(to_string(bad_name.error()), "validation error: database path is not valid UTF-8");
}

// SQLite keeps one update hook per connection, so installing the client's hook displaces this one.
// The migration writes rows, and the counter staying at 0 proves that the old hook is gone.
TEST(DbHandle, EarlierHookIsReplaced) {
  auto connection = open_connection(":memory:");
  ASSERT_TRUE(connection.has_value());
  int calls = 0;
  sqlite3_update_hook(
      connection->get(), [](void* n, int, const char*, const char*, sqlite3_int64) { ++*static_cast<int*>(n); },
      &calls);
  auto handle = open_client_db(std::move(*connection));
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(migrate(handle->connection.get()).has_value());
  EXPECT_EQ(calls, 0);
}

struct HookCase {
  const char* name;
  // Runs before the measured statement; whatever it raises or counts is left out of the result.
  const char* setup;
  const char* statement;
  bool notified;
  // Expected growth of the alias generation caused by the statement alone.
  std::uint64_t alias_delta;
};

// Two rows in one statement, so the expected growth of 2 shows that the hook counts rows and not
// statements.
constexpr const char* kAlias =
    "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
    "last_used_at) VALUES ('user_1', 'a', 'h1', 'user', 's', 'f', 'l'), ('user_2', 'b', 'h2', 'user', 's', 'f', 'l');";
constexpr const char* kProfile =
    "INSERT INTO profile (id, tenant_id, ws_endpoint, api_key_alias, created_at, updated_at) "
    "VALUES (1, 'acme', 'w', 'k', 'a', 'a');";
constexpr const char* kPage =
    "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, created_at, updated_at) "
    "VALUES ('p1', 'c', 'reference', 'T', 'B', '{}', 'active', 'a', 'a');";

// The cases keep bare `const char*` pointers, so the joined text needs static storage; a temporary
// string would be gone before the test runs.
const std::string kAliasRolledBack = std::string("BEGIN; ") + kAlias + " ROLLBACK;";
// Sharing is off in a new database; the user switches it on.
const std::string kProfileSharing = std::string(kProfile) + " UPDATE wiki_sync_settings SET enabled = 1;";

class DbChangeHook : public ::testing::TestWithParam<HookCase> {};

// The signal and the generation are independent: alias changes raise only the counter, while
// changes to the profile, the sync settings and the upload queue raise only the signal.
TEST_P(DbChangeHook, SignalsAndCounts) {
  const HookCase& c = GetParam();
  const DbHandle handle = migrated(":memory:");
  sqlite3* db = handle.connection.get();
  ASSERT_EQ(sqlite3_exec(db, c.setup, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  wakes_at_once(*handle.change_notify);  // drop what the setup raised
  // Read after the setup, because a setup that inserts aliases has already moved the counter.
  const std::uint64_t before = handle.alias_generation->load();
  ASSERT_EQ(sqlite3_exec(db, c.statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(wakes_at_once(*handle.change_notify), c.notified);
  EXPECT_EQ(handle.alias_generation->load() - before, c.alias_delta);
}

// The hook fires as rows change, not on commit, so a rolled-back insert still counts 2. Alias
// updates count 0. Writing a setting its current value still signals. A page insert signals only
// when sharing is on, because then a trigger writes to the queue.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbChangeHook,
    ::testing::Values(
        HookCase{"alias_insert_two", "", kAlias, false, 2},
        HookCase{"alias_update", kAlias, "UPDATE mapping_aliases SET last_used_at = 'z' WHERE id = 1;", false, 0},
        HookCase{"alias_delete_one", kAlias, "DELETE FROM mapping_aliases WHERE id = 2;", false, 1},
        HookCase{"alias_rolled_back", "", kAliasRolledBack.c_str(), false, 2},
        HookCase{"profile_insert", "", kProfile, true, 0},
        HookCase{"profile_update", kProfile, "UPDATE profile SET extra_json = '{\"a\":1}';", true, 0},
        HookCase{"profile_delete", kProfile, "DELETE FROM profile WHERE id = 1;", true, 0},
        HookCase{"sync_settings_update", "", "UPDATE wiki_sync_settings SET enabled = 0;", true, 0},
        HookCase{"queue_through_trigger", kProfileSharing.c_str(), kPage, true, 0},
        HookCase{"page_without_upload", "UPDATE wiki_sync_settings SET enabled = 0;", kPage, false, 0},
        HookCase{"audit_insert", "",
                 "INSERT INTO audit_events (trace_id, mcp_server, tool_name, args_hash, status, duration_ms, "
                 "created_at) VALUES ('t', 'm', 'x', 'h', 'ok', 0, 'a');",
                 false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Raises that find nobody waiting don't add up. A woken task must therefore look at all pending
// work, not at one item per wake-up.
TEST(ChangeSignal, SeveralRaisesLeaveOnePendingWakeUp) {
  ChangeSignal signal;
  signal.notify_one();
  signal.notify_one();
  EXPECT_TRUE(wakes_at_once(signal));
  EXPECT_FALSE(wakes_at_once(signal));
}

// With two tasks waiting, one raise resumes exactly one of them, and the second task needs a raise
// of its own.
TEST(ChangeSignal, RaiseWakesOneWaitingTask) {
  ChangeSignal signal;
  asio::io_context context;
  int woken = 0;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          co_await signal.wait();
          ++woken;
        },
        [](std::exception_ptr) {});
  }
  // Runs both coroutines up to their wait. Without this poll the raise would find no waiter and
  // would be kept as pending.
  context.poll();
  EXPECT_EQ(woken, 0);
  signal.notify_one();
  context.poll();
  EXPECT_EQ(woken, 1);
  // The raise went to a waiter, so none is left pending.
  signal.notify_one();
  context.poll();
  EXPECT_EQ(woken, 2);
  EXPECT_FALSE(wakes_at_once(signal));
}

// `wakes_at_once` gives up its wait when no wake-up is there. That abandoned wait must not swallow
// the raise that follows.
TEST(ChangeSignal, CancelledWaitLeavesTheNextRaise) {
  ChangeSignal signal;
  EXPECT_FALSE(wakes_at_once(signal));
  signal.notify_one();
  EXPECT_TRUE(wakes_at_once(signal));
}

// Task 0 has waited longest but is cancelled, so the first raise goes to task 1 and the next to
// task 2. A raise handed to the cancelled task would be lost.
TEST(ChangeSignal, LongestWaiterFirstAndCancelledWaitersSkipped) {
  ChangeSignal signal;
  asio::io_context context;
  std::vector<int> woken;
  // One signal per task, because a cancellation slot holds a single handler. The array is declared
  // before the tasks start and outlives their waits.
  std::array<asio::cancellation_signal, 3> cancels;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value, since the coroutine body runs in a later poll when the loop
    // variable no longer exists.
    asio::co_spawn(
        context,
        [&, i]() -> asio::awaitable<void> {
          co_await signal.wait();
          woken.push_back(i);
        },
        asio::bind_cancellation_slot(cancels[static_cast<std::size_t>(i)].slot(), [](std::exception_ptr) {}));
  }
  context.poll();
  cancels[0].emit(asio::cancellation_type::terminal);
  // Lets the cancelled wait finish before the raise, so the order of the remaining waiters is
  // settled.
  context.poll();
  // Raised from another thread, as from a statement of another task.
  std::thread raiser([&] { signal.notify_one(); });
  // The join comes first so that the raise has surely happened before `woken` is examined, and so
  // that the vector isn't read while another thread runs.
  raiser.join();
  // The waiter resumes on its own executor, not inside the raise.
  EXPECT_TRUE(woken.empty());
  context.poll();
  EXPECT_EQ(woken, (std::vector<int>{1}));
  signal.notify_one();
  context.poll();
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));
  // The context stops once no work is left, so the cancelled task has ended too and no wait is
  // still registered.
  EXPECT_TRUE(context.stopped());
  EXPECT_FALSE(wakes_at_once(signal));
}

struct TextCase {
  ClientDbError error;
  const char* display;
  const char* debug;
  // The debug text in its spread form, with the content indented by four spaces and followed by a
  // comma.
  const char* multiline;
};

class DbErrorText : public ::testing::TestWithParam<TextCase> {};

// The second argument of `debug_string` selects the spread form; without it the text stays on one
// line.
TEST_P(DbErrorText, Forms) {
  const TextCase& c = GetParam();
  EXPECT_EQ(to_string(c.error), c.display);
  EXPECT_EQ(debug_string(c.error), c.debug);
  EXPECT_EQ(debug_string(c.error, true), c.multiline);
}

// Validation messages are quoted and escaped in both debug forms, while migration and JSON
// messages stand bare. The display form leaves inner quotes alone. The extended code carries the
// primary one in its low byte: 2067 = 8 * 256 + 19.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbErrorText,
    ::testing::Values(
        TextCase{ClientDbError::sqlite({19, 2067, "UNIQUE constraint failed: t.x"}),
                 "sqlite error: UNIQUE constraint failed: t.x",
                 "Sqlite(SqliteError { code: 19, extended_code: 2067, message: \"UNIQUE constraint failed: t.x\" })",
                 "Sqlite(\n    SqliteError { code: 19, extended_code: 2067, message: \"UNIQUE constraint failed: t.x\" },\n)"},
        TextCase{ClientDbError::migration("script 3 failed"), "migration error: script 3 failed",
                 "Migration(script 3 failed)", "Migration(\n    script 3 failed,\n)"},
        TextCase{ClientDbError::json("expected value at line 1"), "json (de)serialization error: expected value at line 1",
                 "Json(expected value at line 1)", "Json(\n    expected value at line 1,\n)"},
        TextCase{ClientDbError::validation("alias must exist after insert"),
                 "validation error: alias must exist after insert", "Validation(\"alias must exist after insert\")",
                 "Validation(\n    \"alias must exist after insert\",\n)"},
        TextCase{ClientDbError::validation("say \"hi\""), "validation error: say \"hi\"",
                 "Validation(\"say \\\"hi\\\"\")", "Validation(\n    \"say \\\"hi\\\"\",\n)"}));

}  // namespace
}  // namespace qel_exec_core::db
