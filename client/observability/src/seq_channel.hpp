// The bounded hand-over between the threads that log and the shipping thread.
// Offering never waits; the shipping thread waits for a line, a tick or the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qel_observability::seq::batcher {

class LineChannel {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  enum class Offer { Accepted, Full, Closed };

  struct Tick {};
  struct Ended {};
  using Received = std::variant<std::string, Tick, Ended>;

  explicit LineChannel(std::size_t capacity) : capacity_(capacity) {}

  Offer offer(std::string line);
  // A tick asked for from outside; delivered once the waiting lines are taken.
  void tick();
  void close();

  // The next line first; then a requested tick, or Tick when `deadline`
  // passes; Ended once the channel is closed and empty.
  Received receive(Deadline deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::size_t capacity_;
  bool tick_requested_ = false;
  bool closed_ = false;
};

}  // namespace qel_observability::seq::batcher
