// The index commands against the real technological-log server: rounds of
// the operations history build the index, and the status, move and clear
// work on it between them; after a move the next round's server uses the
// new file, and a stop request keeps a round away from the files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/techlog_index/rig.hpp"
#include "ops_e2e_log.hpp"
#include "qel_base/time.hpp"
#include "qel_exec_history/ops_history/launcher_link.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_executor::testing {
namespace {

namespace asio = boost::asio;
namespace ops = qel_exec_history::ops_history;
namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
using qel_platform::index_files::side_path;

// The same names fill the profile's infobases and the aggregate query, so a count of served
// operations covers exactly the bases the profile lists.
const std::vector<std::string> kBases{"База0", "База1"};

// Joins the command rig to a real operations runner. Both read one profile and share one registry,
// and both run on `h.io`, which no thread drives by itself: work moves on only while a test pumps
// it through `wait`, `send`, `poll` or a loop of its own.
class IndexEndToEnd : public ::testing::Test, public IndexRig {
 protected:
  void SetUp() override {
    log_.root = dir.path() / "logs";
    log_.events_per_hour = 600;
    // The same midnight is held in two forms: days times 86,400 for the log writer, and the parsed
    // local time in `first_hour_` for rounds and queries. The two dates must be changed together,
    // or the rounds would look at hours with no events.
    log_.first_hour_local = qel_base::time::days_from_civil({2026, 5, 13}) * 86'400;
    first_hour_ = qel_exec_core::parse_local_time("2026-05-13T00:00:00").value();
    Value bases = Value::array();
    for (const auto& name : kBases) bases.push_back({{"name", name}});
    // The index path points into a folder of the temporary directory, and the servers learn it
    // only from here, so a later change of the profile is enough to send the next server
    // elsewhere.
    h.put_profile({{"techlog_dir", log_.root.string()}, {"index_db_path", old_index().string()}, {"infobases", bases}});

    // The history's servers share the commands' registry, as in the program.
    auto l = launcher::new_launcher(h.context.launcher.registry, std::make_shared<qel_keyring::testing::NoSecrets>());
    // Only the program is replaced, by the one built along with the tests; the rest of the launch
    // plan goes through as the launcher made it.
    l.spawner = [](launcher::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      plan.entry.program = qel_platform::testing::built_program("QEL_TECHLOG_BINARY");
      return launcher::launch(std::move(plan), std::move(timer));
    };
    l.background = true;
    ops::JobSettings job;
    job.poll_interval = std::chrono::milliseconds(20);
    // No real percentage or queue length comes near a billion, so the load of the machine running
    // the tests does not hit these limits.
    job.cpu_percent = job.disk_busy_percent = job.disk_queue = 1e9;
    source_ = std::make_shared<ops::TechlogOpsSource>(ops::TechlogOpsSource::Parts{
        .link = std::make_shared<ops::LauncherLink>(std::move(l)),
        // Read afresh for each server, as the program's jobs read the profile.
        .environment = [this]() -> asio::awaitable<std::expected<ops::SourceEnvironment, ops::SourceError>> {
          co_return ops::SourceEnvironment{"e2e", extra()};
        },
        .gate = {},
        .timer = std::make_shared<qel_exec_proto::SteadyTimer>(),
        .job = job});
    ops::OpsHistoryConfig config;
    // With the window always open, the outcome of a round does not hang on the hour at which the
    // tests are run.
    config.heavy_window = ops::Always{};
    config.call_pause = {};
    // A full day is more than the five hours the longest test writes, so no written hour falls out
    // of reach.
    config.catch_up_hours = 24;
    config.write_retry_pause = std::chrono::milliseconds(1);
    config.write_retry_attempts = 2;
    runner_ = ops::OpsRunner::open(dir.path() / "metrics.sqlite", {}, source_, config, "1.0.0", qel_platform::system_clock(),
                                   std::make_shared<qel_exec_proto::SteadyTimer>());
    ASSERT_TRUE(runner_);
    // The bookmark puts the start of the history at the first written hour, and the flag below
    // marks the backfill as done. That is why a round at 2.25 hours is expected to take exactly
    // two hours.
    ASSERT_TRUE(runner_->store.meta_set("ops.history.bookmark", std::to_string(first_hour_)));
    ASSERT_TRUE(runner_->store.meta_set("ops.history.backfill_done", "1"));
  }
  void TearDown() override {
    // `source_` is still null if the set-up broke off before making it. Otherwise the release is
    // awaited here, while the io context and the temporary folder still exist.
    if (source_) wait(source_->release());
  }

