/*
 * Pins down when the service counts as the owner of the metrics store. Three signals take part: a
 * heartbeat in the store's meta table, the service version recorded there, and a lock file beside
 * the store. Tests write meta keys or hold the lock, then ask service_owns_store at a fixed time,
 * so a signal can be tried with the others absent or stale. Version comparison is also checked
 * without a store.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "qel_metrics_store/build_version.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::single_writer {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// Passed in as the current time, so heartbeat ages are exact and do not depend on the machine's
// clock.
constexpr std::int64_t kNow = 1'704'067'200;

class SingleWriterTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = std::make_unique<MetricsStore>(open()); }
  bool owns(std::string_view own = "0.3.8") { return service_owns_store(*store_, false, kNow, 90, own); }
  // Destroyed before the base fixture's folder, because derived members go first, so the store is
  // gone when its directory is removed.
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(SingleWriterTest, HeartbeatAgeDecides) {
  struct Case {
    std::int64_t beat;
    bool owns;
  };
  // The limit of 90 is inclusive and applies in both directions: a beat 90 ahead of the clock
  // still counts, 91 ahead does not.
  const Case cases[] = {{kNow - 90, true}, {kNow - 91, false}, {kNow + 90, true}, {kNow + 91, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->meta_set("service_heartbeat", std::to_string(c.beat)));
    EXPECT_EQ(owns(), c.owns) << c.beat - kNow;
  }
  EXPECT_FALSE(service_owns_store(*store_, true, kNow - 90, 90, "0.3.8"));
}

TEST_F(SingleWriterTest, NewerServiceVersionSilencesOnlyWhileItWasSeenThisWeek) {
  ASSERT_TRUE(store_->meta_set("writer_role", "service"));
  ASSERT_TRUE(store_->meta_set("writer_version", "0.4.0"));
  // A blank service_version does not count as a version, so writer_version 0.4.0 is used, given
  // that writer_role is service.
  ASSERT_TRUE(store_->meta_set("service_version", "   "));
  ASSERT_TRUE(store_->meta_set("service_heartbeat", std::to_string(kNow - 3600)));
  // The beat is 3600 old, far past 90, so the answer rests on 0.4.0 being newer than 0.3.8. An
  // equal version gives no such claim.
  EXPECT_TRUE(owns("0.3.8"));
  EXPECT_FALSE(owns("0.4.0"));
  ASSERT_TRUE(store_->meta_set("service_heartbeat", std::to_string(kNow - kNewerServiceExpiry - 1)));
  EXPECT_FALSE(owns("0.3.8"));
  ASSERT_TRUE(store_->meta_delete("service_heartbeat"));
  EXPECT_FALSE(owns("0.3.8"));
  ASSERT_TRUE(store_->meta_set("writer_role", "client"));
  EXPECT_EQ(owning_service_version(*store_), std::nullopt);
}

TEST_F(SingleWriterTest, BuildVersionIsTheDefaultOwnVersion) {
  // Appending .1 makes a version newer than this build whatever the build number is, and the stale
  // beat leaves the version as the deciding signal.
  ASSERT_TRUE(store_->meta_set("service_version", std::string(kBuildVersion) + ".1"));
  ASSERT_TRUE(store_->meta_set("service_heartbeat", std::to_string(kNow - 3600)));
  EXPECT_TRUE(service_owns_store(*store_, false, kNow, 90));
  EXPECT_TRUE(parse_version(kBuildVersion).has_value());
}

TEST_F(SingleWriterTest, LockFileHeldByAnotherConnectionIsSeenWithoutWaiting) {
  EXPECT_EQ(lock_path_for(store_path()).filename(), "metrics.service-alive.lock");
  EXPECT_EQ(lock_path_for("/x/metrics").filename(), "metrics.service-alive.lock");
  ScopedCapture capture;
  EXPECT_FALSE(service_alive(store_path()));
  // A missing lock file is the ordinary case of no service running, so it is not logged.
  EXPECT_TRUE(capture->events().empty());
  {
    auto held = hold_lock_file(lock_path_for(store_path())).value();
    ASSERT_TRUE(held);
    EXPECT_TRUE(service_alive(store_path()));
    // No heartbeat has been written in this test, so the held lock alone makes the service the
    // owner.
    EXPECT_TRUE(owns());
    // A lock held elsewhere is a successful call with an empty result, not an error.
    EXPECT_FALSE(hold_lock_file(lock_path_for(store_path())).value().has_value());
  }
  EXPECT_FALSE(service_alive(store_path()));
}

TEST_F(SingleWriterTest, LockFileThatIsNotADatabaseIsReportedAtDebug) {
  std::ofstream(lock_path_for(store_path())) << std::string(512, 'x');
  ScopedCapture capture;
  EXPECT_FALSE(service_alive(store_path()));
  EXPECT_TRUE(capture->contains(Level::Debug, "qel_metrics_store::single_writer", "service lock not checked; heartbeat decides"));
}

TEST(Versions, ComparedNumerically) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts compare as numbers, so 10 beats 9, and missing parts equal zero. In "1..2" the empty
  // part is not read as zero, since 1.0.2 would then be newer than 1.0.
  const Case cases[] = {{"1.10", "1.9", true}, {"1.2", "1.2.0", false}, {"1.3.0-beta", "1.2.9", true},
                        {"1.x", "1.0", false}, {"0.4.0", "0.3.8", true}, {" 2+build ", "1.99", true},
                        {"1..2", "1.0", false}, {"", "0", false}};
  for (const Case& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace qel_metrics_store::single_writer
