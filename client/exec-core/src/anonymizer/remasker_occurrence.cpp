#include "remasker_occurrence.hpp"

#include <algorithm>
#include <bit>

namespace qel_exec_core::anonymizer::remasker {

namespace {

// FNV-1a, grown a byte at a time so that a text's search hashes each of
// its windows in one pass over at most kKeyBytes bytes. The length is mixed
// in at the end: keys of different lengths never meet.
constexpr std::uint64_t kOffset = 14695981039346656037ull;
constexpr std::uint64_t kPrime = 1099511628211ull;

std::uint64_t grow(std::uint64_t hash, unsigned char byte) { return (hash ^ byte) * kPrime; }
std::uint64_t finish(std::uint64_t hash, std::size_t length) { return std::rotl(hash, 17) ^ length; }

// The bit of a key's first byte, and of its first two bytes.
std::size_t single_bit(unsigned char first) { return 0x10000 + first; }
std::size_t pair_bit(unsigned char first, unsigned char second) { return std::size_t{first} << 8 | second; }

bool has(const std::vector<std::uint64_t>& bits, std::size_t bit) { return (bits[bit / 64] >> (bit % 64)) & 1; }

}  // namespace

void OccurrenceFilter::add(std::string_view pattern, std::uint32_t owner) {
  if (pattern.empty()) return;
  if (first_pairs_.empty()) first_pairs_.assign((0x10000 + 0x100) / 64, 0);
  const std::size_t length = std::min(pattern.size(), kKeyBytes);
  std::uint64_t hash = kOffset;
  for (std::size_t i = 0; i < length; ++i) hash = grow(hash, static_cast<unsigned char>(pattern[i]));
  keys_.push_back({finish(hash, length), owner});
  lengths_ |= std::uint32_t{1} << (length - 1);
  const auto first = static_cast<unsigned char>(pattern[0]);
  const std::size_t bit = length == 1 ? single_bit(first) : pair_bit(first, static_cast<unsigned char>(pattern[1]));
  first_pairs_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void OccurrenceFilter::seal() {
  std::ranges::sort(keys_, [](const Key& a, const Key& b) { return a.hash < b.hash; });
}

void OccurrenceFilter::mark(std::string_view text, std::vector<bool>& occurs) const {
  if (keys_.empty()) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool one = has(first_pairs_, single_bit(bytes[at]));
    const bool two = at + 1 < text.size() && has(first_pairs_, pair_bit(bytes[at], bytes[at + 1]));
    // Most places of a text start no key: told by one bit.
    if (!one && !two) continue;
    std::uint64_t hash = kOffset;
    const std::size_t longest = std::min(kKeyBytes, text.size() - at);
    for (std::size_t length = 1; length <= longest; ++length) {
      hash = grow(hash, bytes[at + length - 1]);
      if (!((lengths_ >> (length - 1)) & 1) || (length == 1 ? !one : !two)) continue;
      const std::uint64_t key = finish(hash, length);
      auto it = std::ranges::lower_bound(keys_, key, {}, &Key::hash);
      for (; it != keys_.end() && it->hash == key; ++it) occurs[it->owner] = true;
    }
  }
}

}  // namespace qel_exec_core::anonymizer::remasker
