// A temporary program data directory and machine key folder for one test,
// and a way to run the tool with given input and environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_keyring/machine.hpp"
#include "qel_platform/process.hpp"
#include "seed_secret.hpp"

namespace qel_seed_secret::testing {

namespace fs = std::filesystem;

// Gives each test a private folder tree and runs the tool in-process, collecting its exit code and
// both output streams. SetUp points the two data directory variables of the real process
// environment into that tree, and TearDown puts the old values back. The variables the tool looks
// up for a secret come from a separate map, so tests fill that map without touching the process.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
  bool stdin_untouched = false;
};

class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel processes out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("qel-seed-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    set_env("LOCALAPPDATA", (root_ / "local").string());
    set_env("PROGRAMDATA", (root_ / "machine").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      // A variable that was not set before is removed again rather than left as an empty string.
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }

  void set_env(const std::string& name, const std::string& value) {
    // Only the first call for a name saves the old value; a second one would otherwise save the
    // test's own value as the original.
    if (!saved_env_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  RunResult run_tool(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const auto lookup = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = tool_env_.find(name);
      if (it == tool_env_.end()) return std::nullopt;
      return it->second;
    };
    RunResult result;
    result.code = run(args, in, out, err, lookup);
    result.out = out.str();
    result.err = err.str();
    // For non-empty input, position 0 means nothing was read. A stream that was read to its end
    // reports a later position or -1.
    result.stdin_untouched = in.tellg() == 0;
    return result;
  }

  fs::path store_path() const { return root_ / "local" / "com.qel.desktop" / "secrets.dat"; }
  qel_keyring::MachineKeyringStore store() const { return qel_keyring::MachineKeyringStore(store_path()); }

  fs::path root_;
  std::map<std::string, std::string> tool_env_;

 private:
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace qel_seed_secret::testing