  // Runs one coroutine to its end on the calling thread and hands back its result; an exception
  // thrown inside it comes out of `get`.
  template <class T>
  T wait(asio::awaitable<T> task) {
    auto future = asio::co_spawn(h.io, std::move(task), asio::use_future);
    // An io context that has run out of work stays stopped, and `run_one` would then return at
    // once without running anything, so it is restarted before the loop.
    h.io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) h.io.run_one();
    return future.get();
  }
  // Hours count from the first written one and may be fractions: 2.25 becomes 8,100 seconds, a
  // quarter past the second full hour, so hours 0 and 1 are complete by then.
  ops::RoundTotals round_at(double hours) { return wait(ops::round(*runner_, first_hour_ + static_cast<std::int64_t>(hours * 3600))); }
  // Operations the server answers for the first hour.
  std::size_t served_operations() {
    // The question is always about the first hour, whatever was written later. That makes the
    // counts before and after a move comparable: equal numbers mean the index still holds the same
    // data. A failed answer is reported and counts as 0.
    const auto answer = wait(source_->aggregate(first_hour_, first_hour_ + 3600, kBases));
    EXPECT_TRUE(answer);
    std::size_t count = 0;
    if (answer) {
      for (const auto& base : (*answer)["infobases"]) count += base["operations"].size();
    }
    // A round lets its server go at its end; so does this look.
    wait(source_->release());
    return count;
  }
  Path old_index() const { return dir.path() / "old" / "techlog.duckdb"; }

  qel_exec_history::testing::OpsLog log_;
  std::int64_t first_hour_ = 0;
  std::shared_ptr<ops::TechlogOpsSource> source_;
  std::optional<ops::OpsRunner> runner_;
};

