// The compaction step of index rounds over a generated tree, in an index
// file far larger than what it uses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "indexer/side_files.hpp"
#include "round_fixture.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using indexer::side_files::side_file_path;
using indexer::testing::at;
using long_op::CompactionOutcome;

// Indexes a generated tree into a file padded by a large table, drops that table, and checks what
// the compaction step of the following round does with the oversized file. The fixture remembers
// the file size and the row count from that setup; the size becomes the round's limit, so
// make_bloated() has to run before limited(). The tests then let the copy replace the file, hold
// the step back for various reasons, cancel it midway, or occupy the index while the copy is made.
// Outcomes are read from the round's statistics, its collected lines and the side files beside the
// index.
const std::string added_record = "59:59.000001-5,EXCP,1,process=rphost,Descr='added'\n";

class RoundCompactionTest : public testing::RoundFixture {
 protected:
  // Small enough that a few megabytes are worth compacting.
  RoundCompactionTest() {
    // The huge write cap keeps the estimated copy time short, so the round's time budget does not
    // stop a compaction unless a test lowers the cap.
    compaction_sizes_ = {.requested_minimum = 0, .minimum_gain = 0, .copy_reserve = 0, .write_cap = 1ULL << 40};
  }

  // A generated tree indexed into a file that held a table dropped since:
  // the file is far larger than what it uses.
  void make_bloated() {
    {
      // The filler goes in before any event, so the blocks freed by the later drop lie inside the
      // file, where DuckDB keeps them for reuse instead of shrinking the file. The inner scope
      // closes the connection before the round needs the index.
      auto connection = open();
      ASSERT_TRUE(connection.query("CREATE TABLE filler AS SELECT md5(range::VARCHAR) AS s FROM range(300000)"));
      ASSERT_TRUE(connection.query("CHECKPOINT"));
    }
    tree_ = generate({.process_dirs = {"rphost_1"}, .hours = 2});
    // Runs without a size limit, so this round does not consider compaction itself.
    ASSERT_TRUE(run().result);
    {
      auto connection = open();
      ASSERT_TRUE(connection.query("DROP TABLE filler; CHECKPOINT"));
    }
    // Measured only after the connection is closed and the drop is checkpointed, since the exact
    // size serves as limit and as the value compared later.
    bloated_bytes_ = fs::file_size(index_path());
    kept_ = indexed();
    ASSERT_GT(kept_, 0);
    // Drops the lines of the setup round, so has_line() sees only what the tested round reports.
    lines_.clear();
  }

  // The size limit under which the bloated file is worth compacting and
  // nothing is pruned by size.
  round::RoundArgs limited(round::RoundArgs args = {}) {
    // Replaces any max_bytes the caller set. The limit equals the current file size, so the file
    // is at the limit but not over it.
    args.max_bytes = bloated_bytes_;
    return args;
  }

  bool side_file(std::string_view suffix) const { return fs::exists(side_file_path(index_path(), suffix)); }

  // Creates an empty side file whose write time lies `age` before the fixture's clock, not the
  // machine's. With 2h a .compact-done file falls inside the 24 h pause; with 30min a
  // .compact-stopped file falls inside the 60 min one.
  void marker(std::string_view suffix, std::chrono::seconds age) {
    const auto path = side_file_path(index_path(), suffix);
    std::ofstream{path};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(clock_->now() - age));
  }

  // Both ends must match on the same line; the text between them, such as sizes and times that
  // vary, is left unchecked. An empty `end` matches every line.
  bool has_line(std::string_view start, std::string_view end = {}) const {
    return std::ranges::any_of(lines_, [&](const auto& l) { return l.starts_with(start) && l.ends_with(end); });
  }

  std::string path_text() const { return index_path().string(); }

  testing::GeneratedTree tree_;
  std::uint64_t bloated_bytes_ = 0;
  std::int64_t kept_ = 0;
};

