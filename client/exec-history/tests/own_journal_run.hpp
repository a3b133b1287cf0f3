// A test over a journal of the test's own (see own_journald.hpp): the test
// runs itself again in a mount namespace of its own, where the run inside
// sets the journal up and does the work.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "own_journald.hpp"

namespace qel_exec_history::oslog::own_journal {

// Runs the current test again in a mount namespace of its own; the run
// inside does the work.
inline void run_inside_own_namespace() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + std::string(".") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path output = fs::temp_directory_path() / ("qel-own-journal-" + std::to_string(::getpid()) + ".log");
  const std::string command = std::string(kInside) + "=1 unshare --mount --propagation private /proc/" +
                              std::to_string(::getpid()) + "/exe --gtest_filter=" + name;
  const int code = std::system((command + " > " + output.string() + " 2>&1").c_str());
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 0) << "inside run failed (" << command << "):\n" << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << "the test did not run inside:\n" << text;
  fs::remove(output);
}

// The journal of the test's own, its failures the test's.
class OwnJournalSetup : public OwnJournald {
 public:
  void write_exported(const std::vector<Exported>& entries, const std::string& name, std::string_view boot = kOwnBoot) {
    ASSERT_TRUE(OwnJournald::write_exported(entries, name, boot)) << name;
  }
  void sync() { ASSERT_TRUE(OwnJournald::sync()); }
  void corrupt_active_file() { ASSERT_TRUE(OwnJournald::corrupt_active_file()); }
  void restart() { ASSERT_TRUE(OwnJournald::restart()); }
};

// The test body runs inside the namespace; outside, the test runs itself
// there, or says why it cannot.
#define QEL_IN_OWN_JOURNAL(setup)                          \
  if (std::getenv(kInside) == nullptr) {                   \
    if (const auto why = missing_means()) GTEST_SKIP() << *why; \
    run_inside_own_namespace();                            \
    return;                                                \
  }                                                        \
  OwnJournalSetup setup;                                   \
  ASSERT_TRUE(setup.ok()) << "journal of the test's own not set up"

}  // namespace qel_exec_history::oslog::own_journal