// The steps build on one another: each round goes on from the bookmark the last one left, and each
// part expects the index where the part before put it.
TEST_F(IndexEndToEnd, MoveAndClearBetweenRoundsOfTheRealServer) {
  ASSERT_GT(log_.write_hours(0, 2), 0U);
  EXPECT_EQ(round_at(2.25).hours, 2U);
  ASSERT_TRUE(qel_platform::index_files::has_duckdb_header(old_index()));
  const Value status = send("qel/profile.techlog_index_status", Value::object());
  EXPECT_EQ(status["path"], old_index().string());
  EXPECT_GT(status["file_bytes"].get<std::uint64_t>(), 0U);
  // The baseline is taken before the move; both later places of the index must serve the same
  // number.
  const std::size_t before = served_operations();
  EXPECT_GT(before, 0U);

  const Path folder = dir.path() / "new";
  ASSERT_EQ(send("qel/profile.move_techlog_index", Value{{"path", folder.string()}})["updated"], true);
  const Path moved = folder / "techlog.duckdb";
  EXPECT_FALSE(present(old_index()));
  // The next server opens the moved index: the same hours are served from it.
  EXPECT_EQ(served_operations(), before);
  // Hours 2 and 3 are added. The first round has already passed hours 0 and 1, so this one reports
  // two hours and not four.
  ASSERT_GT(log_.write_hours(2, 2), 0U);
  EXPECT_EQ(round_at(4.25).hours, 2U);
  // Had the round's server still been started with the old path, a fresh index would have appeared
  // there.
  EXPECT_FALSE(present(old_index()));
  EXPECT_TRUE(qel_platform::index_files::has_duckdb_header(moved));

  // Onto another mounted volume, where the kernel cannot copy in place.
  const Path other = Path("/dev/shm") / ("qel-index-e2e-" + std::to_string(::getpid()));
  // Where this folder does not exist the whole block is skipped, and the index simply stays at
  // `moved`. The process id in the name keeps runs side by side apart.
  if (std::filesystem::exists("/dev/shm")) {
    std::filesystem::create_directories(other);
    // The mover's steps are called directly here, so their order is the test's own duty: copy,
    // remove the old files, take the final names, and only then point the profile at the new
    // place. `remove_old` consumes the copies, and `take_final_names` gives back something only on
    // failure.
    auto copies = techlog_index::mover::copy_with_side_files(moved, other / "techlog.duckdb", techlog_index::mover::copy_to_new_file(), pacing());
    ASSERT_TRUE(copies);
    EXPECT_TRUE(techlog_index::mover::remove_old(std::move(*copies)).empty());
    EXPECT_FALSE(techlog_index::mover::take_final_names(other / "techlog.duckdb"));
    // The profile is written with its other two keys again, so the server still finds the log
    // folder and the infobases.
    h.put_profile({{"techlog_dir", log_.root.string()}, {"index_db_path", (other / "techlog.duckdb").string()}, {"infobases", extra()["infobases"]}});
    EXPECT_EQ(served_operations(), before);
    // Does nothing if the folder is still there, and makes it again if it went away with the
    // index.
    std::filesystem::create_directories(folder);
    copies = techlog_index::mover::copy_with_side_files(other / "techlog.duckdb", moved, techlog_index::mover::copy_to_new_file(), pacing());
    ASSERT_TRUE(copies);
    (void)techlog_index::mover::remove_old(std::move(*copies));
    EXPECT_FALSE(techlog_index::mover::take_final_names(moved));
    std::filesystem::remove_all(other);
    // Back to the place the command chose, so the clear below works on `moved`.
    h.put_profile({{"techlog_dir", log_.root.string()}, {"index_db_path", moved.string()}, {"infobases", extra()["infobases"]}});
  }

  // The watch of the old place ends before a clear may start.
  h.timer->advance(std::chrono::seconds(20));
  // Advancing the manual timer only makes the wait due; the handlers behind it run in this poll.
  h.poll();
  const Value cleared = send("qel/profile.clear_techlog_index", Value{{"confirm", true}});
  EXPECT_EQ(cleared["cleared"], true) << cleared.dump();
  EXPECT_FALSE(present(moved));
  EXPECT_TRUE(present(side_path(moved, ".floor")));
  // The next round builds the index anew at its place.
  ASSERT_GT(log_.write_hours(4, 1), 0U);
  round_at(5.25);
  EXPECT_TRUE(qel_platform::index_files::has_duckdb_header(moved));
}

