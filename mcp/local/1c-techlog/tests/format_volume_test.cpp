/*
 * Checks how a path is matched to a mounted volume in a given list, and that the sizes of a real
 * folder's volume can be read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "format/volume_space.hpp"

namespace {

using namespace qel_techlog_server::format::stream;
using qel_platform::MountedVolume;

// A mount point matches whole path components: "/mnt/xy" falls to "/mnt", not to "/mnt/x".
// "/mnt/x/" and "/mnt/x" tie for "/mnt/x/y/z", as the end slash adds no length, so the later one
// with 4 free wins.
TEST(VolumeSpace, LongestMountPointWinsAndLaterWinsTies) {
  const std::vector<MountedVolume> volumes{{"/", 1, 10}, {"/mnt/x/", 2, 20}, {"/mnt", 3, 30}, {"/mnt/x", 4, 40}};
  const std::pair<const char*, std::uint64_t> cases[] = {{"/mnt/x/y/z", 4}, {"/mnt/xy", 3}, {"/home", 1}, {"/", 1}};
  for (const auto& [path, free] : cases) {
    auto space = volume_for_path(path, volumes);
    ASSERT_TRUE(space) << path;
    EXPECT_EQ(space->free_bytes, free) << path;
    // Totals in the list are ten times the free bytes, so swapped fields would show.
    EXPECT_EQ(space->total_bytes, free * 10) << path;
  }
}

TEST(VolumeSpace, PathOfNoVolumeIsNotFound) {
  auto space = volume_for_path(R"(UNC\server\share\x)", {{"/", 1, 10}});
  ASSERT_FALSE(space);
  EXPECT_EQ(space.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(space.error().text, R"(том для UNC\server\share\x не найден)");
}

TEST(VolumeSpace, MeasuresTheVolumeOfARealFolder) {
  auto space = volume_space(testing::TempDir());
  ASSERT_TRUE(space) << space.error().text;
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  EXPECT_FALSE(volume_space("/no/such/folder/here"));
}

}  // namespace
