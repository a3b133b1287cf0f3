/*
 * Hands out the pieces of the directories to reader threads in order while limiting how many rows
 * are held at once. A directory's rows count as in flight from the moment its pieces are queued
 * until done is called for it, which may let the next directory in. One mutex guards the queue,
 * the counts and the results, and one condition variable wakes both idle readers and the caller
 * waiting for a part.
 */
#include "tools/aggregate_by_operation_schedule.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

Schedule::Schedule(std::span<const DirectoryRows> dirs, const ScheduleLimits& limits)
    : dirs_(dirs), rows_in_flight_(limits.rows_in_flight), reads_(dirs.size()), parts_(dirs.size()) {
  for (std::size_t dir = 0; dir < dirs.size(); ++dir) {
    reads_[dir].ranges = read_pieces(dirs[dir], limits.threads, limits.piece_rows);
    reads_[dir].pieces.resize(reads_[dir].ranges.size());
  }
}

std::size_t Schedule::pieces() const {
  std::size_t count = 0;
  for (const auto& read : reads_) count += read.ranges.size();
  return count;
}

std::optional<PieceTask> Schedule::take() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopped_) return std::nullopt;
    if (auto task = next_locked()) return task;
    // Nothing is queued and no directory is left to let in, so no task can come; otherwise the
    // next directory waits for rows to be released.
    if (next_ == dirs_.size()) return std::nullopt;
    changed_.wait(lock);
  }
}

std::optional<PieceTask> Schedule::poll() {
  std::lock_guard lock(mutex_);
  if (stopped_) return std::nullopt;
  return next_locked();
}

// A directory is let in only once every piece before it is handed out, so
// the directories start in order.
std::optional<PieceTask> Schedule::next_locked() {
  if (queue_.empty() && next_ < dirs_.size() && fits(dirs_[next_].rows)) {
    in_flight_ += dirs_[next_].rows;
    const auto& ranges = reads_[next_].ranges;
    for (std::size_t piece = 0; piece < ranges.size(); ++piece) queue_.push_back({next_, piece, ranges[piece]});
    ++next_;
    // The other threads may take its other pieces.
    changed_.notify_all();
  }
  if (queue_.empty()) return std::nullopt;
  auto task = queue_.front();
  queue_.pop_front();
  return task;
}

std::optional<PieceRows> Schedule::piece_read(const PieceTask& task, std::expected<InputRows, RpcError> rows) {
  std::lock_guard lock(mutex_);
  auto& read = reads_[task.dir];
  read.pieces[task.piece] = std::move(rows);
  // Failed pieces count too, so only the caller that brings the last one gets them all, in piece
  // order whatever order they were read in.
  if (++read.read < read.pieces.size()) return std::nullopt;
  return std::move(read.pieces);
}

void Schedule::done(std::size_t dir, std::expected<Part, RpcError> part) {
  {
    std::lock_guard lock(mutex_);
    in_flight_ -= dirs_[dir].rows;
    parts_[dir] = std::move(part);
  }
  changed_.notify_all();
}

std::expected<Part, RpcError> Schedule::wait_for(std::size_t dir) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return parts_[dir].has_value(); });
  auto part = std::move(*parts_[dir]);
  parts_[dir].reset();
  return part;
}

void Schedule::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

std::uint64_t Schedule::rows_held() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

// A directory over the limit is let in when nothing else is held, or it would wait forever. With a
// limit of 10 and 6 rows held, one of 4 enters and one of 5 waits.
bool Schedule::fits(std::uint64_t rows) const { return in_flight_ == 0 || in_flight_ + rows <= rows_in_flight_; }

}  // namespace qel_techlog_server::tools::aggregate_by_operation
