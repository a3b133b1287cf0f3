// The window's metrics store: opened with the desktop's options, or left out
// with a warning that names the file.
#include "qel_desktop/metrics_store.hpp"

#include <gtest/gtest.h>

#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_desktop {
namespace {

TEST(CommandsMetricsStore, OpensWithTheDesktopOptions) {
  qel_platform::testing::TempDir dir;
  const auto holder = open_commands_metrics_store(dir.path() / "metrics.sqlite",
                                                  std::make_shared<qel_platform::testing::FakeClock>()).holder;
  ASSERT_NE(holder, nullptr);
  const auto shared = holder->look().store;
  ASSERT_NE(shared, nullptr);
  const auto& options = shared->store.config();
  EXPECT_EQ(options.ops_hours_keep, std::chrono::seconds(1'209'600));
  EXPECT_EQ(options.write_budget, std::chrono::milliseconds(250));
  EXPECT_EQ(options.handoff_wait, std::chrono::milliseconds(20));
  EXPECT_EQ(options.size_limit_bytes, 524'288'000u);
  EXPECT_EQ(options.ops_raw_limit_bytes, 209'715'200u);
  EXPECT_EQ(options.max_moments, 50'000u);
  EXPECT_EQ(options.cleanup_batch_rows, 1'000u);
  EXPECT_EQ(options.role, qel_metrics_store::WriterRole::Client);
}

// A folder where the file should be is a store this build cannot read:
// held with a warning, its readers answering its reason.
TEST(CommandsMetricsStore, AStoreThisBuildCannotReadIsHeldWithItsReasonAndAWarning) {
  qel_platform::testing::TempDir dir;
  const auto path = dir.path() / "metrics.sqlite";
  std::filesystem::create_directories(path);
  qel_observability::testing::ScopedCapture log;
  const auto opened = open_commands_metrics_store(path, std::make_shared<qel_platform::testing::FakeClock>());
  ASSERT_NE(opened.holder, nullptr);
  const auto sight = opened.holder->look();
  EXPECT_EQ(sight.store, nullptr);
  ASSERT_TRUE(sight.unreadable.has_value());
  EXPECT_NE(sight.unreadable->find("стоит папка"), std::string::npos) << *sight.unreadable;
  const auto warning = log->find(qel_observability::Level::Warn, "qel_desktop_lib::startup",
                                 "metrics store unreadable, its readers answer why");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->field_text("path"), path.string());
  EXPECT_TRUE(warning->field_text("error").has_value());
}

}  // namespace
}  // namespace qel_desktop
