// Runs the built qel-desktop as a child with its own data folders, and
// reads what it writes to its daily log file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "qel_platform/process.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_desktop::testing {

namespace fs = std::filesystem;
namespace process = qel_platform::process;

inline fs::path program_path() { return qel_platform::testing::built_program("QEL_DESKTOP_BINARY"); }

// Each test gets its own root_: SetUp makes it, options() points a child's data folders into it,
// and log_text() reads the logs back from there.
class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep test processes running side by side, and successive
    // tests in one process, out of each other's folders.
    root_ = fs::temp_directory_path() / ("qel-desktop-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "programdata");
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed deletion here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  process::SpawnOptions options(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    process::SpawnOptions o;
    o.program = program_path();
    o.args = std::move(args);
    o.set_environment = {{"LOCALAPPDATA", (root_ / "local").string()},
                         {"PROGRAMDATA", (root_ / "programdata").string()},
                         {"QEL_SENTRY_DSN", ""},
                         {"NO_COLOR", "1"}};
    // Applied after the defaults, so a caller's value for the same key, say NO_COLOR, replaces the
    // one above.
    for (auto& [k, v] : env) o.set_environment[k] = v;
    o.remove_environment = {"QEL_SEQ_INGEST_URL", "QEL_LOG"};
    o.stdin_mode = process::Stdio::Null;
    o.stderr_mode = process::Stdio::Null;
    return o;
  }

  fs::path data_dir() const { return root_ / "local" / "com.qel.desktop"; }

  // Everything in the program's log files so far.
  std::string log_text() const {
    std::string text;
    std::error_code error;
    // Until the logs folder exists the text is empty, which lets wait_for_log() start polling
    // before the program has written anything.
    if (!fs::exists(data_dir() / "logs", error)) return text;
    // Directory order is unspecified, so with several files the joined text need not be
    // chronological.
    for (const auto& entry : fs::directory_iterator(data_dir() / "logs")) {
      std::ifstream in(entry.path());
      std::ostringstream out;
      out << in.rdbuf();
      text += out.str();
    }
    return text;
  }

  std::size_t count_in_log(std::string_view needle) const {
    const std::string text = log_text();
    std::size_t count = 0;
    // Stepping by one character counts overlapping matches: "aa" is found twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  // Waits until the log files hold `needle` `times` times, as long as the
  // program needs to start.
  bool wait_for_log(std::string_view needle, std::size_t times = 1,
                    std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // At least `times` matches are enough, and lines logged before the call count too.
      if (count_in_log(needle) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path root_;
};

}  // namespace qel_desktop::testing
