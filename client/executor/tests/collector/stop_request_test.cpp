/*
 * Exercises the reading of a stop request straight from the store file, and the removal of the
 * service's heartbeat. Requests are written through a store that is closed again before
 * read_stop_request gets the path, so the reader has to open the file itself. The current time is
 * passed in as a number, which lets the cases sit exactly on the limits.
 */
#include "qel_executor/collector/stop_request.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_executor::collector::update {
namespace {

using qel_platform::testing::TempDir;
constexpr std::int64_t kStopRequestNow = 1'800'000'000;

class StopRequestTest : public ::testing::Test {
 protected:
  std::filesystem::path store_path() const { return dir_.path() / "metrics.sqlite"; }

  qel_metrics_store::MetricsStore open_store() {
    auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, clock_);
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }

  // A second call replaces the value of the first, so the loop over the cases can reuse one file.
  void write_request(const std::string& value) {
    auto store = open_store();
    ASSERT_TRUE(store.meta_set("service_stop_until", value).has_value());
  }

  TempDir dir_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
};

TEST_F(StopRequestTest, ValueAgainstNow) {
  struct Case {
    std::string value;
    bool in_force;
  };
  // Both ends are included: a request holds from the current second up to 86'400 seconds ahead.
  // Space around the number and a single plus are accepted. Text that is not a whole number, or
  // one too large for 64 bits such as 99999999999999999999, counts as no request.
  const Case cases[] = {
      {std::to_string(kStopRequestNow), true},
      {std::to_string(kStopRequestNow + 1), true},
      {std::to_string(kStopRequestNow - 1), false},
      {"  " + std::to_string(kStopRequestNow + 5) + "\n", true},
      {"+" + std::to_string(kStopRequestNow + 5), true},
      {std::to_string(kStopRequestNow + 86'400), true},
      {std::to_string(kStopRequestNow + 86'401), false},  // further than a day ahead
      {"-5", false},
      {"+-5", false},
      {std::to_string(kStopRequestNow + 5) + ".0", false},
      {"soon", false},
      {"", false},
      {"99999999999999999999", false},
  };
  for (const auto& c : cases) {
    write_request(c.value);
    EXPECT_EQ(read_stop_request(store_path(), kStopRequestNow), c.in_force) << "value: '" << c.value << "'";
  }
}

TEST_F(StopRequestTest, NothingToReadMeansNotAsked) {
  EXPECT_FALSE(read_stop_request(store_path(), kStopRequestNow)) << "no file";
  EXPECT_FALSE(std::filesystem::exists(store_path())) << "the reader never creates the store";
  std::filesystem::create_directories(dir_.path() / "folder.sqlite");
  EXPECT_FALSE(read_stop_request(dir_.path() / "folder.sqlite", kStopRequestNow)) << "a directory";
  // The returned store is destroyed at the end of this statement; what remains is a valid file
  // without the row.
  open_store();
  EXPECT_FALSE(read_stop_request(store_path(), kStopRequestNow)) << "no row";
}

TEST_F(StopRequestTest, HeartbeatClearedAlsoWhenAbsent) {
  auto store = open_store();
  ASSERT_TRUE(store.meta_set("service_heartbeat", std::to_string(kStopRequestNow)).has_value());
  ASSERT_TRUE(clear_service_heartbeat(store).has_value());
  EXPECT_FALSE(store.meta_get("service_heartbeat")->has_value());
  // Deleting a missing heartbeat succeeds, so callers need not look for it first.
  EXPECT_TRUE(clear_service_heartbeat(store).has_value());
}

}  // namespace
}  // namespace qel_executor::collector::update
