// A fresh folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qel_techlog_server::testing {

class TempDir {
 public:
  // Needs a running test, since GoogleTest has no current test info outside one. Two objects in
  // the same test share a path, and the second empties it.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            safe(std::string("qel_techlog_") + info->test_suite_name() + "_" + info->name());
    // Clears what an interrupted earlier run left behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Gives back rights a test may have removed, which could block deletion. Errors go to `ec`, so
    // nothing is thrown from the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  // Parameterised tests carry '/' in their names.
  static std::string safe(std::string name) {
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }

  std::filesystem::path path_;
};

}  // namespace qel_techlog_server::testing
