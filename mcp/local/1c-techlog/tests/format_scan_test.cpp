/*
 * Builds small directory trees on disk and checks what a scan of a techlog directory returns. Most
 * tests pass a temporary root to scan_techlog_dir and compare the file list, the count of process
 * directories and the issues, or else the single error. One rule runs through them: a problem with
 * a directory is a mere issue while another directory still yields log files, and becomes the
 * error when none does. The last two tests need no disk, since file_key and the sort functions
 * work on paths alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "format/file_key.hpp"
#include "format/scan.hpp"
#include "support/techlog_generator.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_techlog_server::format::stream;
using qel_techlog_server::testing::TempDir;

// Parent directories are made on demand, so a test can name a deep path in one call. The file
// holds one byte that is not a valid record, which is enough here because the expected results
// depend on names and places only.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Root reads directories whatever their mode bits say, so a test that relies on a denied read has
// to ask this first.
bool running_as_root() { return ::geteuid() == 0; }

// Files count only when they lie directly inside a process directory, so the ones in the root and
// in `deeper` stay out. The order is that of plain path comparison: `rphost_10` precedes
// `rphost_9` because '1' sorts before '9', and `.LOG` precedes `.log` because capitals sort first.
TEST(Scan, ListsLogFilesOfProcessDirectoriesInPathOrder) {
  TempDir dir;
  const auto root = dir.path();
  qel_techlog_server::testing::generate_techlog_tree(root, {.process_dirs = {"rphost_9", "rphost_10"}, .hours = 2});
  touch(root / "rphost_9" / "24052113.LOG");
  touch(root / "rphost_9" / "notes.txt");
  // A name that is only a leading dot and letters has no extension in std::filesystem terms, so
  // this is not a log file.
  touch(root / "rphost_9" / ".log");
  touch(root / "rphost_9" / "deeper" / "24052113.log");
  touch(root / "24052113.log");
  fs::create_directories(root / "empty_process");

  auto scan = scan_techlog_dir(root);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(scan->root, root);
  // The directory without files is counted too, and being empty is not an issue.
  EXPECT_EQ(scan->process_dirs, 3u);
  EXPECT_TRUE(scan->issues.empty());
  EXPECT_THAT(scan->files, testing::ElementsAre(root / "rphost_10" / "24052113.log", root / "rphost_10" / "24052114.log",
                                                root / "rphost_9" / "24052113.LOG", root / "rphost_9" / "24052113.log",
                                                root / "rphost_9" / "24052114.log"));
}

TEST(Scan, FollowsLinksToProcessDirectoriesAndIgnoresDanglingOnes) {
  TempDir dir;
  // The root sits one level down so that `elsewhere` is reachable only through the link and is not
  // itself a process directory.
  const auto root = dir.path() / "techlog";
  touch(dir.path() / "elsewhere" / "24052113.log");
  fs::create_directories(root);
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "rphost_link");
  fs::create_directory_symlink(dir.path() / "missing", root / "rphost_gone");
  fs::create_symlink(dir.path() / "elsewhere" / "24052113.log", dir.path() / "elsewhere" / "24052114.log");

  auto scan = scan_techlog_dir(root);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(scan->process_dirs, 1u);
  EXPECT_TRUE(scan->issues.empty());
  // Paths keep the name of the link instead of its target, and a link to a log file is listed like
  // a plain file.
  EXPECT_THAT(scan->files, testing::ElementsAre(root / "rphost_link" / "24052113.log", root / "rphost_link" / "24052114.log"));
}

TEST(Scan, Failures) {
  TempDir dir;
  touch(dir.path() / "file");
  // The process directory exists here but holds no `.log` file, which must give a different error
  // from a missing root.
  touch(dir.path() / "txt_only" / "rphost_1" / "24052113.txt");
  const std::tuple<fs::path, ScanError::Kind, std::string> cases[] = {
      {dir.path() / "missing", ScanError::Kind::NotFound, "techlog directory not found: "},
      {dir.path() / "file", ScanError::Kind::NotADirectory, "techlog path is not a directory: "},
      {dir.path() / "txt_only", ScanError::Kind::NoLogFiles, "techlog directory contains no `.log` files in process subdirs: "},
  };
  for (const auto& [path, kind, text] : cases) {
    auto scan = scan_techlog_dir(path);
    ASSERT_FALSE(scan) << path;
    EXPECT_EQ(scan.error().kind, kind);
    EXPECT_EQ(scan.error().to_string(), text + path.string());
  }
}

TEST(Scan, UnreadableProcessDirectoryIsAnIssueOrTheFailure) {
  if (running_as_root()) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const auto locked = dir.path() / "rphost_locked";
  touch(locked / "24052113.log");
  fs::permissions(locked, fs::perms::none);

  // With no other directory to read, the failed listing is reported as an Io error that names the
  // locked directory, not as NoLogFiles.
  auto alone = scan_techlog_dir(dir.path());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind, ScanError::Kind::Io);
  EXPECT_EQ(alone.error().path, locked);
  EXPECT_EQ(alone.error().to_string(), "io error reading techlog directory " + locked.string() + ": Permission denied");

  // One readable log file is enough to turn the same failure into an issue of a successful scan.
  touch(dir.path() / "rphost_ok" / "24052113.log");
  auto scan = scan_techlog_dir(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->files.size(), 1u);
  ASSERT_EQ(scan->issues.size(), 1u);
  EXPECT_EQ(scan->issues[0].path, locked);
  EXPECT_EQ(scan->issues[0].message, "Permission denied");
  // The mode is restored so that the directory can be listed and emptied again.
  fs::permissions(locked, fs::perms::owner_all);
}

// A link to itself cannot be resolved, and unlike a dangling link it is not passed over. The path
// reported is the directory being listed, not the link.
TEST(Scan, LinkLoopIsAnIssueOfTheListedDirectory) {
  TempDir dir;
  fs::create_directory_symlink(dir.path() / "loop", dir.path() / "loop");
  auto alone = scan_techlog_dir(dir.path());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().to_string(),
            "io error reading techlog directory " + dir.path().string() + ": Too many levels of symbolic links");

  touch(dir.path() / "rphost_ok" / "24052113.log");
  auto scan = scan_techlog_dir(dir.path());
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->issues.size(), 1u);
  EXPECT_EQ(scan->issues[0].path, dir.path());
}

// The bytes 0xFF and 0xFE never occur in UTF-8. The part of the key that holds one becomes empty
// while the other part is kept.
TEST(FileKey, NamesParentAndFile) {
  EXPECT_EQ(file_key("/logs/rphost_1/24052113.log"), (FileKey{"rphost_1", "24052113.log"}));
  EXPECT_EQ(file_key("/logs/\xff/24052113.log"), (FileKey{"", "24052113.log"}));
  EXPECT_EQ(file_key("/logs/rphost_1/\xfe.log"), (FileKey{"rphost_1", ""}));
}

// The hour in the file name decides first and the full path breaks ties, so hour 13 of `c` comes
// before hour 14 of `a`. Newest first is the exact reverse, ties included.
TEST(FileOrder, ChronologicalAcrossProcessDirectories) {
  std::vector<fs::path> files{"/l/b/24052114.log", "/l/a/24052114.log", "/l/c/24052113.log", "/l/a/24052113.log"};
  sort_files_oldest_first(files);
  EXPECT_THAT(files, testing::ElementsAre("/l/a/24052113.log", "/l/c/24052113.log", "/l/a/24052114.log", "/l/b/24052114.log"));
  sort_files_newest_first(files);
  EXPECT_THAT(files, testing::ElementsAre("/l/b/24052114.log", "/l/a/24052114.log", "/l/c/24052113.log", "/l/a/24052113.log"));
}

}  // namespace
