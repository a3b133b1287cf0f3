// The order in which the pieces of the process directories are handed out:
// directories start in name order, share the threads only while the rows
// they hold at once stay within the bound, and come back in row id order.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tools/aggregate_by_operation_schedule.hpp"

namespace qel_techlog_server::testing {
namespace {

using namespace tools::aggregate_by_operation;
using Handed = std::vector<std::pair<std::size_t, std::size_t>>;  // directory, piece

Handed drain(Schedule& schedule, std::vector<PieceTask>& tasks) {
  Handed out;
  while (auto task = schedule.poll()) {
    out.emplace_back(task->dir, task->piece);
    tasks.push_back(*task);
  }
  return out;
}

InputRows rows_of(std::size_t count) {
  InputRows rows;
  rows.rows.resize(count);
  return rows;
}

// Reads every piece of the directory, the last first, and ends it.
void finish(Schedule& schedule, const std::vector<PieceTask>& tasks, std::size_t dir) {
  std::vector<PieceTask> own;
  for (const auto& task : tasks) {
    if (task.dir == dir) own.push_back(task);
  }
  std::optional<PieceRows> read;
  for (auto task = own.rbegin(); task != own.rend(); ++task) {
    ASSERT_FALSE(read);
    read = schedule.piece_read(*task, rows_of(task->piece + 1));
  }
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), own.size());
  for (std::size_t piece = 0; piece < read->size(); ++piece) EXPECT_EQ((*read)[piece]->rows.size(), piece + 1);
  schedule.done(dir, Part{});
}

TEST(OperationSchedule, DirectoriesStartInOrderWithinTheRowsHeldAtOnce) {
  const std::vector<DirectoryRows> dirs = {
      {"rphost_1", 3000, 0, 2999}, {"rphost_2", 2000, 3000, 4999}, {"rphost_3", 1000, 5000, 5999},
      {"rphost_4", 5000, 6000, 10999}, {"rphost_5", 10, 11000, 11009}};
  Schedule schedule(dirs, {.rows_in_flight = 4000, .piece_rows = 1000, .threads = 4});
  std::vector<PieceTask> tasks;

  EXPECT_EQ(drain(schedule, tasks), (Handed{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(schedule.rows_held(), 3000U);
  finish(schedule, tasks, 0);
  EXPECT_EQ(drain(schedule, tasks), (Handed{{1, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(schedule.rows_held(), 3000U);
  finish(schedule, tasks, 1);
  // The next directory would pass the bound while the third is held.
  EXPECT_TRUE(drain(schedule, tasks).empty());
  finish(schedule, tasks, 2);
  // Bigger than the bound, it is held alone, in no more pieces than threads.
  EXPECT_EQ(drain(schedule, tasks), (Handed{{3, 0}, {3, 1}, {3, 2}, {3, 3}}));
  EXPECT_EQ(schedule.rows_held(), 5000U);
  finish(schedule, tasks, 3);
  EXPECT_EQ(drain(schedule, tasks), (Handed{{4, 0}}));
  EXPECT_EQ(schedule.rows_held(), 10U);
  finish(schedule, tasks, 4);
  EXPECT_EQ(schedule.rows_held(), 0U);
  EXPECT_FALSE(schedule.take());

  // The pieces of a directory cover its row ids in order, once each.
  std::int64_t next = 6000;
  for (const auto& task : tasks) {
    if (task.dir != 3) continue;
    ASSERT_TRUE(task.rowids);
    EXPECT_EQ(task.rowids->from, next);
    next = task.rowids->to;
  }
  EXPECT_EQ(next, 11000);
  EXPECT_FALSE(tasks.back().rowids);
}

TEST(OperationSchedule, PiecesOfADirectory) {
  struct Case {
    DirectoryRows dir;
    unsigned threads;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // none: read whole
  };
  const std::vector<Case> cases = {
      {{"rphost_1", 1000, 0, 999}, 4, {}},                               // fits one piece
      {{"rphost_1", 1001, 10, 1010}, 4, {{10, 510}, {510, 1011}}},        // just past it
      {{"rphost_1", 9000, 0, 8999}, 3, {{0, 3000}, {3000, 6000}, {6000, 9000}}},
      {{"rphost_1", 5000, 7, 8}, 4, {{7, 8}, {8, 9}}},                    // no more pieces than row ids
      {{"rphost_1", 5000, 0, -1}, 4, {}},                                // no row ids known
      {{"rphost_1", 5000, 0, 4999}, 1, {}},                              // one thread
  };
  for (const auto& c : cases) {
    const auto pieces = read_pieces(c.dir, c.threads, 1000);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& piece : pieces) {
      if (piece) ranges.emplace_back(piece->from, piece->to);
    }
    EXPECT_EQ(ranges, c.ranges) << c.dir.rows << " rows from " << c.dir.first_rowid;
    EXPECT_EQ(pieces.size(), std::max<std::size_t>(c.ranges.size(), 1));
  }
}

}  // namespace
}  // namespace qel_techlog_server::testing
