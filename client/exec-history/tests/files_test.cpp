/*
 * Checks how export files are recognised by name, listed, set aside when they can't be read and
 * finally deleted. A file that stays truncated or keeps failing is moved to the "qel-aside" folder
 * next to it, and its write time becomes the time of the move. The clean-up later measures the age
 * from that time. The Aside tests use real files in a temporary folder and pass the current time
 * in, so no test has to wait.
 */
#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "qel_exec_history/bsp_history/files.hpp"
#include "qel_exec_history/bsp_history/reader.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::bsp_history {
namespace {

using qel_observability::Level;
using testing::write_file;

TEST(ExportName, AcceptsOnlyTheExportForm) {
  // The date and time are read as UTC, and the number after the last hyphen doesn't change the
  // result.
  EXPECT_EQ(files::parse_export_name("2024-03-05 14-00-00-1.xml"), 1'709'647'200);
  // The number must be there and hold digits only, the extension must be in lower case, and the
  // date must exist: month 13 is refused although its form fits.
  for (const char* name : {"2024-03-05 14-00-00-.xml", "2024-03-05 14-00-00-1a.xml", "2024-03-05 14-00-00-1.XML",
                           "2024-03-05 14-00-00_1.xml", "2024-13-05 14-00-00-1.xml", ".xml", "x"}) {
    EXPECT_FALSE(files::parse_export_name(name)) << name;
  }
}

TEST(ExportListing, PlainExportFilesInByteOrder) {
  testing::TempDir dir;
  write_file(dir.path() / "2024-03-05 14-00-00-9.xml", "");
  write_file(dir.path() / "2024-03-05 14-00-00-10.xml", "");
  write_file(dir.path() / "notes.txt", "");
  write_file(dir.path() / "qel-aside" / "2024-03-05 13-00-00-1.xml", "");
  // A folder and a symbolic link may carry a valid export name and are still left out, even when
  // the link leads to a plain file.
  std::filesystem::create_directories(dir.path() / "2024-03-05 15-00-00-1.xml");
  std::filesystem::create_symlink(dir.path() / "notes.txt", dir.path() / "2024-03-05 16-00-00-1.xml");
  const auto listing = files::list_export_files(dir.path()).value();
  ASSERT_EQ(listing.size(), 2u);
  // The names are compared as bytes, not as numbers: "1" sorts before "9", so export 10 comes
  // first.
  EXPECT_EQ(listing[0].name, "2024-03-05 14-00-00-10.xml");
  EXPECT_EQ(listing[1].name, "2024-03-05 14-00-00-9.xml");
  // A missing folder is an error and not an empty list, so the caller can tell the two apart.
  EXPECT_FALSE(files::list_export_files(dir.path() / "missing").has_value());
}

TEST(TextOrder, BytesUnsignedPrefixFirst) {
  EXPECT_TRUE(files::text_before("Z", "a"));
  // In UTF-8 the Cyrillic letter starts with byte 0xD0, above "z" at 0x7A. Compared as signed
  // chars it would be negative and come first.
  EXPECT_TRUE(files::text_before("zzz", "Я"));
  EXPECT_TRUE(files::text_before("ab", "abc"));
  // Equal texts are not before each other, as a sort requires of its comparison.
  EXPECT_FALSE(files::text_before("abc", "abc"));
}

class Aside : public ::testing::Test {
 protected:
  files::ExportFile file(const std::string& name) {
    write_file(dir_.path() / name, "x");
    // The parsed time is taken without a check, so callers must pass a name of the export form.
    return {dir_.path() / name, name, *files::parse_export_name(name)};
  }
  std::chrono::system_clock::time_point at(std::int64_t s) { return std::chrono::system_clock::time_point{std::chrono::seconds(s)}; }

  testing::TempDir dir_;
  // Carries the failed reads of each path from one call to the next, so the order of calls within
  // a test matters.
  reader::ReaderState state_;
  qel_observability::testing::ScopedCapture log_;
};

TEST_F(Aside, TruncatedWaitsUntilUnchangedForTheLimit) {
  const auto f = file("2024-03-05 14-00-00-1.xml");
  // One second under the limit of three hours the file is left in place; at exactly 10,800 s it is
  // moved.
  const reader::ExportReadOutcome young = reader::Truncated{"r", std::chrono::seconds(10'799)};
  EXPECT_EQ(reader::check_file(state_, "erp", dir_.path(), f, young, at(0)).waiting, 1u);
  EXPECT_TRUE(std::filesystem::exists(f.path));
  const reader::ExportReadOutcome old = reader::Truncated{"r", std::chrono::seconds(10'800)};
  EXPECT_EQ(reader::check_file(state_, "erp", dir_.path(), f, old, at(5000)).set_aside, 1u);
  const auto moved = dir_.path() / "qel-aside" / f.name;
  ASSERT_TRUE(std::filesystem::exists(moved));
  // The write time is set to the moment of the move. With its old time the file could be deleted
  // at the next clean-up.
  EXPECT_EQ(std::filesystem::last_write_time(moved), std::chrono::file_clock::from_sys(at(5000)));
  EXPECT_TRUE(log_->contains(Level::Warn, "qel::bsp_history", "bsp history: export file truncated and not changing, set aside"));
}

TEST_F(Aside, ThirdFailedReadSetsAsideAndRepeatsLogAtDebug) {
  const auto f = file("2024-03-05 14-00-00-1.xml");
  const reader::ReadFailure failure{"denied"};
  EXPECT_EQ(reader::retry_or_aside(state_, "erp", dir_.path(), f, failure, at(0)).failed, 1u);
  EXPECT_EQ(reader::retry_or_aside(state_, "erp", dir_.path(), f, failure, at(0)).failed, 1u);
  // A plain file where the folder should be makes the move fail.
  write_file(dir_.path() / "qel-aside", "");
  // The third failure in a row triggers the move, but the blocked folder keeps the file where it
  // is.
  EXPECT_EQ(reader::retry_or_aside(state_, "erp", dir_.path(), f, failure, at(0)).set_aside, 0u);
  EXPECT_TRUE(log_->contains(Level::Error, "qel::bsp_history", "bsp history: export file not set aside"));
  // The move is tried again on the next failed read, and the repeated messages drop to debug level
  // so that they don't flood the log.
  EXPECT_EQ(reader::retry_or_aside(state_, "erp", dir_.path(), f, failure, at(0)).set_aside, 0u);
  EXPECT_TRUE(log_->contains(Level::Debug, "qel::bsp_history", "bsp history: export file still not read, set aside again"));
  EXPECT_TRUE(log_->contains(Level::Debug, "qel::bsp_history", "bsp history: export file not set aside again"));
  std::filesystem::remove(dir_.path() / "qel-aside");
  EXPECT_EQ(reader::retry_or_aside(state_, "erp", dir_.path(), f, failure, at(0)).set_aside, 1u);
  // A successful move also forgets the path, so a new file of that name starts counting from zero.
  EXPECT_FALSE(state_.not_read.contains(f.path));
}

TEST_F(Aside, CleanUpDeletesOnlyOldExportFiles) {
  const auto aside = dir_.path() / "qel-aside";
  const std::int64_t now = 1'800'000'000;
  auto put = [&](const std::string& name, std::int64_t age) {
    write_file(aside / name, "x");
    // Set after the file is written, because writing would make it new again.
    std::filesystem::last_write_time(aside / name, std::chrono::file_clock::from_sys(at(now - age)));
  };
  put("2024-03-05 14-00-00-1.xml", runner::kAsideMaxAgeSeconds + 1);
  // A file of exactly the maximum age stays; only an older one is deleted.
  put("2024-03-05 14-00-00-2.xml", runner::kAsideMaxAgeSeconds);
  // Twice the maximum age but not an export name, so the clean-up must leave it alone.
  put("keep-me.txt", runner::kAsideMaxAgeSeconds * 2);
  runner::clean_aside("erp", dir_.path(), at(now));
  EXPECT_FALSE(std::filesystem::exists(aside / "2024-03-05 14-00-00-1.xml"));
  EXPECT_TRUE(std::filesystem::exists(aside / "2024-03-05 14-00-00-2.xml"));
  EXPECT_TRUE(std::filesystem::exists(aside / "keep-me.txt"));
  EXPECT_TRUE(log_->contains(Level::Info, "qel::bsp_history", "bsp history: old aside file removed"));
}

TEST_F(Aside, MissingFolderIsSilentAPlainFileIsNot) {
  runner::clean_aside("erp", dir_.path(), at(0));
  // Before the first file is set aside there is no folder, so its absence is normal and isn't
  // logged.
  EXPECT_TRUE(log_->with_target("qel::bsp_history").empty());
  write_file(dir_.path() / "qel-aside", "");
  runner::clean_aside("erp", dir_.path(), at(0));
  EXPECT_TRUE(log_->contains(Level::Warn, "qel::bsp_history", "bsp history: aside dir not cleaned"));
}

TEST(ExportDir, RefusesNamesThatLeaveTheRoot) {
  // Spaces, Cyrillic letters and a single dot inside the name are allowed.
  EXPECT_EQ(runner::export_dir("/r", "Бухгалтерия 3.0"), std::filesystem::path("/r/Бухгалтерия 3.0"));
  // Backslashes and a drive prefix are refused even under a root written with slashes, and two
  // dots in a row are refused anywhere in the name. An empty name or "." would give the root
  // itself.
  for (const char* name : {"../etc", "a/b", "a\\b", "C:", "a..b", "bad\nname", ".", ""}) {
    EXPECT_FALSE(runner::export_dir("/r", name)) << name;
  }
}

}  // namespace
}  // namespace qel_exec_history::bsp_history
