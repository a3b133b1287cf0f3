// The order in which the threads of an operations window read the pieces of
// its process directories, within a bound on the rows held at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "tools/aggregate_by_operation_flow.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

struct ScheduleLimits {
  // Directories share the threads while the rows they hold at once stay
  // within this many; a bigger directory is held alone.
  std::uint64_t rows_in_flight = 4'000'000;
  // A directory of up to this many rows is read whole, a bigger one in up
  // to `threads` pieces side by side.
  std::uint64_t piece_rows = 500'000;
  unsigned threads = 4;
};

struct PieceTask {
  std::size_t dir = 0;
  std::size_t piece = 0;
  std::optional<RowidRange> rowids;  // none: the whole directory
};

struct Part {
  GroupingResult result;
  FlowCounters counters;
};

using PieceRows = std::vector<std::expected<InputRows, RpcError>>;

// Hands out the pieces of the directories in order, a directory's once the
// rows in flight leave room for it, and keeps the directories' results
// until the merge takes them.
class Schedule {
 public:
  Schedule(std::span<const DirectoryRows> dirs, const ScheduleLimits& limits);

  std::size_t pieces() const;

  // The next piece to read, waiting for room; none once all are handed out
  // or the call has failed.
  std::optional<PieceTask> take();
  // The next piece there is room for now, if any.
  std::optional<PieceTask> poll();

  // Keeps the piece; once it was the directory's last, the directory's
  // pieces in row id order, for the caller to group.
  std::optional<PieceRows> piece_read(const PieceTask& task, std::expected<InputRows, RpcError> rows);
  // The directory's rows are no longer held.
  void done(std::size_t dir, std::expected<Part, RpcError> part);
  std::expected<Part, RpcError> wait_for(std::size_t dir);
  void stop();

  // Of the directories handed out and not done.
  std::uint64_t rows_held() const;

 private:
  // A directory's pieces while they are read.
  struct DirectoryRead {
    std::vector<std::optional<RowidRange>> ranges;
    PieceRows pieces;
    std::size_t read = 0;
  };

  std::optional<PieceTask> next_locked();
  bool fits(std::uint64_t rows) const;

  std::span<const DirectoryRows> dirs_;
  std::uint64_t rows_in_flight_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DirectoryRead> reads_;
  std::deque<PieceTask> queue_;
  std::size_t next_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stopped_ = false;
  std::vector<std::optional<std::expected<Part, RpcError>>> parts_;
};

}  // namespace qel_techlog_server::tools::aggregate_by_operation
