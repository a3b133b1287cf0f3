// Which of many patterns can occur in a few texts, told by each pattern's
// first bytes before any automaton is built.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qel_exec_core::anonymizer::remasker {

class OccurrenceFilter {
 public:
  // A pattern's first bytes stand for it: a text that holds the pattern
  // holds them. `owner` numbers what the pattern belongs to.
  void add(std::string_view pattern, std::uint32_t owner);
  // Called once, after the last `add`.
  void seal();
  // Sets `occurs[owner]` for every pattern whose first bytes stand in
  // `text`; a pattern that is not there may be marked too, never the other
  // way round.
  void mark(std::string_view text, std::vector<bool>& occurs) const;

  // More bytes would tell patterns apart better; the cost of a text's
  // search grows with it.
  static constexpr std::size_t kKeyBytes = 16;

 private:
  struct Key {
    std::uint64_t hash;
    std::uint32_t owner;
  };
  std::vector<Key> keys_;                  // sorted by hash once sealed
  std::vector<std::uint64_t> first_pairs_;  // bit per first two bytes (one byte: its own bit row)
  std::uint32_t lengths_ = 0;              // bit L-1: a key of L bytes exists
};

}  // namespace qel_exec_core::anonymizer::remasker
