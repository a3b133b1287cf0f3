/*
 * Tests the file primitives against real files: appending, reading, exclusive creation, replacing,
 * removal, file times and folder locks. The fixture makes a scratch folder per test, and its
 * helpers write and read contents through plain streams, so results are checked independently of
 * the code under test. Failures are compared as system error codes. Several tests keep a handle
 * open while the file is changed, replaced or deleted by name, since the handle's view at that
 * moment is what they check.
 */
#include "qel_platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel_platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = qel_platform::files;

// Reduces results of different types to one error code, so a table can hold different operations.
// Success becomes the zero code, which equals none of the expected errors. An opened handle is
// dropped along with the result.
template <class T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
  return result ? std::error_code{} : result.error();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qel-files-" + std::to_string(qel_platform::process::current_process_id()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id can recur, so a folder left by an earlier run is removed before use.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  fs::path dir_;
};

// Each writer appends through its own handle, as separate processes do.
TEST_F(FilesTest, AppendsOfSeveralHandlesAllLandAtTheEnd) {
  const auto path = dir_ / "shared.log";
  write_text(path, "old\n");
  auto first = files::AppendFile::open(path);
  auto second = files::AppendFile::open(path);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->append("one\n"));
  // The second handle was opened when the file was 4 bytes long, and the first has since made it
  // 8. Writing at a remembered end would overwrite "one", so each append has to find the current
  // end.
  ASSERT_TRUE(second->append("two\n"));
  ASSERT_TRUE(first->append("three\n"));
  EXPECT_EQ(read_text(path), "old\none\ntwo\nthree\n");
}

TEST_F(FilesTest, OpeningFailuresCarryTheSystemError) {
  struct Case {
    const char* name;
    std::function<std::error_code(const fs::path&)> open;
    fs::path path;
    std::errc expected;
  };
  const auto append = [](const fs::path& p) { return error_of(files::AppendFile::open(p)); };
  const auto read = [](const fs::path& p) { return error_of(files::ReadOnlyFile::open(p)); };
  const auto lock = [](const fs::path& p) { return error_of(files::FolderLock::acquire(p)); };
  const auto created = [](const fs::path& p) { return error_of(files::create_exclusive(p)); };
  fs::create_directories(dir_ / "folder");
  write_text(dir_ / "present", "x");
  // The file "present" serves twice: locking it fails because it is not a folder, creating it
  // because it exists.
  const Case cases[] = {
      {"append in a missing folder", append, dir_ / "missing" / "a.log", std::errc::no_such_file_or_directory},
      {"read a missing file", read, dir_ / "missing.txt", std::errc::no_such_file_or_directory},
      {"read a folder", read, dir_ / "folder", std::errc::is_a_directory},
      {"lock a missing folder", lock, dir_ / "missing", std::errc::no_such_file_or_directory},
      {"lock a file", lock, dir_ / "present", std::errc::not_a_directory},
      {"create an existing file", created, dir_ / "present", std::errc::file_exists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.open(c.path), c.expected);
  }
}

TEST_F(FilesTest, ReadOnlyFileKeepsReadingAFileOthersChangeAndDelete) {
  const auto path = dir_ / "log";
  write_text(path, "0123456789");
  auto file = files::ReadOnlyFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);

  std::ofstream(path, std::ios::app) << "abc";
  // On Linux a deleted file lives on until its last handle closes, so the reads below still have
  // their data.
  ASSERT_TRUE(files::remove_file(path));
  EXPECT_FALSE(fs::exists(path));
  // The size is asked of the open file each time, not remembered from opening: 10 bytes plus the 3
  // appended.
  EXPECT_EQ(file->size(), 13u);

  char buffer[4];
  // Five bytes remain from offset 8, namely 89abc, and the buffer takes the first four.
  ASSERT_EQ(file->read_at(8, buffer), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "89ab");
  std::string sequential;
  for (;;) {
    const auto n = file->read(buffer);
    // This checks for a read error. A count of zero is a success and means the end, which the next
    // line handles.
    ASSERT_TRUE(n);
    if (*n == 0) break;
    sequential.append(buffer, *n);
  }
  EXPECT_EQ(sequential, "0123456789abc") << "read_at leaves the position alone";
  EXPECT_EQ(file->read_at(13, buffer), 0u);
}

TEST_F(FilesTest, ExclusiveFileIsPrivateAndHoldsWhatWasWritten) {
  const auto path = dir_ / "secret";
  auto file = files::create_exclusive(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all(bytes("sealed")));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_text(path), "sealed");
  // Compared for equality, so a single group or other permission bit fails the test.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, ReplaceSwapsTheWholeFileUnderOpenReaders) {
  const auto dest = dir_ / "store";
  const auto temp = dir_ / "store.tmp";
  write_text(dest, "old");
  write_text(temp, "new");
  // Opened before the swap, so it stays on the old file while the name moves on to the new one.
  auto reader = files::ReadOnlyFile::open(dest);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(files::replace_file(temp, dest));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(read_text(dest), "new");
  char buffer[8];
  ASSERT_EQ(reader->read(buffer), 3u);
  EXPECT_EQ(std::string_view(buffer, 3), "old");
  // The first replace used up the temporary file, so a repeat has no source and must say so.
  EXPECT_EQ(files::replace_file(temp, dest).error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, RemovingAMissingFileIsReported) {
  EXPECT_EQ(files::remove_file(dir_ / "none").error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, ModifiedTimeKeepsSubSecondPrecision) {
  const auto path = dir_ / "f";
  write_text(path, "x");
  const files::FileTime at{std::chrono::seconds{1'700'000'000} + std::chrono::microseconds{123'456}};
  // The file clock may count from another epoch than the system clock, hence the conversion.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
  EXPECT_EQ(files::modified_time(path), at);
  EXPECT_EQ(files::modified_time(dir_ / "none").error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, BirthTimeIsOfTheFileItselfAndNeverLater) {
  const auto path = dir_ / "f";
  write_text(path, "x");
  // A lookup that followed this link would find no file, so it shows whether the link itself is
  // examined.
  fs::create_symlink(dir_ / "none", dir_ / "dangling");
  EXPECT_EQ(files::birth_time(dir_ / "none"), std::nullopt);
  for (const auto& p : {path, dir_ / "dangling"}) {
    SCOPED_TRACE(p.string());
    // Not all file systems record a birth time. Without one this check is passed over and the test
    // still succeeds.
    if (const auto born = files::birth_time(p)) {
      EXPECT_LE(*born, std::chrono::system_clock::now());
    }
  }
}

// Another process's attempt shows whether the lock is really held.
TEST_F(FilesTest, FolderLockExcludesOtherProcessesUntilReleased) {
  // With --nonblock the flock program fails at once if the lock is taken and otherwise runs
  // /bin/true, so success means that the other process got the lock.
  const auto other_takes_lock = [&] {
    auto child = qel_platform::process::Child::spawn({.program = "/usr/bin/flock",
                                                       .args = {"--nonblock", dir_.string(), "/bin/true"},
                                                       .stdin_mode = qel_platform::process::Stdio::Null,
                                                       .stdout_mode = qel_platform::process::Stdio::Null,
                                                       .stderr_mode = qel_platform::process::Stdio::Null});
    // A failed spawn also returns false and would look like a held lock. This expectation tells
    // the two apart.
    EXPECT_TRUE(child);
    return child && child->wait()->success();
  };
  {
    auto held = files::FolderLock::acquire(dir_);
    ASSERT_TRUE(held);
    EXPECT_FALSE(other_takes_lock());
  }
  EXPECT_TRUE(other_takes_lock());
}

}  // namespace
