// Which files a job reads, and in what order.
#include <gtest/gtest.h>

#include "indexer_fixture.hpp"
#include "tools/index_techlog_select.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using indexer::testing::at;
using tools::index_techlog::IndexArgs;
using tools::index_techlog::select_files;

// Wraps bare paths as a finished scan. Selection is tested on the path text, so nothing has to be
// created on disk.
format::stream::TechlogScan scan_of(std::vector<fs::path> files) {
  return {.root = "/logs", .files = std::move(files), .issues = {}, .process_dirs = 0};
}

// Names carry the hour as YYMMDDHH: 25013110 is 31 January 2025, 10 o'clock. The last name has no
// hour.
const std::vector<fs::path> tree = {"/logs/1cv8_9/25013110.log", "/logs/rphost_123/25013109.log",
                                    "/logs/rphost_123/25013110.log", "/logs/rphost_77/25013111.log",
                                    "/logs/rphost_77/notes.log"};

// An absent filter takes all five files, but an empty one is an exact name that no directory has.
// Without the star "rphost_" is exact too and matches nothing, and case counts.
TEST(IndexToolSelect, ProcessFilterIsAPrefixWithAStarOrAnExactName) {
  const struct {
    std::optional<std::string> filter;
    std::size_t selected;
  } cases[] = {
      {std::nullopt, 5}, {"*", 5}, {"", 0}, {"rphost_*", 4}, {"rphost_123", 2}, {"RPHOST_*", 0}, {"rphost_", 0},
  };
  for (const auto& c : cases) {
    IndexArgs args;
    args.process_filter = c.filter;
    EXPECT_EQ(select_files(scan_of(tree), args).size(), c.selected) << c.filter.value_or("(none)");
  }
}

// A file covers its whole hour. From 10:30 therefore still takes the 10 o'clock file, while an end
// of 10:00 leaves it out. The file without an hour passes each of these windows.
TEST(IndexToolSelect, WindowsSelectByTheHourOfTheName) {
  const struct {
    std::optional<format::timestamp::LocalDateTime> from, to, prune_before;
    std::vector<fs::path> expected;
  } cases[] = {
      {std::nullopt, std::nullopt, at(2025, 1, 31, 10),
       {"/logs/rphost_77/notes.log", "/logs/1cv8_9/25013110.log", "/logs/rphost_123/25013110.log",
        "/logs/rphost_77/25013111.log"}},
      {at(2025, 1, 31, 10, 30), std::nullopt, std::nullopt,
       {"/logs/rphost_77/notes.log", "/logs/1cv8_9/25013110.log", "/logs/rphost_123/25013110.log",
        "/logs/rphost_77/25013111.log"}},
      {std::nullopt, at(2025, 1, 31, 10), std::nullopt,
       {"/logs/rphost_77/notes.log", "/logs/rphost_123/25013109.log"}},
  };
  for (const auto& c : cases) {
    IndexArgs args;
    args.from = c.from;
    args.to = c.to;
    args.prune_before = c.prune_before;
    auto selected = select_files(scan_of(tree), args);
    // The sort puts the name without an hour where its name sorts.
    std::ranges::sort(selected);
    auto expected = c.expected;
    std::ranges::sort(expected);
    EXPECT_EQ(selected, expected);
  }
}

TEST(IndexToolSelect, NewestFirstOrdersByFileNameAcrossDirectories) {
  IndexArgs args;
  args.newest_first = true;
  args.process_filter = "rphost_*";
  const std::vector<fs::path> hours = {tree[1], tree[2], tree[3]};
  EXPECT_EQ(select_files(scan_of(hours), args),
            (std::vector<fs::path>{tree[3], tree[2], tree[1]}));
  args.newest_first = false;
  // Sorting by whole path would put 1cv8_9 first. The order goes by file name, so the 09 file of
  // rphost_123 comes before the 10 file of 1cv8_9.
  EXPECT_EQ(select_files(scan_of({tree[3], tree[0], tree[1]}), IndexArgs{}),
            (std::vector<fs::path>{tree[1], tree[0], tree[3]}));
}

}  // namespace
}  // namespace qel_techlog_server