// Another process holds the index under the lock DuckDB takes on it.
class ForeignHolder {
 public:
  // The holder has to be a process of its own: record locks belong to a process and never conflict
  // within it, so a lock taken by the test itself would hinder nobody in it.
  explicit ForeignHolder(const Path& index) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(index.c_str(), O_RDWR);
      struct flock lock {};
      // Start and length stay zero from the initialiser, which for `fcntl` means the whole file,
      // however far it grows.
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // `F_SETLK` does not wait but fails at once. A failed `open` ends up here too: `fcntl` on -1
      // fails and the child reports '0'.
      const char locked = ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
      (void)::write(ready[1], &locked, 1);
      // The lock lasts as long as the child, so it sleeps until killed; the loop covers a `pause`
      // that returns after a signal.
      for (;;) ::pause();
    }
    char locked = '0';
    // Blocks until the child has tried the lock, so the constructor does not return before the
    // index is really held.
    EXPECT_EQ(::read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, '1');
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // Waiting after the kill matters: once the child is reaped its lock is gone, and no zombie is
  // left behind.
  ~ForeignHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(IndexEndToEnd, AnIndexAnotherProcessHoldsIsBusyForClearAndMoveAndStaysWhole) {
  ASSERT_GT(log_.write_hours(0, 1), 0U);
  round_at(1.25);
  // The bytes are taken before the holder starts and compared after it has ended, so neither
  // reading happens while the lock is held.
  const std::string whole = read_text(old_index());
  ASSERT_FALSE(whole.empty());
  {
    ForeignHolder holder(old_index());
    for (const auto& [type, payload] : {std::pair<std::string, Value>{"qel/profile.clear_techlog_index", Value{{"confirm", true}}},
                                        {"qel/profile.move_techlog_index", Value{{"path", (dir.path() / "new").string()}}}}) {
      const Value reply = send(type, payload);
      EXPECT_EQ(reply["code"], "busy") << type;
      EXPECT_EQ(reply["detail"], "файл индекса занят другим процессом — попробуйте через минуту") << type;
    }
    // Each of the two commands slept sixty times before giving up. The rig counts these sleeps, so
    // a change in the number of retries shows here.
    EXPECT_EQ(sleeps, 2 * 60);
  }
  EXPECT_EQ(read_text(old_index()), whole);
  EXPECT_FALSE(present(dir.path() / "new" / "techlog.duckdb"));
  // A refused move must not touch the profile either, or the next server would look for an index
  // that was never put there.
  EXPECT_EQ(extra()["index_db_path"], old_index().string());
}

// The move lands while a round's server may hold the index: it either goes
// through or is busy, and either way the profile names a whole index that
// the next round and the chat's calls use.
TEST_F(IndexEndToEnd, AMoveDuringARoundEndsWholeEitherWay) {
  ASSERT_GT(log_.write_hours(0, 3), 0U);
  // Started without waiting, so the round is still under way when the move is sent.
  auto running = asio::co_spawn(h.io, ops::round(*runner_, first_hour_ + static_cast<std::int64_t>(3.25 * 3600)), asio::use_future);
  // Steps one handler at a time until the index file appears, which is the moment the server has
  // begun on it. The second condition ends the loop if the round finishes first.
  while (!present(old_index()) && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    h.io.restart();
    h.io.run_one();
  }
  const Value reply = send("qel/profile.move_techlog_index", Value{{"path", (dir.path() / "new").string()}});
  EXPECT_TRUE(reply["updated"] == true || reply["code"] == "busy") << reply.dump();
  // The round has to be pumped to its end before `get`, which would otherwise block for good: this
  // thread is the only one that runs the context.
  while (running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    h.io.restart();
    h.io.run_one();
  }
  (void)running.get();
  wait(source_->release());
  h.timer->advance(std::chrono::seconds(20));
  h.poll();
  round_at(3.25);
  // The path is taken from the status and not assumed, since after a busy reply it is the old one
  // and after a move the new one.
  const Value status = send("qel/profile.techlog_index_status", Value::object());
  EXPECT_TRUE(qel_platform::index_files::has_duckdb_header(Path(status["path"].get<std::string>()))) << status.dump();
  EXPECT_GT(served_operations(), 0U);
}

TEST_F(IndexEndToEnd, ARoundStaysAwayWhileTheFilesAreWorkedOn) {
  ASSERT_GT(log_.write_hours(0, 2), 0U);
  // The stop request is a moment in real time, ten minutes ahead, matching the system clock the
  // runner was opened with.
  ASSERT_TRUE(runner_->store.meta_set("service_stop_until", std::to_string(std::time(nullptr) + 600)));
  EXPECT_EQ(round_at(2.25).hours, 0U);
  EXPECT_FALSE(present(old_index()));
  ASSERT_TRUE(runner_->store.meta_delete("service_stop_until"));
  // The held-back round left the bookmark alone, so the same moment now yields both hours.
  EXPECT_EQ(round_at(2.25).hours, 2U);
  EXPECT_TRUE(present(old_index()));
}

}  // namespace
}  // namespace qel_executor::testing
