// Hands log lines to one dedicated writer thread so that logging never
// waits for the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qel_observability/file.hpp"

namespace qel_observability {

class NonBlockingWriter final : public file::LineSink {
 public:
  static constexpr std::size_t kDefaultCapacity = 128000;

  explicit NonBlockingWriter(std::unique_ptr<file::LineSink> inner, std::size_t capacity = kDefaultCapacity);
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;
  ~NonBlockingWriter() override;

  // Queues the line; drops it when the queue is full or the writer stopped.
  void write(std::string_view line) override;
  void flush() override;
  // Writes what is queued and ends the writer thread; later lines are dropped.
  void shutdown();

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run();

  std::unique_ptr<file::LineSink> inner_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace qel_observability
