// The index file layer: what a failed copy leaves behind and what stays
// held meanwhile.
#include <gtest/gtest.h>

#include "commands/techlog_index/rig.hpp"

namespace qel_executor::testing {
namespace {

namespace mover = techlog_index::mover;
using qel_platform::index_files::side_path;

// Each test starts with a 16-byte index and a 7-byte journal at the old place, and an existing but
// empty folder at the new one.
class Mover : public ::testing::Test, public IndexRig {
 protected:
  Path old_index() const { return dir.path() / "a" / "techlog.duckdb"; }
  Path new_index() const { return dir.path() / "b" / "techlog.duckdb"; }
  void SetUp() override {
    // The index goes first because write_index creates the folder, which write_text does not do.
    write_index(old_index());
    write_text(side_path(old_index(), ".wal"), "journal");
    std::filesystem::create_directories(new_index().parent_path());
  }
};

TEST_F(Mover, AShortCopyLeavesNoTargetAndUndoesTheEarlierCopies) {
  // The copy itself is whole, but the count comes back one short for the journal: 7 bytes are
  // written and 6 reported. The search covers the whole target path, so the temporary name ending
  // in ".wal.moving" matches as well.
  const mover::CopyFunction short_wal = [](mover::ExclusiveFile& source, const Path& target) -> std::expected<std::uint64_t, std::error_code> {
    auto copied = source.copy_rest_to_new(target);
    if (copied && target.native().find(".wal") != std::string::npos) return *copied - 1;
    return copied;
  };
  const auto result = mover::copy_with_side_files(old_index(), new_index(), short_wal, pacing());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "скопировано 6 байт из 7");
  for (const auto* suffix : {"", ".wal", ".wal.moving", ".moving"}) EXPECT_FALSE(present(side_path(new_index(), suffix))) << suffix;
  // The old files are let go again.
  EXPECT_TRUE(mover::ExclusiveFile::open(old_index()));
  // A second open of a held file fails, as the next test shows, so this succeeds only if the
  // failed copy dropped its holds.
  EXPECT_TRUE(mover::ExclusiveFile::open(side_path(old_index(), ".wal")));
}

// Until the profile names the new place the copies keep their temporary
// names, so only one usable index exists at any moment.
TEST_F(Mover, TheOldFilesStayHeldUntilTheyAreDeletedAndTheCopiesTakeTheirNamesAfterwards) {
  auto copies = mover::copy_with_side_files(old_index(), new_index(), mover::copy_to_new_file(), pacing());
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 2U);
  // The list of copies is still alive here, and the old index is held with it, so another open is
  // refused even within the same process.
  const auto held = mover::ExclusiveFile::open(old_index());
  ASSERT_FALSE(held);
  EXPECT_TRUE(qel_platform::files::is_held_error(held.error()));
  EXPECT_FALSE(present(new_index()));
  EXPECT_FALSE(present(side_path(new_index(), ".wal")));
  EXPECT_EQ(read_text(side_path(new_index(), ".wal.moving")), "journal");
  // The list is moved in, so `copies` must not be read after this call.
  EXPECT_TRUE(mover::remove_old(std::move(*copies)).empty());
  EXPECT_FALSE(present(old_index()));
  // A false value means success here: the next line finds the journal under its final name.
  EXPECT_FALSE(mover::take_final_names(new_index()));
  EXPECT_EQ(read_text(side_path(new_index(), ".wal")), "journal");
  for (const auto* suffix : {".moving", ".wal.moving"}) EXPECT_FALSE(present(side_path(new_index(), suffix))) << suffix;
}

TEST_F(Mover, AJournalWithoutItsIndexAtTheTargetIsThere) {
  // The index is absent at the target, so only the side file can make the place count as taken.
  write_text(side_path(new_index(), ".wal"), "foreign");
  const auto result = mover::copy_with_side_files(old_index(), new_index(), mover::copy_to_new_file(), pacing());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, mover::CopyError::Kind::TargetExists);
  EXPECT_EQ(result.error().target, side_path(new_index(), ".wal"));
  EXPECT_FALSE(present(new_index()));
}

TEST_F(Mover, AFileHeldForPartOfTheWaitIsOpenedLater) {
  auto holder = std::optional(mover::ExclusiveFile::open(old_index()).value());
  int tries = 0;
  update::Pacing releasing{.clock = h.clock, .sleep = [&](std::chrono::nanoseconds d) {
                             h.clock->advance(d);
                             // The holder lets go during the 59th sleep, so the next check finds
                             // the file free. A wait that gave up earlier would not return Open,
                             // and one more sleep would make the count 60.
                             if (++tries == 59) holder.reset();
                           }};
  EXPECT_TRUE(std::holds_alternative<mover::Open>(mover::is_held(old_index(), releasing)));
  EXPECT_EQ(tries, 59);
}

}  // namespace
}  // namespace qel_executor::testing