TEST_F(RoundCompactionTest, BloatedIndexIsReplacedByItsCopyAndTheRoundGoesOn) {
  make_bloated();
  // One record beyond the read marks shows whether the round goes on to append after the file is
  // replaced.
  append_text(tree_.files.back().path, added_record);

  auto round = run(limited());
  ASSERT_TRUE(round.result) << round.result.error().human_message;
  const auto& stats = round.record.stats;
  EXPECT_EQ(stats.compaction, CompactionOutcome::done);
  ASSERT_TRUE(stats.compaction_freed_bytes);
  EXPECT_GT(*stats.compaction_freed_bytes, bloated_bytes_ / 2);
  ASSERT_TRUE(stats.file_bytes);
  EXPECT_LT(*stats.file_bytes, bloated_bytes_);
  EXPECT_TRUE(side_file(".compact-done"));
  EXPECT_FALSE(side_file(".compact"));
  EXPECT_TRUE(has_line("index file " + path_text() + " compacted in ", " MiB/s")) << ::testing::PrintToString(lines_);
  EXPECT_EQ(stats.pruned_by_size_hours, 0U);

  // The reopened index appends only the new record: the read marks came
  // along with the events.
  EXPECT_EQ(stats.append_stop, long_op::AppendStop::end);
  // Equality in bytes proves that reading resumed at the stored marks: a lost mark would make the
  // round read old records again.
  EXPECT_EQ(stats.read_bytes, added_record.size());
  EXPECT_EQ(indexed(), kept_ + 1);
  for (const auto& file : tree_.files) EXPECT_EQ(mark(file.path), static_cast<std::int64_t>(fs::file_size(file.path)));
}

