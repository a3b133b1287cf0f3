// The listed intervals of a SQLite log counted on several read-only
// connections at once, each interval by one query along the index on date,
// and handed over in their order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/lgd.hpp"
#include "tools/timeline_lgd_fold.hpp"

namespace qel_eventlog_server::tools::timeline {

// The ticks of an interval's rows, both included.
struct IntervalTicks {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// An interval's counts, the database's error, or none when `stop` ended
// the counting first.
using IntervalOutcome = std::optional<std::expected<IntervalCounts, format::lgd::LgdError>>;

class CountingConnection;

class ConcurrentCounts {
 public:
  // Starts counting `intervals` in their order; `stop` is asked while
  // SQLite reads, from several threads at once. The error is that of
  // opening a connection or preparing its query.
  static std::expected<std::unique_ptr<ConcurrentCounts>, format::lgd::LgdError> start(
      const std::string& database, std::vector<IntervalTicks> intervals, const FoldCodes& codes,
      const std::function<bool()>& stop);

  // Stops the counting and waits for the connections.
  ~ConcurrentCounts();

  // The outcome of the next interval in order, once it is counted; one call
  // for each interval at most.
  IntervalOutcome next();

  // For the connections: the interval to count next, none when the counting
  // is over; whether to abandon a read; an interval's outcome.
  std::optional<std::size_t> take();
  bool abandoned() const;
  void finish(std::size_t index, IntervalOutcome outcome);
  const IntervalTicks& ticks(std::size_t index) const { return intervals_[index]; }

 private:
  ConcurrentCounts(std::vector<IntervalTicks> intervals, const std::function<bool()>& stop);

  void end();

  std::vector<IntervalTicks> intervals_;
  const std::function<bool()>& stop_;
  std::vector<std::unique_ptr<CountingConnection>> connections_;

  mutable std::mutex mutex_;
  std::condition_variable room_;     // an interval was handed over, or the counting ended
  std::condition_variable counted_;  // an interval was counted
  std::vector<IntervalOutcome> outcomes_;
  std::vector<bool> finished_;
  std::size_t taken_ = 0;
  std::size_t handed_ = 0;
  std::size_t ahead_ = 0;  // how far the connections may count beyond the interval handed over last
  std::atomic<bool> ended_ = false;

  std::vector<std::jthread> threads_;  // last: joined before everything they use goes
};

}  // namespace qel_eventlog_server::tools::timeline
