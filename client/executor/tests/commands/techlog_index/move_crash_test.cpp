// A move killed at every point it passes: once what it left is settled, as
// the next start does, the profile names a whole index, no second copy is
// left at either place, and the same move tried again goes through.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/techlog_index/interrupted.hpp"
#include "commands/techlog_index/rig.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_executor::testing {
namespace {

namespace db = qel_exec_core::db;
namespace log = qel_observability;
namespace mover = techlog_index::mover;
using qel_platform::index_files::side_path;

// Dies at the n-th point the move passes: a log line or either side of a
// file copy.
class Checkpoints {
 public:
  explicit Checkpoints(int kill_at) : kill_at_(kill_at) {}
  // The count goes up before it is compared, so the first point is number 1. If `kill_at` is
  // larger than the number of points passed, the process lives on.
  void pass() {
    // SIGKILL cannot be caught: no destructor and no clean-up code runs, and the files stay just
    // as they were at this instant.
    if (++passed_ == kill_at_) ::raise(SIGKILL);
  }

 private:
  int kill_at_;
  std::atomic<int> passed_{0};
};

// Turns each log event into a point where the move can die, so a log line added to or taken from
// the move shifts the numbering of the points.
class KillingLayer final : public log::Layer {
 public:
  explicit KillingLayer(std::shared_ptr<Checkpoints> points) : points_(std::move(points)) {}
  void on_event(const log::Event&) override { points_->pass(); }

 private:
  std::shared_ptr<Checkpoints> points_;
};

// Stands in for the service control: a stop answers false and a resume does nothing, so no real
// service is involved.
class NoService final : public techlog_index::ServiceControl {
 public:
  boost::asio::awaitable<techlog_index::Refusable<bool>> stop(std::uint64_t, collector::update::StopHolder) override {
    co_return false;
  }
  boost::asio::awaitable<void> resume(bool) override { co_return; }
};

std::shared_ptr<db::SharedDbHandle> open_moved_db(const Path& path) {
  auto handle = db::open_client_db(db::open_connection(path.string()).value()).value();
  EXPECT_TRUE(db::migrate(handle.connection.get()));
  return std::make_shared<db::SharedDbHandle>(std::move(handle));
}

// Builds a context in which only the files and the database are real. Sleeping just advances the
// fake clock, and the volume reports a tebibyte or more, so lack of room never refuses the move.
// The copy function is a parameter because the child needs one that can die, while the parent uses
// the plain one.
techlog_index::TechlogIndexContext context_over(std::shared_ptr<db::SharedDbHandle> handle, mover::CopyFunction copy) {
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  return {
      .service = std::make_shared<NoService>(),
      .db = std::move(handle),
      .registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
      .metrics = nullptr,
      .volume_space = [](const Path&) { return techlog_index::VolumeSpace{1ULL << 40, 1ULL << 41}; },
      .copy_to_new_file = std::move(copy),
      .gate = std::make_shared<techlog_index::IndexGate>(),
      .watch = {},
      .timer = std::make_shared<qel_exec_proto::ManualTimer>(),
      .pacing = {.clock = clock, .sleep = [clock](std::chrono::nanoseconds d) { clock->advance(d); }},
      .place = {.rules = techlog_index::PathRules::Posix, .default_index = std::nullopt},
      .blocking = {},
      .stamp = {clock, std::make_shared<qel_platform::testing::FakeRandom>(3)},
  };
}

Value move_to(techlog_index::TechlogIndexContext context, const Path& folder) {
  const auto handlers = techlog_index::entries(std::move(context));
  // The move is taken as the last of the entries; the check below catches a change in their order
  // before another command is run by mistake.
  const auto& move = handlers.back();
  EXPECT_EQ(move.first, "qel/profile.move_techlog_index");
  boost::asio::io_context io;
  qel_platform::testing::FakeClock clock;
  qel_platform::testing::FakeRandom random(5);
  auto request = qel_exec_proto::new_message(clock, random, move.first, qel_base::Uuid::parse("11111111-2222-4333-8444-555555555555").value(),
                                             std::nullopt, Value{{"path", folder.string()}});
  auto done = boost::asio::co_spawn(io, move.second->handle(request), boost::asio::use_future);
  // The watch of the old place waits on a timer nobody moves.
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.restart();
    io.run_one();
  }
  const auto outcome = done.get();
  // `std::get` throws if the outcome is anything but a reply, so such a result cannot pass
  // unnoticed.
  return std::get<qel_exec_proto::IpcOutcome::Reply>(outcome.value).envelope.payload;
}

// Asks through the same lookup the commands use and gives it no default, so a profile that names
// no index throws here instead of giving some other path.
Path profile_index(db::SharedDbHandle& handle) {
  boost::asio::io_context io;
  auto place = techlog_index::Place{.rules = techlog_index::PathRules::Posix, .default_index = std::nullopt};
  auto found = boost::asio::co_spawn(io, techlog_index::index_path(handle, place), boost::asio::use_future);
  io.run();
  return found.get().value();
}

void settle(techlog_index::TechlogIndexContext context) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, techlog_index::interrupted::settle_interrupted_move(context), boost::asio::use_future);
  // Returns when the context has no work left; `get` then passes on an exception from the
  // settling, if there was one.
  io.run();
  done.get();
}

