#include "qel_platform/crash_capture.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel_platform/process.hpp"

namespace qel_platform {
namespace {

constexpr const char* kDirEnv = "QEL_CRASH_TEST_DIR";
constexpr const char* kKindEnv = "QEL_CRASH_TEST_KIND";

// Runs only inside the child that the tests below start: it crashes on purpose.
TEST(CrashCaptureChild, DISABLED_Crash) {
  const char* dir = std::getenv(kDirEnv);
  const std::string kind = std::getenv(kKindEnv) ? std::getenv(kKindEnv) : "";
  ASSERT_NE(dir, nullptr);
  ASSERT_TRUE(install_crash_capture(dir));
  if (kind == "segv") ::raise(SIGSEGV);
  if (kind == "abort") std::abort();
  if (kind == "terminate") std::terminate();
}

struct Outcome {
  process::ExitStatus status;
  std::vector<std::string> lines;  // of the one crash file
};

class CrashCaptureTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Outcome crash(const std::string& kind) {
    auto child = process::Child::spawn({
        .program = *process::current_executable(),
        .args = {"--gtest_also_run_disabled_tests", "--gtest_filter=CrashCaptureChild.DISABLED_Crash"},
        .set_environment = {{kDirEnv, dir_.string()}, {kKindEnv, kind}},
        .stdin_mode = process::Stdio::Null,
        .stdout_mode = process::Stdio::Null,
        .stderr_mode = process::Stdio::Null,
    });
    EXPECT_TRUE(child);
    Outcome out{.status = *child->wait()};
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(dir_), {});
    EXPECT_EQ(files.size(), 1U);
    if (files.size() != 1) return out;
    EXPECT_TRUE(files[0].filename().string().starts_with(file_prefix(child->id())));
    std::ifstream in(files[0]);
    for (std::string line; std::getline(in, line);) out.lines.push_back(line);
    return out;
  }

  static std::string file_prefix(std::uint32_t pid) { return "crash-" + std::to_string(pid) + "-"; }

  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("qel-crash-" + std::to_string(process::current_process_id()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(d);
    return d;
  }();
};

TEST_F(CrashCaptureTest, FatalSignalLeavesAFileWithFramesAndStillKills) {
  const Outcome out = crash("segv");
  EXPECT_EQ(out.status.signal, SIGSEGV);
  ASSERT_GE(out.lines.size(), 3U);
  EXPECT_EQ(out.lines[0], "signal SIGSEGV 11");
  EXPECT_EQ(out.lines[1], "frames");
  EXPECT_FALSE(out.lines[2].empty());
}

TEST_F(CrashCaptureTest, AbortIsCaptured) {
  const Outcome out = crash("abort");
  EXPECT_EQ(out.status.signal, SIGABRT);
  ASSERT_GE(out.lines.size(), 3U);
  EXPECT_EQ(out.lines[0], "signal SIGABRT 6");
}

TEST_F(CrashCaptureTest, TerminateIsCapturedOnceAndEndsByAbort) {
  const Outcome out = crash("terminate");
  EXPECT_EQ(out.status.signal, SIGABRT);
  ASSERT_GE(out.lines.size(), 3U);
  EXPECT_EQ(out.lines[0], "signal std::terminate 6");
}

TEST(OsContextTest, NamesLinuxAndTheKernel) {
  const OsContext os = os_context();
  EXPECT_EQ(os.name, "Linux");
  EXPECT_FALSE(os.kernel_release.empty());
  EXPECT_FALSE(os.kernel_version.empty());
}

}  // namespace
}  // namespace qel_platform
