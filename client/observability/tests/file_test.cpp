#include <gtest/gtest.h>

#include "file_testing.hpp"
#include "qel_observability/file.hpp"

namespace qel_observability {
namespace {

using testing::ScopedEnv;

TEST(ProgramDataDir, LivesUnderLocalAppData) {
  ScopedEnv env("LOCALAPPDATA", "/data/user");
  EXPECT_EQ(program_data_dir(), std::filesystem::path("/data/user/com.qel.desktop"));
  EXPECT_EQ(file::log_dir(), std::filesystem::path("/data/user/com.qel.desktop/logs"));
}

TEST(LogFileName, PrefixDotUtcDateDotLog) {
  constexpr std::int64_t kDay = 20154;  // 2025-03-07
  EXPECT_EQ(file::log_file_name("client", kDay), "client.2025-03-07.log");
  EXPECT_EQ(file::log_file_name("collector", 0), "collector.1970-01-01.log");
  EXPECT_EQ(file::log_file_name("", kDay), "2025-03-07.log");
}

}  // namespace
}  // namespace qel_observability