// Every file of ours in the folder: the index, its side files and their
// temporary copies.
std::vector<std::string> index_files_in(const Path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error code form does not throw: a folder that does not exist sets the error, the loop
  // never starts, and the list is empty. The test relies on this for places that were never made
  // or are already gone.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().native().starts_with("techlog.duckdb")) names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
  std::ranges::sort(names);
  return names;
}

// The child runs the move on its own connection and dies at `kill_at`.
[[noreturn]] void killed_move(const Path& db_path, const Path& folder, int kill_at) {
  auto points = std::make_shared<Checkpoints>(kill_at);
  // Runs after the fork, so the logger is replaced in the child alone. The trace filter lets the
  // finest events through, which gives the most points to die at.
  log::replace_for_tests(std::make_shared<log::Subscriber>(log::Filter::parse("trace").value(),
                                                          std::vector<std::shared_ptr<log::Layer>>{std::make_shared<KillingLayer>(points)}));
  // One point before the copy and one after it: the first leaves no target file from this call,
  // the second a copy that nothing has acted on yet.
  const mover::CopyFunction copy = [points](mover::ExclusiveFile& source, const Path& target) {
    points->pass();
    auto copied = source.copy_rest_to_new(target);
    points->pass();
    return copied;
  };
  // Reached only if no point killed the child. The exit status tells the parent whether the move
  // went through (0) or was refused (3), and `_exit` skips the exit handlers and the stdio buffers
  // inherited from the parent.
  const Value reply = move_to(context_over(open_moved_db(db_path), copy), folder);
  ::_exit(reply["updated"] == true ? 0 : 3);
}

TEST(MoveCrash, KilledAtEveryPointTheProfileNamesTheOnlyWholeIndexAndTheSameMoveWorks) {
  qel_platform::testing::TempDir dir;
  const Path db_path = dir.path() / "qel.db";
  auto handle = open_moved_db(db_path);
  Path index = dir.path() / "start" / "techlog.duckdb";
  std::string body(300'000, '\0');
  // The pattern repeats every 251 bytes (0, 138, 25 and so on), a length that shares no factor
  // with power-of-two block sizes. A block that is lost, zeroed or put in the wrong place
  // therefore changes the content.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 % 251);
  write_index(index, body);
  write_text(side_path(index, ".wal"), body.substr(0, 90'000));
  write_text(side_path(index, ".floor"), "2024-01-01T00:00:00");
  {
    boost::asio::io_context io;
    auto put = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto lock = co_await handle->lock();
          qel_platform::testing::FakeClock clock;
          EXPECT_TRUE(db::profile::upsert_profile(lock.connection(), clock, {"t", "wss://x/ws", "", Value{{"index_db_path", index.string()}}}));
        },
        boost::asio::use_future);
    io.run();
    put.get();
  }
  // Later comparisons use what was read back from the file, not `body`, so they hold whatever
  // `write_index` puts around it.
  const std::string whole = read_text(index);
  int completed = 0;
  // Each turn takes a new target folder and starts where the last one left the index, so `index`
  // must name its real place at the end of every turn.
  for (int kill_at = 1; kill_at <= 24; ++kill_at) {
    const Path source = index.parent_path();
    const Path target = dir.path() / ("killed-" + std::to_string(kill_at));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Never returns, so the child cannot run on into the parent's loop.
    if (child == 0) killed_move(db_path, target, kill_at);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit means `kill_at` lay past the last point and the move was done; any other end
    // must be the SIGKILL and not a crash.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << kill_at;
      ++completed;
    } else {
      ASSERT_EQ(WTERMSIG(status), SIGKILL) << kill_at;
    }
    // Works through the parent's own handle with the plain copy function, as a fresh start would
    // after the death of the process.
    settle(context_over(handle, mover::copy_to_new_file()));
    // Read again from the profile, because the child may have died before or after the switch and
    // either place is right.
    index = profile_index(*handle);
    ASSERT_EQ(read_text(index), whole) << "killed at " << kill_at << ", profile names " << index;
    ASSERT_EQ(read_text(side_path(index, ".wal")), body.substr(0, 90'000)) << kill_at;
    const std::vector<std::string> whole_set{"techlog.duckdb", "techlog.duckdb.floor", "techlog.duckdb.wal"};
    // Decides which folder must hold the full set; the other must hold nothing, not even a
    // temporary copy. The names in `whole_set` are in sorted order, as `index_files_in` returns
    // them.
    const bool switched = index.parent_path() == target;
    EXPECT_EQ(index_files_in(switched ? target : source), whole_set) << kill_at;
    EXPECT_TRUE(index_files_in(switched ? source : target).empty()) << kill_at;
    // If the killed move had already switched, this asks for a move to where the index lies, and
    // that must succeed too.
    ASSERT_EQ(move_to(context_over(handle, mover::copy_to_new_file()), target)["updated"], true) << kill_at;
    index = target / "techlog.duckdb";
    ASSERT_EQ(profile_index(*handle), index);
    ASSERT_EQ(read_text(index), whole);
    EXPECT_EQ(index_files_in(target), whole_set) << kill_at;
    EXPECT_TRUE(index_files_in(source).empty()) << kill_at;
  }
  // The later points lie past the end of a move, which then went through.
  EXPECT_GT(completed, 0);
  // At most 19 of the 24 turns may complete, so at least five moves were really cut short;
  // otherwise the test could pass with hardly a kill.
  EXPECT_LT(completed, 20);
}

}  // namespace
}  // namespace qel_executor::testing
