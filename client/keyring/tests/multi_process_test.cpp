// Several processes writing the same store at once must lose no entry.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace qel_keyring::testing {
namespace {

constexpr int kWriters = 6;
constexpr int kEntriesEach = 5;

class MultiProcessTest : public StoreTest {
 protected:
  // Real clock and real waits: the processes really contend for the lock.
  MachineStoreOptions real_options() const {
    MachineStoreOptions o;
    o.key_dir = key_dir();
    return o;
  }

  // Every writer waits on a pipe so that they all start together.
  void run_writers() {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char go = 0;
        (void)::read(gate[0], &go, 1);
        MachineKeyringStore store(store_path(), real_options());
        for (int e = 0; e < kEntriesEach; ++e) {
          if (!store.set("svc-" + std::to_string(w), "acc-" + std::to_string(e), "pw").has_value()) ::_exit(1);
        }
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // end of file releases every writer at once
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid << " failed";
    }
  }

  void expect_every_entry() {
    MachineKeyringStore store(store_path(), real_options());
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
