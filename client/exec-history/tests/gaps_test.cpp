/*
 * Runs the export-gap check and the freshness verdict against a temporary store and fixed Unix
 * times. Each gap test seeds a last-export mark or a gap list in the store's meta keys, passes in
 * a listing of file times, and reads back the missed count, the keys and the captured log. The
 * mark carries state from one call to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "qel_exec_history/bsp_history/gaps.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::bsp_history {
namespace {

using qel_observability::Level;

constexpr std::int64_t kTen = 1'709'632'800;  // 2024-03-05 10:00:00 UTC
const InfobaseEntry kBase{"erp base", "erp_base"};

// StoreTest comes from qel_exec_history::testing, which hides gtest's own testing namespace here.
class Gaps : public testing::StoreTest {
 protected:
  // Only the file times vary, since path and name are the same for each entry.
  std::uint64_t check(std::vector<std::int64_t> times, std::int64_t now) {
    std::vector<files::ExportFile> listing;
    for (auto t : times) listing.push_back({"", "n", t});
    return gaps::check(store_, kBase, listing, now);
  }
  std::string meta(const std::string& key) { return store_.meta_get(key).value().value_or("<none>"); }

  qel_metrics_store::MetricsStore store_ = open_store();
  qel_observability::testing::ScopedCapture log_;
};

TEST_F(Gaps, MarkMovesWithoutGapForHourlyFiles) {
  ASSERT_TRUE(store_.meta_set("bsp.history.erp_base.last_export", std::to_string(kTen)));
  EXPECT_EQ(check({kTen + 3600, kTen + 7200}, kTen + 7200), 0u);
  EXPECT_EQ(meta("bsp.history.erp_base.last_export"), std::to_string(kTen + 7200));
  EXPECT_EQ(meta("bsp.history.erp_base.gaps"), "<none>");
}

// The threshold is inclusive: 5400 s after the mark is no gap, 5401 s is one missed export, and
// 10800 s is two.
TEST_F(Gaps, GapThresholdAndMissedCount) {
  struct Case {
    std::int64_t after;
    std::uint64_t missed;
  };
  for (const Case c : {Case{5400, 0}, Case{5401, 1}, Case{10800, 2}}) {
    // Each case starts from the same mark with no list, so the record checked after the loop
    // belongs to the 10800 s case alone.
    ASSERT_TRUE(store_.meta_set("bsp.history.erp_base.last_export", std::to_string(kTen)));
    ASSERT_TRUE(store_.meta_delete("bsp.history.erp_base.gaps"));
    EXPECT_EQ(check({kTen + c.after}, kTen + c.after), c.missed) << c.after;
  }
  EXPECT_EQ(meta("bsp.history.erp_base.gaps"),
            "[{\"from\":" + std::to_string(kTen) + ",\"missed\":2,\"to\":" + std::to_string(kTen + 10800) + "}]");
  EXPECT_TRUE(log_->contains(Level::Warn, "qel::bsp_history", "bsp history: export gap, BSP lost these batches for good"));
}

// With no mark the first file has nothing to be compared with, so the two missed exports come from
// the distance between the files.
TEST_F(Gaps, WithoutMarkGapsBetweenFilesAndListKeepsFifty) {
  std::string list = "[";
  for (int i = 0; i < 50; ++i) list += std::string(i ? "," : "") + std::to_string(i);
  ASSERT_TRUE(store_.meta_set("bsp.history.erp_base.gaps", list + "]"));
  EXPECT_EQ(check({kTen, kTen + 10800}, kTen + 10800), 2u);
  const auto stored = meta("bsp.history.erp_base.gaps");
  // The list already held 0 to 49, so the new record pushes out the oldest entry, 0.
  EXPECT_TRUE(stored.starts_with("[1,2,")) << stored;
  EXPECT_EQ(meta("bsp.history.erp_base.last_export"), std::to_string(kTen + 10800));
}

TEST_F(Gaps, BadListIsReplacedAndSilenceWarned) {
  ASSERT_TRUE(store_.meta_set("bsp.history.erp_base.gaps", "not json"));
  ASSERT_TRUE(store_.meta_set("bsp.history.erp_base.last_export", std::to_string(kTen)));
  check({kTen + 10800}, kTen + 10800);
  EXPECT_TRUE(meta("bsp.history.erp_base.gaps").starts_with("[{\"from\""));

  log_->clear();
  // The mark now stands at kTen + 10800, newer than the listed file. Silence is counted from the
  // mark and is exactly 7200 s, which is still allowed.
  check({kTen}, kTen + 10800 + 7200);
  EXPECT_FALSE(log_->contains(Level::Warn, "qel::bsp_history", "bsp history: no export files for too long"));
  check({}, kTen + 10800 + 7201);
  const auto silent = log_->find(Level::Warn, "qel::bsp_history", "bsp history: no export files for too long");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->field_text("silent_hours"), "2");
}

TEST(Freshness, JudgesByNewestFileOrMark) {
  testing::TempDir dir;
  const std::int64_t now = kTen + 3 * 3600;
  EXPECT_EQ(freshness::check(dir.path() / "missing", std::nullopt, now), freshness::Verdict{});
  EXPECT_EQ(freshness::check(dir.path(), kTen, now), (freshness::Verdict{freshness::Staleness::Stale, kTen}));
  // The verdict's time matches the file name: 12:30 is 9000 s after kTen. The file's content is
  // empty and plays no part.
  testing::write_file(dir.path() / "2024-03-05 12-30-00-1.xml", "");
  EXPECT_EQ(freshness::check(dir.path(), kTen, now), (freshness::Verdict{freshness::Staleness::Fresh, kTen + 9000}));
}

}  // namespace
}  // namespace qel_exec_history::bsp_history
