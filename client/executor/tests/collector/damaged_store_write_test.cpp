// The collector's writes over a store found damaged after it opened: the
// first failure that shows the damage stops every later write, said once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qel_platform/testing/temp_dir.hpp"
#include "qel_exec_history/collector/store.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_metrics_store/testing/damage.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace fs = std::filesystem;
using qel_observability::Level;

// Compared with the logged message character by character, so a rewording in the collector must be
// repeated here.
constexpr std::string_view kFoundDamaged = "metrics store found damaged; the collector writes nothing more to it";

// A file that cannot be opened reads as empty text, with no error.
std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(DamagedStoreWriteTest, TheFirstWriteThatMeetsDamageStopsEveryLaterWriteAndSaysSoOnce) {
  qel_observability::testing::ScopedCapture capture;
  qel_platform::testing::TempDir dir;
  const fs::path path = dir.path() / "metrics.sqlite";
  const auto clock = qel_platform::system_clock();
  auto opened = qel_exec_history::collector::store::CollectorStore::open(path, true, "test", clock);
  ASSERT_TRUE(opened);
  auto store = runner_store(std::move(*opened));
  const std::int64_t now = qel_platform::unix_seconds(*clock);
  const std::vector<Sample> samples{{"cpu.total", 30.0}, {"memory.used", 512.0}};
  store->queue_points(now, samples);
  // This first batch has to succeed: it shows that the store worked and gives it data before the
  // damage.
  ASSERT_TRUE(store->write_batch(now));

  // Done while the store stays open, so it learns of the damage only from its own next write. The
  // filter leaves the pages of `sqlite_schema` out.
  ASSERT_TRUE(qel_metrics_store::testing::overwrite_leaf_pages(path, "name <> 'sqlite_schema'"));
  store->queue_points(now + 1, samples);
  const auto met = store->write_batch(now + 1);
  ASSERT_FALSE(met);
  EXPECT_TRUE(met.error().shows_damage()) << qel_metrics_store::to_string(met.error());

  // Both files are kept because in write-ahead mode a commit goes to the "-wal" file first, and
  // the main file alone could look unchanged after a write.
  const std::string main_before = bytes_of(path);
  const std::string log_before = bytes_of(fs::path(path.string() + "-wal"));
  // Three rounds over three kinds of write: the batch, a metadata value and the moments. New
  // points are queued each time so that the batch has something to store.
  for (std::int64_t step = 2; step < 5; ++step) {
    store->queue_points(now + step, samples);
    const auto written = store->write_batch(now + step);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().shows_damage()) << qel_metrics_store::to_string(written.error());
    EXPECT_FALSE(store->set_meta("probe", "x"));
    EXPECT_FALSE(store->flush_moments());
  }
  EXPECT_EQ(bytes_of(path), main_before);
  EXPECT_EQ(bytes_of(fs::path(path.string() + "-wal")), log_before);
  const auto said = std::ranges::count_if(capture.layer().events(), [](const auto& event) {
    return event.level == Level::Warn && event.message == kFoundDamaged;
  });
  // Ten writes have failed by now, the first one and nine in the loop, yet the warning appears
  // once.
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace qel_executor::collector::runner
