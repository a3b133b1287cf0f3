/*
 * Runs whole import rounds against an SQLite store and export files on disk. A test puts files or
 * a stored mark in place, changes the runner where needed, and calls runner::round with a fixed
 * time. It then checks the returned counters, which files are left, the rows and marks in the
 * store, and the captured log. The infobase list and the pauses between retries come from the
 * fixture, so a test can make the profile fail or count the waits without sleeping.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history_fixture.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_history::bsp_history {
namespace {

using qel_observability::Level;
using testing::export_doc;
using testing::key_operation;
using testing::measurement;
constexpr std::string_view kTarget = "qel::bsp_history";
constexpr std::int64_t kNow = 1'709'650'800;  // 2024-03-05 15:00:00 UTC
// In milliseconds, unlike kNow, which is in seconds: the start of the hour before kNow.
constexpr std::int64_t kHourMs = 1'709'647'200'000;  // 14:00

// Holds one runner with an export root of its own and a single infobase, "erp". The runner's
// callbacks capture the fixture, so changes a test makes to bases_ or profile_error_ after
// construction still reach the next round.
class Round : public testing::StoreTest {
 protected:
  Round() {
    config_.root = dir_.path() / "root";
    runner_ = std::make_unique<BspRunner>(BspRunner{
        .store = open_store(),
        .config = config_,
        .infobases = [this]() -> std::expected<std::vector<InfobaseEntry>, std::string> {
          // Checked when the round asks for the list, so a set error wins over whatever bases_
          // holds.
          if (profile_error_) return std::unexpected(*profile_error_);
          return bases_;
        },
        .clock = clock_,
        .pause = [this](std::chrono::nanoseconds d) { pauses_.push_back(d); },
        .reader_state = {.max_file_bytes = config_.max_file_bytes, .truncated_wait = config_.truncated_wait},
        .users = hours::ActiveUserRegister(random_),
        .parsed_files = {},
    });
  }

  std::filesystem::path base_dir() const { return config_.root / "erp"; }
  void put(const std::string& name, const std::string& text) { testing::write_file(base_dir() / name, text); }
  // The marker text tells an absent key from one stored with an empty value; a failed store read
  // is not hidden, as value() throws.
  std::string meta(const std::string& key) { return runner_->store.meta_get(key).value().value_or("<none>"); }
  // Gives the first column of the first row as text. NULL, no row and a statement that does not
  // prepare all give an empty string, so the tests compare with non-empty text.
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(runner_->store.connection(), sql.c_str(), -1, &st, nullptr);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
      // The text belongs to the statement, so it is copied before finalize frees it.
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  BspHistoryConfig config_;
  qel_platform::testing::FakeRandom random_;
  std::vector<InfobaseEntry> bases_{{"erp", "erp"}};
  std::optional<std::string> profile_error_;
  std::vector<std::chrono::nanoseconds> pauses_;
  // Declared after the members its callbacks use, so it is destroyed before them.
  std::unique_ptr<BspRunner> runner_;
  qel_observability::testing::ScopedCapture log_;
};

// Three files take three paths in one round: a good one is written and removed, a cut-off one
// waits, and one with an unusable target is moved to qel-aside.
TEST_F(Round, WritesHoursAndTargetsThenRemovesFiles) {
  put("2024-03-05 14-00-00-1.xml",
      export_doc(key_operation("Проведение", "targetValue=\"2\"",
                               measurement(1, kHourMs, "A") + measurement(3, kHourMs + 60'000, "B"))));
  put("2024-03-05 14-30-00-1.xml", "<broken");
  // The age of the cut-off file has to be relative to kNow, not to the real time of the test run.
  // At 60 seconds old it may still be growing, so it counts as waiting and not as broken.
  std::filesystem::last_write_time(base_dir() / "2024-03-05 14-30-00-1.xml",
                                   std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{
                                       std::chrono::seconds(kNow - 60)}));
  put("2024-03-05 14-40-00-1.xml", export_doc("<KeyOperation nameFull=\"x\" targetValue=\"y\"/>"));
  const auto counters = runner::round(*runner_, kNow);
  EXPECT_EQ(counters, (BspRoundCounters{.files_read = 1, .measurements = 2, .hour_records = 1, .waiting = 1, .set_aside = 1}));
  EXPECT_FALSE(std::filesystem::exists(base_dir() / "2024-03-05 14-00-00-1.xml"));
  EXPECT_TRUE(std::filesystem::exists(base_dir() / "qel-aside" / "2024-03-05 14-40-00-1.xml"));
  // Measurements of 1 s and 3 s by users A and B fall in the same hour: 2 operations, 4,000,000
  // microseconds, 2 active users.
  EXPECT_EQ(scalar("SELECT op_count || ' ' || sum_us || ' ' || active_users FROM ops_1h"), "2 4000000 2");
  EXPECT_EQ(meta("bsp.targets.erp"), "{\"Проведение\":{\"target_s\":2.0,\"long\":false}}");
  EXPECT_EQ(meta("bsp.history.erp.pending"), "<none>");
  // 1200 seconds before 15:00 is 14:40, the time in the name of the file set aside, so the mark
  // does not stop at the 14:00 file that was written.
  EXPECT_EQ(meta("bsp.history.erp.last_export"), std::to_string(kNow - 1200));
  const auto finished = log_->find(Level::Info, kTarget, "bsp history round finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->field_text("files_read"), "1");
}

#ifndef _WIN32
// On Linux the exports are read from the data folder's bsp_export, not from a
// Windows path taken relative to the working folder.
TEST_F(Round, ExportUnderTheDataFolderIsReadByDefault) {
  const auto data = dir_.path() / "data";
  runner_->config.root = default_export_root(data);
  // put() would write under config_.root, which the runner no longer reads here.
  testing::write_file(data / "bsp_export" / "erp" / "2024-03-05 14-00-00-1.xml",
                      export_doc(key_operation("Проведение", "targetValue=\"2\"", measurement(1, kHourMs, "A"))));
  EXPECT_EQ(runner::round(*runner_, kNow).files_read, 1u);
  EXPECT_EQ(scalar("SELECT op_count FROM ops_1h"), "1");
}
#endif

// The mark names a file whose hours are already in the store. Reading it again would count its
// measurements twice, so the round only deletes it and clears the mark; the empty ops_1h shows
// that nothing was added.
TEST_F(Round, PendingMarkRemovesTheWrittenFileInsteadOfReadingIt) {
  put("2024-03-05 14-00-00-1.xml", export_doc(key_operation("a", "", measurement(1, kHourMs))));
  ASSERT_TRUE(runner_->store.meta_set("bsp.history.erp.pending", "2024-03-05 14-00-00-1.xml"));
  const auto counters = runner::round(*runner_, kNow);
  EXPECT_EQ(counters.files_read, 0u);
  EXPECT_FALSE(std::filesystem::exists(base_dir() / "2024-03-05 14-00-00-1.xml"));
  EXPECT_TRUE(log_->contains(Level::Info, kTarget, "bsp history: already written export file removed"));
  EXPECT_EQ(meta("bsp.history.erp.pending"), "<none>");
  EXPECT_EQ(scalar("SELECT count(*) FROM ops_1h"), "0");
}

// From the folder of "erp" the mark would lead to victim.txt in the root. The round must drop such
// a mark without deleting anything, and does not count it as a failure.
TEST_F(Round, PendingMarkThatIsNoExportNameTouchesNothing) {
  testing::write_file(config_.root / "victim.txt", "keep");
  ASSERT_TRUE(runner_->store.meta_set("bsp.history.erp.pending", "../victim.txt"));
  // A base without an export folder is skipped, so the folder has to exist.
  std::filesystem::create_directories(base_dir());
  EXPECT_EQ(runner::round(*runner_, kNow).failed, 0u);
  EXPECT_TRUE(std::filesystem::exists(config_.root / "victim.txt"));
  EXPECT_EQ(meta("bsp.history.erp.pending"), "<none>");
}

// The first name would lead out of the root to a folder that does hold an export; the second has
// no folder. Neither adds to any counter, not even failed, and only the unsafe name is worth a
// warning.
TEST_F(Round, UnsafeNamesAndMissingFoldersAreSkipped) {
  testing::write_file(dir_.path() / "outside" / "2024-03-05 14-00-00-1.xml", export_doc(""));
  bases_ = {{"../outside", "__outside"}, {"none", "none"}};
  EXPECT_EQ(runner::round(*runner_, kNow), BspRoundCounters{});
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "outside" / "2024-03-05 14-00-00-1.xml"));
  EXPECT_TRUE(log_->contains(Level::Warn, kTarget, "bsp history: infobase name is not a safe folder name; base skipped"));
  EXPECT_TRUE(log_->contains(Level::Debug, kTarget, "bsp history: no export dir; base skipped"));
}

// Without the list no base is visited, yet the round still returns zero counters and logs its end.
TEST_F(Round, UnreadableProfileEndsTheRound) {
  profile_error_ = "профиль среды не прочитан: нет доступа";
  EXPECT_EQ(runner::round(*runner_, kNow), BspRoundCounters{});
  const auto warn = log_->find(Level::Warn, kTarget, "bsp history: infobases not read from profile; round skipped");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->field_text("error"), *profile_error_);
  EXPECT_TRUE(log_->contains(Level::Info, kTarget, "bsp history round finished"));
}

TEST_F(Round, BusyStoreIsRetriedThenTheBaseWaits) {
  put("2024-03-05 14-00-00-1.xml", export_doc(key_operation("a", "", measurement(1, kHourMs))));
  put("2024-03-05 14-10-00-1.xml", export_doc(key_operation("a", "", measurement(1, kHourMs))));
  runner_->store = open_store(std::make_shared<testing::SteppingClock>());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store_path().c_str(), &other), SQLITE_OK);
  // Takes the write lock from a second connection, so the runner's writes find the store busy
  // until the rollback.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Three attempts, 10 seconds apart, give two pauses, as none follows the last attempt.
  runner_->config.busy_retry = {std::chrono::seconds(10), 3};
  const auto counters = runner::round(*runner_, kNow);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // One failure for two files: the base stops at the first file it cannot write, and the later one
  // stays for the next round.
  EXPECT_EQ(counters.failed, 1u);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>(2, std::chrono::seconds(10))));
  EXPECT_TRUE(log_->contains(Level::Error, kTarget, "bsp history: export file not written; base waits for next round"));
  EXPECT_TRUE(std::filesystem::exists(base_dir() / "2024-03-05 14-10-00-1.xml"));

  // The next round, with the store free, reads both and does not warn again.
  EXPECT_EQ(runner::round(*runner_, kNow).files_read, 2u);
}

// An exception from the reader must not escape the round. It is logged with its own text, then
// handled like an ordinary failed read that is tried again next round.
TEST_F(Round, ThrowingReadCountsAsNotRead) {
  put("2024-03-05 14-00-00-1.xml", export_doc(""));
  runner_->read_file = [](const auto&, auto, auto) -> std::expected<reader::ExportReadOutcome, reader::ReadFailure> {
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(runner::round(*runner_, kNow).failed, 1u);
  const auto panic = log_->find(Level::Error, kTarget, "bsp history: export file reading panicked");
  ASSERT_TRUE(panic);
  EXPECT_NE(panic->field_text("panic")->find("boom"), std::string::npos);
  const auto retry = log_->find(Level::Warn, kTarget, "bsp history: export file not read; retrying next round");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->field_text("error")->starts_with("чтение прервалось паникой: "));
}

TEST_F(Round, HostileAndHugeFilesAreSetAside) {
  // The reader state took its limit when the runner was built, so both copies are changed.
  runner_->config.max_file_bytes = 4096;
  runner_->reader_state.max_file_bytes = 4096;
  // The entities would expand to only 16 characters, far below the limit, so this file is set
  // aside as broken and not for its size.
  put("2024-03-05 14-00-00-1.xml", "<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                                      export_doc("<KeyOperation nameFull=\"&b;\"/>"));
  // 5000 spaces exceed the 4096-byte limit, so this one is refused as too large without being
  // read.
  put("2024-03-05 14-00-00-2.xml", export_doc(std::string(5000, ' ')));
  const auto counters = runner::round(*runner_, kNow);
  EXPECT_EQ(counters.set_aside, 2u);
  EXPECT_TRUE(log_->contains(Level::Error, kTarget, "bsp history: export file broken, set aside"));
  EXPECT_TRUE(log_->contains(Level::Error, kTarget, "bsp history: export file too large, not read"));
}

}  // namespace
}  // namespace qel_exec_history::bsp_history
