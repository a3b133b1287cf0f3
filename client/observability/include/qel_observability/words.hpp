// Words looked for where they may stand in a text: caseless (ASCII and
// Cyrillic letters) or as written. What the quick tests before a costly
// search read, so that each is built from its search's own rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_observability::words {

// The character at `at` as a caseless word writes it (ASCII and Cyrillic
// capitals small), and its length in bytes.
std::pair<char32_t, std::size_t> folded_at(std::string_view text, std::size_t at);

// A word: caseless, or `exact`, as written.
struct Word {
  std::string_view text;
  bool exact = false;
  friend auto operator<=>(const Word&, const Word&) = default;
};

std::vector<Word> caseless(const std::vector<std::string_view>& words);

// Words compared where their first two characters stand: the pairs, folded,
// are bits, the words themselves compared only where a pair's bit is set.
class Words {
 public:
  explicit Words(std::vector<Word> words);

  const std::vector<Word>& words() const { return words_; }

  // Whether one of the words stands at `at` (< the text's size).
  bool at(std::string_view text, std::size_t at) const {
    const unsigned pair = pair_at(text, at);
    if ((bits_[pair >> 6] >> (pair & 63) & 1) == 0) return false;
    return compared_at(text, at, pair);
  }

 private:
  static constexpr unsigned lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
  // The key of the two bytes at `at`, ASCII capitals small: what a quick
  // test reads at every place it asks about, so it stays a few instructions.
  static unsigned pair_at(std::string_view text, std::size_t at) {
    const auto first = static_cast<unsigned char>(text[at]);
    const auto second = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    return lower(first) << 8 | lower(second);
  }
  static std::vector<unsigned> pairs_of(std::string_view word);
  bool compared_at(std::string_view text, std::size_t at, unsigned pair) const;

  std::vector<Word> words_;
  std::vector<std::pair<unsigned, std::size_t>> keys_;  // each word's keys, in their order
  std::array<std::uint64_t, 1024> bits_{};
};

}  // namespace qel_observability::words
