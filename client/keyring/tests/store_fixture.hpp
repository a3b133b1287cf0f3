// A temporary folder with its own machine key, a fake clock and a sleeper
// that moves the clock instead of waiting.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_keyring/machine.hpp"
#include "qel_platform/data_protection.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_keyring::testing {

namespace fs = std::filesystem;
namespace dp = qel_platform::data_protection;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void set_modified(const fs::path& path, std::chrono::system_clock::time_point at) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel-keyring-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    clock_ = std::make_shared<qel_platform::testing::FakeClock>(std::chrono::system_clock::now());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path key_dir() const { return root_ / "key"; }
  fs::path store_dir() const { return root_ / "data"; }
  fs::path store_path() const { return store_dir() / "secrets.dat"; }
  fs::path lock_file() const { return store_dir() / "secrets.lock"; }

  // Sleeping moves only the steady clock, so a lock's age stays put.
  MachineStoreOptions options() {
    MachineStoreOptions o;
    o.clock = clock_;
    o.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      clock_->advance_steady(d);
    };
    o.key_dir = key_dir();
    return o;
  }

  MachineKeyringStore store() { return MachineKeyringStore(store_path(), options()); }

  // Seals a plaintext as the store file, as another writer would have.
  void write_store_plaintext(std::string_view plain) {
    fs::create_directories(store_dir());
    auto blob = dp::protect({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, key_dir());
    ASSERT_TRUE(blob.has_value()) << blob.error().message;
    write_text(store_path(), std::string(blob->begin(), blob->end()));
  }

  std::string store_plaintext() {
    const auto blob = read_text(store_path());
    auto plain = dp::unprotect({reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()}, key_dir());
    EXPECT_TRUE(plain.has_value());
    return plain ? std::string(plain->begin(), plain->end()) : std::string();
  }

  fs::path root_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace qel_keyring::testing
