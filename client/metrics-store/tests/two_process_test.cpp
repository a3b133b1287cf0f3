// Two processes on one metrics file: the test helper program writes from a
// child process while this process writes too, and one child is killed in
// the middle of its writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/process.hpp"
#include "store_fixture.hpp"
#include "qel_platform/testing/built_program.hpp"

extern char** environ;

namespace qel_metrics_store {
namespace {

// A child with its standard input and output on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    args.insert(args.begin(), qel_platform::testing::built_program("QEL_METRICS_TEST_WRITER"));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    output_ = fdopen(out[0], "r");
    input_ = in[1];
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (output_ != nullptr) fclose(output_);
  }

  // The next line of the child's output; empty at its end.
  std::string line() {
    char buffer[256];
    if (fgets(buffer, sizeof buffer, output_) == nullptr) return "";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void kill_hard() { kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void close_input() {
    if (input_ >= 0) close(std::exchange(input_, -1));
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  int input_ = -1;
};

std::int64_t committed_ts(const std::string& line) { return std::stoll(line.substr(std::string("committed ").size())); }

class TwoProcessTest : public testing::StoreTest {};

TEST_F(TwoProcessTest, KilledWriterLosesNoCommittedPointAndTheFileStaysReadable) {
  { auto created = open(); }
  Child victim({"write", store_path().string(), "victim", "100000"});
  Child survivor({"write", store_path().string(), "survivor", "400"});
  std::set<std::int64_t> victim_committed;
  while (victim_committed.size() < 300) {
    const std::string line = victim.line();
    ASSERT_TRUE(line.starts_with("committed ")) << line;
    victim_committed.insert(committed_ts(line));
  }
  victim.kill_hard();
  victim.wait();
  // Whatever the child committed after the lines read so far is kept too.
  for (std::string line = victim.line(); line.starts_with("committed "); line = victim.line()) {
    victim_committed.insert(committed_ts(line));
  }
  std::set<std::int64_t> survivor_committed;
  for (std::string line = survivor.line(); line != "done"; line = survivor.line()) {
    ASSERT_TRUE(line.starts_with("committed ")) << line;
    survivor_committed.insert(committed_ts(line));
  }
  EXPECT_EQ(survivor_committed.size(), 400U);

  auto store = MetricsStore::open(store_path(), {}, qel_platform::system_clock());
  ASSERT_TRUE(store) << to_string(store.error());
  EXPECT_EQ(scalar(*store, "PRAGMA integrity_check"), "ok");
  for (const auto& [name, committed] : {std::pair{"victim", &victim_committed}, std::pair{"survivor", &survivor_committed}}) {
    const auto id = store->find_series_id("test", name).value();
    ASSERT_TRUE(id) << name;
    const std::string in_file = scalar(*store, "SELECT count(*) FROM points_raw WHERE series_id = " + std::to_string(*id) +
                                                   " AND ts BETWEEN " + std::to_string(*committed->begin()) + " AND " +
                                                   std::to_string(*committed->rbegin()));
    EXPECT_GE(std::stoul(in_file), committed->size()) << name;
    for (const std::int64_t ts : *committed) {
      ASSERT_EQ(scalar(*store, "SELECT count(*) FROM points_raw WHERE series_id = " + std::to_string(*id) +
                                   " AND ts = " + std::to_string(ts)),
                "1")
          << name << " " << ts;
    }
  }
  // This process writes on after the kill: the dead writer left no lock behind.
  const auto id = ensure_series(*store, "parent", "n", "test");
  ASSERT_TRUE(id);
  const Point point{*id, 1, 1};
  EXPECT_TRUE(write_points(*store, std::span(&point, 1), 1));
}

// On POSIX a descriptor of the file closed beside this process's connection
// drops its locks: another process's close then takes itself for the last
// one, and checkpoints and deletes the log this connection still reads.
TEST_F(TwoProcessTest, ALookAtALiveStoreLeavesThisProcesssLocksAndItsLogInPlace) {
  namespace proc = qel_platform::process;
  auto store = open();
  const auto id = ensure_series(store, "parent", "n", "test");
  ASSERT_TRUE(id);
  const Point point{*id, 1, 1};
  ASSERT_TRUE(write_points(store, std::span(&point, 1), 1));
  ASSERT_TRUE(std::filesystem::exists(store_path().string() + "-wal"));
  for (int look = 0; look < 3; ++look) ASSERT_TRUE(check_readable(store_path()));
  auto other = proc::Child::spawn(
      {.program = "sqlite3", .args = {store_path().string(), "SELECT count(*) FROM points_raw;"}, .search_path = true});
  ASSERT_TRUE(other) << "the sqlite3 program is needed";
  EXPECT_EQ(other->read_stdout_line().value(), "1");
  ASSERT_TRUE(other->wait().value().success());
  EXPECT_TRUE(std::filesystem::exists(store_path().string() + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(store_path().string() + "-shm"));
}

TEST_F(TwoProcessTest, OneProcessHoldsTheWriterLockUntilItDies) {
  const auto lock = single_writer::client_writer_lock_path(dir_.path());
  EXPECT_EQ(lock.filename(), "client-writer.lock");
  Child first({"hold", lock.string()});
  ASSERT_EQ(first.line(), "held");
  Child second({"hold", lock.string()});
  ASSERT_EQ(second.line(), "busy");
  second.close_input();
  second.wait();
  first.kill_hard();
  first.wait();
  Child third({"hold", lock.string()});
  EXPECT_EQ(third.line(), "held");
}

TEST_F(TwoProcessTest, ServiceLockOfAnotherProcessIsSeen) {
  auto store = open();
  Child service({"hold", single_writer::lock_path_for(store_path()).string()});
  ASSERT_EQ(service.line(), "held");
  EXPECT_TRUE(single_writer::service_alive(store_path()));
  EXPECT_TRUE(single_writer::service_owns_store(store, false, 0, 90));
  service.kill_hard();
  service.wait();
  EXPECT_FALSE(single_writer::service_alive(store_path()));
}

}  // namespace
}  // namespace qel_metrics_store