TEST_F(RoundCompactionTest, StepsThatLeaveTheFileAsItWas) {
  make_bloated();
  const auto backup = dir_ / "bloated.duckdb";
  // The copy is taken while no connection is open, and lets each case start from the same bloated
  // file.
  fs::copy_file(index_path(), backup);
  const auto bloated = "index file " + path_text() + " is bloated";
  struct Case {
    std::string name;
    round::RoundArgs args;
    std::function<void()> prepare;
    CompactionOutcome expected;
    std::string line_start;
    std::string line_end;
  };
  // The stopped case also requests compaction, to show that a request does not lift the pause
  // after a stop. The last case lowers the write cap to 1, which stretches the estimated copy time
  // past the 100 s left.
  const std::vector<Case> cases{
      {"outside the heavy work window", limited({.heavy_allowed = false}), [] {}, CompactionOutcome::outside_window,
       bloated + " (", " MiB used), compaction postponed: outside the heavy work window"},
      {"prune budget spent", limited({.prune_budget = 0s}), [] {}, CompactionOutcome::busy, bloated + " (",
       " MiB used), compaction skipped: job cancelled, prune budget spent or the server busy"},
      {"done two hours ago", limited(), [&] { marker(".compact-done", 2h); }, CompactionOutcome::declined,
       bloated + ", but the last compaction was less than 24 h ago; compaction skipped", ""},
      {"stopped half an hour ago", limited({.compact_requested = true}), [&] { marker(".compact-stopped", 30min); },
       CompactionOutcome::paused,
       bloated + ", but the last compaction was stopped less than 60 min ago; compaction skipped", ""},
      {"copy longer than the budget left", limited({.prune_budget = 100s}),
       [&] { compaction_sizes_.write_cap = 1; }, CompactionOutcome::no_time, bloated + ", but the copy needs about ",
       " s and the round has 100 s left; compaction not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores everything an earlier case may have changed: the index, the side files, the write
    // cap and the lines. This has to come before prepare(), which sets up the marker or the cap
    // for its own case.
    fs::copy_file(backup, index_path(), fs::copy_options::overwrite_existing);
    for (const auto* suffix : {".compact-done", ".compact-stopped", ".compact-failed"}) {
      fs::remove(side_file_path(index_path(), suffix));
    }
    compaction_sizes_.write_cap = 1ULL << 40;
    lines_.clear();
    c.prepare();
    auto round = run(c.args);
    ASSERT_TRUE(round.result) << round.result.error().human_message;
    EXPECT_EQ(round.record.stats.compaction, c.expected);
    EXPECT_FALSE(round.record.stats.compaction_freed_bytes);
    EXPECT_TRUE(has_line(c.line_start, c.line_end)) << ::testing::PrintToString(lines_);
    EXPECT_FALSE(side_file(".compact"));
    // The declined case placed .compact-done itself, so its presence says nothing there.
    if (c.expected != CompactionOutcome::declined) {
      EXPECT_FALSE(side_file(".compact-done"));
    }
    EXPECT_EQ(indexed(), kept_);
  }
}

TEST_F(RoundCompactionTest, RequestFromTheWindowSkipsTheHeavyWorkWindow) {
  make_bloated();
  // The window is closed as in the first case above, yet the request alone turns outside_window
  // into done.
  auto round = run(limited({.heavy_allowed = false, .compact_requested = true}));
  ASSERT_TRUE(round.result);
  EXPECT_EQ(round.record.stats.compaction, CompactionOutcome::done);
  EXPECT_TRUE(has_line("compaction of " + path_text() + " requested from the program window (",
                       " MiB used): the heavy work window, the gain threshold and the daily pause do not apply; the "
                       "load guard, the round time, the free space and the pauses after a failure or a stop still do"));
}

TEST_F(RoundCompactionTest, CompactionIsConsideredOnlyUnderASizeLimit) {
  generate({.process_dirs = {"rphost_1"}, .hours = 1});
  auto unlimited = run();
  ASSERT_TRUE(unlimited.result);
  EXPECT_FALSE(unlimited.record.stats.compaction);

  // The limit of 2^40 bytes is far above the small index, so the step is considered and recorded
  // as not_needed, but without a line about it.
  auto fresh = run({.max_bytes = 1ULL << 40});
  ASSERT_TRUE(fresh.result);
  EXPECT_EQ(fresh.record.stats.compaction, CompactionOutcome::not_needed);
  EXPECT_FALSE(std::ranges::any_of(lines_, [](const auto& l) { return l.find("compact") != std::string::npos; }));
}

TEST_F(RoundCompactionTest, CancelBetweenChunksRemovesTheCopyAndEndsTheRound) {
  make_bloated();
  // The copy pauses through this hook, so the first pause sets the token while the copy is still
  // unfinished.
  context_.sleep = [this](std::chrono::milliseconds) { token_.set(); };
  auto round = run(limited());
  ASSERT_TRUE(round.result);
  // A cancelled round still returns a result, not an error.
  EXPECT_TRUE(round.result->cancelled);
  EXPECT_EQ(round.record.stats.compaction, CompactionOutcome::busy);
  EXPECT_EQ(round.record.stats.append_stop, long_op::AppendStop::cancelled);
  EXPECT_TRUE(side_file(".compact-stopped"));
  EXPECT_FALSE(side_file(".compact"));
  EXPECT_FALSE(side_file(".compact-done"));
  EXPECT_TRUE(has_line("index file " + path_text() + " compaction stopped after ")) << ::testing::PrintToString(lines_);
  EXPECT_TRUE(std::ranges::any_of(lines_, [](const auto& l) { return l.find(": 1 of ") != std::string::npos; }));
  EXPECT_EQ(fs::file_size(index_path()), bloated_bytes_);
  EXPECT_EQ(indexed(), kept_);
}

TEST_F(RoundCompactionTest, ReopenThatFindsTheIndexHeldEndsTheRoundWithItsStatistics) {
  make_bloated();
  append_text(tree_.files.back().path, added_record);
  // A reader takes the index while the copy is made, as a query tool would.
  std::optional<indexer::duckdb::OpenFiles::Lease> reader;
  context_.sleep = [&](std::chrono::milliseconds) {
    // The pause can come more than once, so the lease is taken only the first time. It is held
    // beyond the round, and the index cannot be reopened for writing.
    if (!reader) reader = std::move(*context_.open_files->acquire(index_path(), indexer::duckdb::OpenMode::Read));
  };
  auto held = run(limited());
  ASSERT_FALSE(held.result);
  EXPECT_EQ(held.result.error().qel_code, "QEL_E_INDEX_BUSY");
  // The record keeps the finished compaction although the round returns an error; the empty
  // append_stop and zero read_bytes show that appending never began.
  EXPECT_EQ(held.record.stats.compaction, CompactionOutcome::done);
  EXPECT_TRUE(held.record.stats.file_bytes);
  EXPECT_FALSE(held.record.stats.append_stop);
  EXPECT_EQ(held.record.stats.read_bytes, 0U);

  // Once the lease is released, the next round finds the file already small and adds the record
  // the failed round left unread.
  reader.reset();
  auto next = run(limited());
  ASSERT_TRUE(next.result) << next.result.error().human_message;
  EXPECT_EQ(next.record.stats.compaction, CompactionOutcome::not_needed);
  EXPECT_EQ(indexed(), kept_ + 1);
}

}  // namespace
}  // namespace qel_techlog_server
