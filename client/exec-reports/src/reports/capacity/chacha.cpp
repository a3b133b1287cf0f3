/*
 * Produces a repeatable stream of random numbers with the ChaCha block function and draws
 * unbiased-looking indexes from it for the capacity model's resampling. The constructor lays out
 * the state, refill turns it into four blocks of output at a time and moves the counter, and
 * next_u32 hands the words out one by one. The other draws are built on next_u32, so the same key
 * and the same order of calls give the same numbers, and an extra draw anywhere shifts all later
 * ones.
 */
#include "qel_exec_reports/reports/capacity/chacha.hpp"

#include <bit>

namespace qel_exec_reports::reports::capacity::model {

namespace {

constexpr std::array<std::uint32_t, 4> kConstants{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

// The ChaCha quarter round. Each line uses the result of the one before, so their order is fixed;
// the additions wrap modulo 2^32 as the algorithm needs.
void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

// Shifts make the result independent of the machine's byte order: bytes 01 02 03 04 give
// 0x04030201.
std::uint32_t le_word(const std::array<std::uint8_t, 32>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// Words 0 to 3 hold the constants, 4 to 11 the key, 12 and 13 the counter, 14 and 15 the stream,
// low halves first. A counter of 2^32 gives word 12 = 0 and word 13 = 1.
ChaChaRng::ChaChaRng(const std::array<std::uint8_t, 32>& key, int rounds, std::uint64_t counter, std::uint64_t stream)
    : rounds_(rounds) {
  for (std::size_t i = 0; i < 4; ++i) state_[i] = kConstants[i];
  for (std::size_t i = 0; i < 8; ++i) state_[4 + i] = le_word(key, 4 * i);
  state_[12] = static_cast<std::uint32_t>(counter);
  state_[13] = static_cast<std::uint32_t>(counter >> 32);
  state_[14] = static_cast<std::uint32_t>(stream);
  state_[15] = static_cast<std::uint32_t>(stream >> 32);
}

void ChaChaRng::refill() {
  for (std::size_t block = 0; block < 4; ++block) {
    std::array<std::uint32_t, 16> x = state_;
    // One pass is two rounds, four columns and then four diagonals, so rounds_ should be even: 7
    // would run as 8.
    for (int r = 0; r < rounds_; r += 2) {
      quarter(x, 0, 4, 8, 12);
      quarter(x, 1, 5, 9, 13);
      quarter(x, 2, 6, 10, 14);
      quarter(x, 3, 7, 11, 15);
      quarter(x, 0, 5, 10, 15);
      quarter(x, 1, 6, 11, 12);
      quarter(x, 2, 7, 8, 13);
      quarter(x, 3, 4, 9, 14);
    }
    // The starting state is added before the counter moves on, so the block is mixed with the same
    // counter it was made from.
    for (std::size_t i = 0; i < 16; ++i) buffer_[block * 16 + i] = x[i] + state_[i];
    // The 64-bit counter spans words 12 and 13.
    if (++state_[12] == 0) ++state_[13];
  }
  next_ = 0;
}

std::uint32_t ChaChaRng::next_u32() {
  if (next_ >= buffer_.size()) refill();
  return buffer_[next_++];
}

// The first word drawn is the low half. Two separate statements fix that order, which a single
// expression would not.
std::uint64_t ChaChaRng::next_u64() {
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return high << 32 | low;
}

// Scales a random word to 0..n-1 by taking the high half of word * n: for n = 10 the word
// 0x80000000 gives 5. An n of 0 gives 0.
std::uint64_t ChaChaRng::index_below(std::uint64_t n) {
  if (n <= 0xffffffffULL) {
    const std::uint64_t m = static_cast<std::uint64_t>(next_u32()) * n;
    std::uint64_t index = m >> 32;
    const std::uint32_t low = static_cast<std::uint32_t>(m);
    // The right side is 2^32 - n. Only a low half above it could carry into the index, so a second
    // word is drawn just then; for n = 10 that means above 4294967286. The number of words used
    // thus varies from call to call.
    if (low > static_cast<std::uint32_t>(0 - static_cast<std::uint32_t>(n))) {
      const std::uint64_t y = static_cast<std::uint64_t>(next_u32()) * n;
      if (static_cast<std::uint64_t>(low) + (y >> 32) > 0xffffffffULL) ++index;
    }
    return index;
  }
  __extension__ using u128 = unsigned __int128;
  const u128 m = static_cast<u128>(next_u64()) * n;
  std::uint64_t index = static_cast<std::uint64_t>(m >> 64);
  const std::uint64_t low = static_cast<std::uint64_t>(m);
  // The same carry test in 64 bits: 0 - n wraps to 2^64 - n.
  if (low > 0 - n) {
    const u128 y = static_cast<u128>(next_u64()) * n;
    if (static_cast<u128>(low) + (y >> 64) > static_cast<u128>(~0ULL)) ++index;
  }
  return index;
}

// A fixed key, so the same hours give the same forecast bounds on each run; changing any byte
// changes the draws and with them the bounds.
const std::array<std::uint8_t, 32>& resampling_seed() {
  static constexpr std::array<std::uint8_t, 32> seed{0x71, 0x65, 0x6c, 0x2d, 0x63, 0x61, 0x70, 0x61, 0x63, 0x69, 0x74,
                                                      0x79, 0x2d, 0x72, 0x65, 0x73, 0x61, 0x6d, 0x70, 0x6c, 0x69, 0x6e,
                                                      0x67, 0x2d, 0x73, 0x65, 0x65, 0x64, 0x2d, 0x30, 0x30, 0x31};
  return seed;
}

}  // namespace qel_exec_reports::reports::capacity::model
