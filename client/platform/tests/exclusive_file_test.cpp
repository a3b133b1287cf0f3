// The exclusive hold of a file against the record locks DuckDB takes, and
// the copy of the rest of a held file into a new one.
#include "qel_platform/exclusive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qel_platform/index_files.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = qel_platform::files;

// The stream is a temporary, so the text is written out and the file closed when the statement
// ends.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A process-wide record lock on the whole file, as DuckDB takes one.
int record_lock(const fs::path& path, short type) {
  // Opened for both reading and writing because a write lock needs a writable descriptor and a
  // read lock a readable one.
  const int fd = ::open(path.c_str(), O_RDWR);
  // Zeroed, so start and length are 0. A length of 0 means up to the end of the file, however long
  // it grows.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // F_SETLK does not wait: a conflicting lock makes it fail at once.
  const int rc = ::fcntl(fd, F_SETLK, &lock);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor, and closing it gives up the lock.
  return fd;
}

// Everything here runs in one process, where classic record locks do not conflict with each other.
// The refusals therefore show that the exclusive hold is not such a lock, though it does conflict
// with them.
TEST(ExclusiveFile, KeepsRecordLockersOutAndIsKeptOutByThem) {
  qel_platform::testing::TempDir dir;
  const auto path = dir.path() / "techlog.duckdb";
  write_text(path, "index");
  {
    auto held = files::ExclusiveFile::open(path);
    ASSERT_TRUE(held);
    EXPECT_EQ(record_lock(path, F_WRLCK), -1);
    EXPECT_EQ(record_lock(path, F_RDLCK), -1);
    const auto second = files::ExclusiveFile::open(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(files::is_held_error(second.error()));
  }
  // Even a shared read lock must keep the exclusive hold out. The block above has ended its own
  // hold by now, or record_lock would return -1 here.
  for (const short type : {F_WRLCK, F_RDLCK}) {
    const int locker = record_lock(path, type);
    ASSERT_GE(locker, 0);
    const auto refused = files::ExclusiveFile::open(path);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(files::is_held_error(refused.error()));
    ::close(locker);
  }
  EXPECT_TRUE(files::ExclusiveFile::open(path));
}

TEST(ExclusiveFile, MissingFilesLinksAndFoldersAreNotHeld) {
  qel_platform::testing::TempDir dir;
  const auto missing = files::ExclusiveFile::open(dir.path() / "none.duckdb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  write_text(dir.path() / "real", "x");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  // The link is refused although its target is an ordinary file, and neither refusal may look like
  // a file in use.
  for (const char* name : {"link", "folder"}) {
    const auto refused = files::ExclusiveFile::open(dir.path() / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_FALSE(files::is_held_error(refused.error())) << name;
  }
}

TEST(ExclusiveFile, CopiesTheRestIntoANewFileWithTheSourcesPermissions) {
  qel_platform::testing::TempDir dir;
  const auto source = dir.path() / "techlog.duckdb";
  // Longer than 64 KiB (65,536 bytes), so a copy through a buffer of that size needs more than one
  // round. The different last byte shows that the tail arrived.
  std::string body(70'000, 'a');
  body.back() = 'z';
  write_text(source, body);
  ::chmod(source.c_str(), 0640);
  auto held = files::ExclusiveFile::open(source);
  ASSERT_TRUE(held);
  const auto target = dir.path() / "copy";
  EXPECT_EQ(held->copy_rest_to_new(target), body.size());
  EXPECT_EQ(read_text(target), body);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_EQ(held->size(), body.size());
  // The target exists now, so the second copy must fail and leave the first one's contents as they
  // are.
  const auto again = held->copy_rest_to_new(target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(target), body);
}

TEST(IndexFiles, SideNamesAndTheDuckdbHeader) {
  qel_platform::testing::TempDir dir;
  EXPECT_EQ(qel_platform::index_files::side_path("/x/techlog.duckdb", ".floor").filename(), "techlog.duckdb.floor");
  // The mark is expected at offset 8, after eight bytes whose values do not matter here.
  write_text(dir.path() / "a", std::string("12345678DUCK") + "rest");
  write_text(dir.path() / "b", "not an index at all");
  EXPECT_TRUE(qel_platform::index_files::has_duckdb_header(dir.path() / "a"));
  EXPECT_FALSE(qel_platform::index_files::has_duckdb_header(dir.path() / "b"));
  // A missing file counts as having no header and is not reported as an error.
  EXPECT_FALSE(qel_platform::index_files::has_duckdb_header(dir.path() / "none"));
}

}  // namespace
