// The seedable generator of the capacity model's resampling: the ChaCha
// block function with a 64-bit block counter and a 64-bit stream number,
// four blocks buffered at a time, and the unbiased index draw over it. The
// forecasts repeat exactly only while both stay as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel_exec_reports::reports::capacity::model {

class ChaChaRng {
 public:
  // Twelve rounds is the forecasts' generator; the count is a parameter so
  // that the block function can be checked against published vectors.
  explicit ChaChaRng(const std::array<std::uint8_t, 32>& key, int rounds = 12, std::uint64_t counter = 0,
                     std::uint64_t stream = 0);

  std::uint32_t next_u32();
  // Two words, the first one the low half.
  std::uint64_t next_u64();
  // Uniform over 0..n-1 for n ≥ 1.
  std::uint64_t index_below(std::uint64_t n);

 private:
  void refill();

  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 64> buffer_{};
  std::size_t next_ = 64;
  int rounds_;
};

// The fixed key of the forecasts' resampling.
const std::array<std::uint8_t, 32>& resampling_seed();

}  // namespace qel_exec_reports::reports::capacity::model
