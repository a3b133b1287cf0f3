// A deterministic stand-in for the random source.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "qel_platform/random.hpp"

namespace qel_platform::testing {

// Hands out queued bytes first, then a splitmix64 stream from the seed, so a
// test can both script exact bytes and get repeatable "random" ones.
class FakeRandom final : public Random {
 public:
  explicit FakeRandom(std::uint64_t seed = 0) : state_(seed) {}

  std::expected<void, std::error_code> try_fill(std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    for (auto& b : out) {
      if (!queued_.empty()) {
        b = queued_.front();
        queued_.pop_front();
      } else {
        b = next_byte();
      }
    }
    return {};
  }

  void queue(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  }

  void queue(const std::vector<std::uint8_t>& bytes) { queue(std::span<const std::uint8_t>(bytes)); }

 private:
  std::uint8_t next_byte() {
    if (left_ == 0) {
      word_ = splitmix64();
      left_ = 8;
    }
    auto b = static_cast<std::uint8_t>(word_ & 0xFF);
    word_ >>= 8;
    --left_;
    return b;
  }

  std::uint64_t splitmix64() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::mutex mutex_;
  std::deque<std::uint8_t> queued_;
  std::uint64_t state_;
  std::uint64_t word_ = 0;
  int left_ = 0;
};

}  // namespace qel_platform::testing
