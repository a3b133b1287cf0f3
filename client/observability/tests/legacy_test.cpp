#include <gtest/gtest.h>

#include "file_testing.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_observability {
namespace {

namespace fs = std::filesystem;
using O = LegacyMoveOutcome;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class LegacyMove : public ::testing::Test {
 protected:
  fs::path legacy() const { return tmp_.path() / "1C-Qel"; }
  fs::path current() const { return tmp_.path() / "com.qel.desktop"; }

  TempDir tmp_;
  ScopedEnv env_{"LOCALAPPDATA", tmp_.path().string()};
};

TEST_F(LegacyMove, MovesDatabaseSideFilesAndLogsThenRemovesTheLegacyFolder) {
  write_file(legacy() / "qel.db", "db");
  write_file(legacy() / "qel.db-wal", "wal");
  write_file(legacy() / "logs" / "client.2025-01-01.log", "line\n");
  EXPECT_EQ(migrate_legacy_data_dir(), (O{O::Moved{3}}));
  EXPECT_EQ(read_file(current() / "qel.db"), "db");
  EXPECT_EQ(read_file(current() / "qel.db-wal"), "wal");
  EXPECT_EQ(read_file(current() / "logs" / "client.2025-01-01.log"), "line\n");
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(LegacyMove, SkipsEntriesTheNewFolderHasAndKeepsTheLegacyFolder) {
  write_file(legacy() / "qel.db", "db");
  write_file(legacy() / "logs" / "old.log", "legacy");
  write_file(current() / "logs" / "new.log", "current");
  EXPECT_EQ(migrate_legacy_data_dir(), (O{O::Moved{1}}));
  EXPECT_EQ(read_file(current() / "qel.db"), "db");
  EXPECT_EQ(read_file(legacy() / "logs" / "old.log"), "legacy");
  EXPECT_FALSE(fs::exists(current() / "logs" / "old.log"));
}

TEST_F(LegacyMove, BothDatabasesPresentMovesNothing) {
  write_file(legacy() / "qel.db", "old");
  write_file(legacy() / "logs" / "a.log");
  write_file(current() / "qel.db", "new");
  EXPECT_EQ(migrate_legacy_data_dir(),
            (O{O::BothExist{legacy() / "qel.db", current() / "qel.db"}}));
  EXPECT_EQ(read_file(legacy() / "qel.db"), "old");
  EXPECT_TRUE(fs::exists(legacy() / "logs" / "a.log"));
}

TEST_F(LegacyMove, NothingToDoWithoutALegacyDatabaseFile) {
  for (const auto& setup : {std::function<void()>([] {}), std::function<void()>([this] {
                              write_file(legacy() / "logs" / "a.log");
                            }),
                            std::function<void()>([this] { fs::create_directories(legacy() / "qel.db"); })}) {
    setup();
    EXPECT_EQ(migrate_legacy_data_dir(), (O{O::NothingToDo{}}));
    EXPECT_FALSE(fs::exists(current()));
  }
}

TEST_F(LegacyMove, FolderThatCannotBeCreatedFails) {
  write_file(legacy() / "qel.db", "db");
  write_file(current(), "a file in the way");
  const auto outcome = migrate_legacy_data_dir();
  const auto* failed = std::get_if<O::Failed>(&outcome.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->reason.starts_with("не удалось создать " + current().string() + ": ")) << failed->reason;
  EXPECT_TRUE(fs::exists(legacy() / "qel.db"));
}

TEST_F(LegacyMove, FirstFailedRenameStopsAndKeepsWhatMoved) {
  write_file(legacy() / "qel.db", "db");
  write_file(legacy() / "logs" / "a.log");
  // A dangling link named "logs": not an existing entry, yet a folder
  // cannot be renamed over it.
  fs::create_directories(current());
  fs::create_symlink(tmp_.path() / "nowhere", current() / "logs");
  const auto outcome = migrate_legacy_data_dir();
  const auto* failed = std::get_if<O::Failed>(&outcome.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->reason.starts_with("не удалось перенести " + (legacy() / "logs").string() + " в " +
                                         (current() / "logs").string() + ": "))
      << failed->reason;
  EXPECT_EQ(read_file(current() / "qel.db"), "db");
  EXPECT_TRUE(fs::exists(legacy() / "logs" / "a.log"));
}

TEST(LegacyMoveLog, EachOutcomeLogsItsLine) {
  testing::ScopedCapture capture;
  log_legacy_move_outcome({O::NothingToDo{}});
  EXPECT_TRUE(capture->events().empty());

  log_legacy_move_outcome({O::Moved{2}});
  log_legacy_move_outcome({O::BothExist{"/a/qel.db", "/b/qel.db"}});
  log_legacy_move_outcome({O::Failed{"не удалось создать /b: boom"}});
  const auto events = capture->with_target("qel::data_dir");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].message, "moved client data from the legacy app data dir");
  EXPECT_EQ(events[0].field_text("entries"), "2");
  EXPECT_EQ(events[1].level, Level::Warn);
  EXPECT_EQ(events[1].message,
            "client database exists in BOTH the legacy and the current app data dir; the legacy one is left "
            "untouched — move it over manually if the profile went missing");
  EXPECT_EQ(events[1].field_text("legacy_db"), "/a/qel.db");
  EXPECT_EQ(events[1].field_text("new_db"), "/b/qel.db");
  EXPECT_EQ(events[2].level, Level::Warn);
  EXPECT_EQ(events[2].message, "failed to move client data from the legacy app data dir; continuing with the new one");
  EXPECT_EQ(events[2].field_text("reason"), "не удалось создать /b: boom");
}

}  // namespace
}  // namespace qel_observability
