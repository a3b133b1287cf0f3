// A data directory and a program folder of their own for each test, with
// the executor program in the folder and a fake scheduler.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "qel_executor/collector/install/install.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_scheduler.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::collector::testing {

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the text is on disk before the mode is set. The mode is
// set explicitly because the umask would otherwise shape it, and install_task() refuses a program
// that group or others may write.
inline void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0755) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// A file that is missing or cannot be opened reads as an empty string, so compare with expected
// text that isn't empty.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstallFixture : public ::testing::Test {
 protected:
  InstallFixture() {
    write_file(source_, "fresh build");
  }

  // Builds a new installer at each call. What carries over between calls is the shared fake
  // scheduler, the clock and the files on disk.
  install::Installer installer() const {
    return install::Installer(scheduler_, {.data_dir = data_dir_, .program_folders = {program_dir_}}, clock_);
  }
  std::filesystem::path staged() const { return data_dir_ / "collector" / "qel-executor"; }

  qel_platform::testing::TempDir dir_{"collector-"};
  // The paths are built from one another in declaration order, starting from dir_, so moving a
  // member above the one it uses would read a path not yet built.
  std::filesystem::path root_ = dir_.path();
  std::filesystem::path data_dir_ = root_ / "data";
  std::filesystem::path program_dir_ = root_ / "program";
  std::filesystem::path source_ = program_dir_ / "qel-executor";
  std::shared_ptr<qel_platform::testing::FakeScheduler> scheduler_ = std::make_shared<qel_platform::testing::FakeScheduler>();
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  qel_observability::testing::ScopedCapture logs_;
};

}  // namespace qel_executor::collector::testing
