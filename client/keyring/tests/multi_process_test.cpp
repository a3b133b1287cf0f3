// Several processes writing the same store at once must lose no entry.
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_platform/process.hpp"
#include "store_fixture.hpp"

namespace qel_keyring::testing {
namespace {

namespace process = qel_platform::process;

constexpr int kWriters = 6;
constexpr int kEntriesEach = 5;

// Where a writer process finds its number and the store of the test that
// started it.
constexpr const char* kWriterVar = "QEL_KEYRING_TEST_WRITER";
constexpr const char* kStoreVar = "QEL_KEYRING_TEST_STORE";
constexpr const char* kKeyDirVar = "QEL_KEYRING_TEST_KEY_DIR";

// Real clock and real waits: the processes really contend for the lock.
MachineStoreOptions real_options(const fs::path& key_dir) {
  MachineStoreOptions o;
  o.key_dir = key_dir;
  return o;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The body of one writer process: this test program run again with only
// this test selected. It waits for the end of its input, so that all
// writers start together. Disabled, so that it never runs on its own.
TEST(MultiProcessWriter, DISABLED_WritesItsEntries) {
  const std::string writer = env_or_empty(kWriterVar);
  ASSERT_FALSE(writer.empty()) << "run only by the multi-process tests";
  std::cin.get();
  MachineKeyringStore store(env_or_empty(kStoreVar), real_options(env_or_empty(kKeyDirVar)));
  for (int e = 0; e < kEntriesEach; ++e) {
    ASSERT_TRUE(store.set("svc-" + writer, "acc-" + std::to_string(e), "pw").has_value());
  }
}

class MultiProcessTest : public StoreTest {
 protected:
  process::Child start_writer(int w) {
    auto self = process::current_executable();
    EXPECT_TRUE(self.has_value());
    auto child = process::Child::spawn(
        {.program = self.value_or(fs::path{}),
         .args = {"--gtest_filter=MultiProcessWriter.DISABLED_WritesItsEntries", "--gtest_also_run_disabled_tests"},
         .set_environment = {{kWriterVar, std::to_string(w)},
                             {kStoreVar, store_path().string()},
                             {kKeyDirVar, key_dir().string()}},
         .stderr_mode = process::Stdio::Inherit});
    EXPECT_TRUE(child.has_value()) << child.error().message();
    return std::move(child.value());
  }

  // Closing every writer's input releases them at once.
  void run_writers() {
    std::vector<process::Child> children;
    for (int w = 0; w < kWriters; ++w) children.push_back(start_writer(w));
    for (auto& child : children) child.close_stdin();
    for (auto& child : children) {
      const auto output = child.read_all_output();
      const auto status = child.wait();
      ASSERT_TRUE(output.has_value() && status.has_value());
      EXPECT_TRUE(status->success()) << "writer " << child.id() << " failed:\n" << output->out;
    }
  }

  void expect_every_entry() {
    MachineKeyringStore store(store_path(), real_options(key_dir()));
    for (int w = 0; w < kWriters; ++w) {
      for (int e = 0; e < kEntriesEach; ++e) {
        EXPECT_EQ(store.get("svc-" + std::to_string(w), "acc-" + std::to_string(e)), "pw") << w << "/" << e;
      }
    }
    EXPECT_FALSE(fs::exists(lock_file()));
  }
};

TEST_F(MultiProcessTest, ConcurrentWritersLoseNoEntry) {
  run_writers();
  expect_every_entry();
}

TEST_F(MultiProcessTest, WritersRacingToBreakAnAbandonedLockLoseNoEntry) {
  fs::create_directories(store_dir());
  write_text(lock_file(), "99999-1");
  set_modified(lock_file(), std::chrono::system_clock::now() - std::chrono::minutes{5});
  run_writers();
  expect_every_entry();
}

}  // namespace
}  // namespace qel_keyring::testing
