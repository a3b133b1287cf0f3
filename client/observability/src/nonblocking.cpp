/*
 * Hands lines from callers to one background thread. write queues under mutex_, while run swaps
 * out the whole queue and writes it unlocked, so slow output does not hold callers up. flush needs
 * in_flight_ besides the empty queue, since a swapped batch is not yet written.
 */
#include "qel_observability/nonblocking.hpp"

namespace qel_observability {

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<file::LineSink> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity), thread_([this] { run(); }) {}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

void NonBlockingWriter::write(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    // Capacity limits the waiting lines alone, not the batch being written.
    if (stopping_ || queue_.size() >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.emplace_back(line);
  }
  work_.notify_one();
}

void NonBlockingWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && in_flight_ == 0; });
}

void NonBlockingWriter::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
  idle_.notify_all();
}

void NonBlockingWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    // An empty queue here means stopping_ is set; lines queued before shutdown are written first.
    if (queue_.empty()) break;
    std::deque<std::string> batch;
    batch.swap(queue_);
    in_flight_ = batch.size();
    lock.unlock();
    for (const auto& line : batch) inner_->write(line);
    lock.lock();
    in_flight_ = 0;
    idle_.notify_all();
  }
}

}  // namespace qel_observability
