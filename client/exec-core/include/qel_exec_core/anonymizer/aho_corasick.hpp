// Multi-pattern byte-string search that reports every occurrence of every
// pattern, overlapping ones included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_core::anonymizer {

// Patterns end to end in one buffer: kept apart, each of a large list's
// patterns would be an allocation of its own on the heap that the threads
// building it share.
class PatternTexts {
 public:
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  void add(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  // The buffer a pattern is written to in place, ended by `end_pattern`.
  std::string& open_pattern() { return bytes_; }
  void end_pattern() { ends_.push_back(bytes_.size()); }
  // `other`'s patterns after these.
  void append(const PatternTexts& other);

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

class AhoCorasick {
 public:
  struct Match {
    std::uint32_t pattern = 0;  // index in the list given to `build`
    std::size_t start = 0;
    std::size_t end = 0;  // exclusive
    friend bool operator==(const Match&, const Match&) = default;
  };

  // Bounds the automaton so that a huge pattern list fails instead of
  // exhausting memory.
  static constexpr std::size_t kMaxStates = 1u << 24;

  // Fails (with the reason) on an empty pattern or beyond `max_states`.
  // The patterns are let go once the trie is built, before the links: of a
  // large list they are a good part of the build's peak.
  static std::expected<AhoCorasick, std::string> build(PatternTexts patterns, std::size_t max_states = kMaxStates);
  static std::expected<AhoCorasick, std::string> build(const std::vector<std::string>& patterns,
                                                       std::size_t max_states = kMaxStates);

  // Every occurrence, ordered by end offset (same end: longer first).
  std::vector<Match> find_all(std::string_view text) const;

  std::size_t state_count() const { return fail_.size(); }

 private:
  struct Edge {
    std::uint8_t byte = 0;
    std::uint32_t target = 0;
  };
  std::uint32_t next(std::uint32_t state, std::uint8_t byte) const;
  // The links of the states of one depth, and the states one deeper.
  static constexpr std::size_t kLinkThreads = 8;
  static constexpr std::size_t kStatesPerLinkThread = 4096;
  std::vector<std::uint32_t> link_level(const std::vector<std::uint32_t>& level);
  void link_children(std::span<const std::uint32_t> states, std::vector<std::uint32_t>& children);

  std::vector<std::uint32_t> edge_begin_;  // per state, into edges_ (one extra at the end)
  std::vector<Edge> edges_;                // sorted by byte per state
  std::vector<std::uint32_t> root_next_;   // 256 entries: the root's transitions, 0 for none
  // The full transitions of each state one byte deep, failures resolved:
  // most bytes of a text leave such a state again (a Cyrillic letter's lead
  // byte enters one, its second byte leaves it), which is one lookup here
  // instead of an edge search and a failure to the root.
  std::vector<std::uint32_t> shallow_next_;  // 256 a row
  std::vector<std::uint32_t> shallow_row_;   // 256 entries: the row of the state the byte enters from the root
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> output_link_;   // nearest proper suffix state with patterns, 0 for none
  std::vector<std::uint32_t> output_begin_;  // per state, into outputs_ (one extra at the end)
  std::vector<std::uint32_t> outputs_;       // pattern indexes ending at the state
  std::vector<std::uint32_t> lengths_;       // per pattern
};

}  // namespace qel_exec_core::anonymizer
