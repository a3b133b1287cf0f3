/*
 * Writes a small batch of moments and reads it back by range, kind and level, checking order,
 * limits and filters. Each fixture test starts from the same four rows, and reads are compared
 * through a compact number made of timestamp and row id. The level helpers are tested on their
 * own, since their lists serve as the filter of read_moments.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/moments.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::moments {
namespace {

Moment moment(std::string kind, std::string level, std::int64_t ts) {
  return Moment{std::move(kind), std::move(level), "collector", ts, "t", std::nullopt, std::nullopt};
}

// Packs timestamp and id into one number: ts 20 with id 3 gives 203. This stays unambiguous while
// ids have one digit.
std::vector<std::int64_t> times(const std::vector<StoredMoment>& stored) {
  std::vector<std::int64_t> out;
  for (const auto& m : stored) out.push_back(m.moment.ts * 10 + m.id);
  return out;
}

class MomentsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<MetricsStore>(open());
    // Ids follow the batch order, 1 to 4. Two rows share ts 20 to test the tie, and "Error" is
    // capitalised on purpose for the level filter.
    const Moment batch[] = {moment("threshold", "warn", 10), moment("disk_guard", "Error", 20), moment("threshold", "error", 20),
                            Moment{"db_snapshot", "info", "dbms", 30, "s", "{\"a\":1}", "base"}};
    ASSERT_TRUE(write_moments(*store_, batch));
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(MomentsTest, RangeIsHalfOpenAndNewestFirst) {
  const auto read = moments_in_range(*store_, 10, 30, UINT64_MAX).value();
  // The row at 30 is outside, and of the two rows at 20 the higher id comes first.
  EXPECT_EQ(times(read), (std::vector<std::int64_t>{203, 202, 101}));
  EXPECT_EQ(moments_in_range(*store_, 0, 100, 1).value().size(), 1U);
  const auto all = moments_in_range(*store_, 30, 31, 5).value();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].moment.details, "{\"a\":1}");
  EXPECT_EQ(all[0].moment.infobase, "base");
}

TEST_F(MomentsTest, KindAndLevelFilters) {
  const std::vector<std::string> kinds{"threshold"};
  EXPECT_EQ(times(moments_of_kinds(*store_, 0, 100, kinds, 10).value()), (std::vector<std::int64_t>{203, 101}));
  // An empty list of kinds selects nothing, whereas an empty list of levels, further down, means
  // no filter.
  EXPECT_TRUE(moments_of_kinds(*store_, 0, 100, {}, 10).value().empty());
  const auto errors = levels_at_least("error").value();
  // The filter compares the stored text exactly, so the row with "Error" is not found.
  EXPECT_EQ(times(read_moments(*store_, 0, 100, errors, 10).value()), (std::vector<std::int64_t>{203}));
  EXPECT_EQ(read_moments(*store_, 0, 100, {}, 10).value(), moments_in_range(*store_, 0, 100, 10).value());
  EXPECT_EQ(times(latest_of_kind(*store_, "disk_guard", 20).value()), (std::vector<std::int64_t>{202}));
}

TEST_F(MomentsTest, FailedBatchLeavesNothing) {
  // ABORT undoes just the failing statement. The good row ahead of it disappears only if
  // write_moments rolls back the whole batch.
  exec(*store_, "CREATE TRIGGER refuse BEFORE INSERT ON moments WHEN NEW.title = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Moment bad = moment("k", "info", 1);
  bad.title = "bad";
  const Moment batch[] = {moment("k", "info", 1), bad};
  EXPECT_FALSE(write_moments(*store_, batch));
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM moments WHERE kind = 'k'"), "0");
}

TEST(Levels, RanksAndListsAtOrAbove) {
  // Case is ignored, but blanks and abbreviations are not accepted; 0 means unknown.
  const std::pair<const char*, int> ranks[] = {{"WARNING", 2}, {"Critical", 4}, {"", 0}, {" info", 0}, {"err", 0}, {"FATAL", 4}};
  for (const auto& [text, rank] : ranks) EXPECT_EQ(parse_level(text), rank) << text;
  // The lowest level gives an empty list, which read_moments takes as no filter; an unknown level
  // gives nullopt instead.
  EXPECT_EQ(levels_at_least("info"), std::vector<std::string>{});
  EXPECT_EQ(levels_at_least("warn"), (std::vector<std::string>{"warn", "warning", "error", "critical", "fatal"}));
  EXPECT_EQ(levels_at_least("error"), (std::vector<std::string>{"error", "critical", "fatal"}));
  EXPECT_EQ(levels_at_least("loud"), std::nullopt);
}

}  // namespace
}  // namespace qel_metrics_store::moments
