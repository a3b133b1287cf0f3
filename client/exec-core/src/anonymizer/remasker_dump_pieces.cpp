/*
 * Finds parts of known byte strings in a dump's bytes, even where a line shows only the beginning
 * or end of one. The add method indexes a form by its first four bytes, its last four and its
 * eight-byte windows; find looks up the same keys and appends runs to the caller's vector. A
 * four-byte hit is only a candidate and is compared in full, while an eight-byte hit is already
 * the match.
 */
#include "remasker_dump_pieces.hpp"

#include <algorithm>
#include <cstring>

namespace qel_exec_core::anonymizer::remasker {

namespace {

std::uint32_t four_at(std::string_view bytes, std::size_t at) {
  std::uint32_t key = 0;
  std::memcpy(&key, bytes.data() + at, sizeof key);
  return key;
}

std::uint64_t eight_at(std::string_view bytes, std::size_t at) {
  std::uint64_t key = 0;
  std::memcpy(&key, bytes.data() + at, sizeof key);
  return key;
}

}  // namespace

void DumpPieces::add(std::string bytes, std::uint32_t pattern) {
  if (bytes.size() < kAtLineEdge) return;
  // Taken before the push, so it is the position the form will occupy; the move comes last because
  // the keys are read from bytes.
  const auto index = static_cast<std::uint32_t>(forms_.size());
  heads_.emplace(four_at(bytes, 0), index);
  tails_.emplace(four_at(bytes, bytes.size() - kAtLineEdge), index);
  // A form of 10 bytes gives three windows, one under eight none; a repeated window keeps its
  // first pattern.
  for (std::size_t at = 0; at + kAnywhere <= bytes.size(); ++at) windows_.emplace(eight_at(bytes, at), pattern);
  longest_ = std::max(longest_, bytes.size());
  forms_.push_back({std::move(bytes), pattern});
}

// The longest end of the line [from, to) that begins a form.
void DumpPieces::piece_ending_line(std::string_view bytes, std::size_t from, std::size_t to,
                                   std::vector<Run>& out) const {
  // Clamping to longest_ skips starts no form could cover, and going left to right makes the first
  // match the longest.
  for (std::size_t at = std::max(from, to - std::min(to, longest_)); at + kAtLineEdge <= to; ++at) {
    const auto [first, last] = heads_.equal_range(four_at(bytes, at));
    for (auto it = first; it != last; ++it) {
      const Form& form = forms_[it->second];
      const std::size_t length = to - at;
      if (length <= form.bytes.size() && bytes.substr(at, length) == std::string_view(form.bytes).substr(0, length)) {
        out.push_back({at, to, form.pattern});
        return;
      }
    }
  }
}

// The longest start of the line [from, to) that ends a form.
void DumpPieces::piece_starting_line(std::string_view bytes, std::size_t from, std::size_t to,
                                     std::vector<Run>& out) const {
  // With the form "password" and the line "word123", end drops from 7 to 4, where "word" matches
  // the tail.
  for (std::size_t end = std::min(to, from + longest_); end >= from + kAtLineEdge; --end) {
    const auto [first, last] = tails_.equal_range(four_at(bytes, end - kAtLineEdge));
    for (auto it = first; it != last; ++it) {
      const Form& form = forms_[it->second];
      const std::size_t length = end - from;
      if (length <= form.bytes.size() &&
          bytes.substr(from, length) == std::string_view(form.bytes).substr(form.bytes.size() - length)) {
        out.push_back({from, end, form.pattern});
        return;
      }
    }
  }
}

void DumpPieces::find(std::string_view bytes, std::span<const std::size_t> line_ends, std::vector<Run>& out) const {
  if (forms_.empty()) return;
  if (!windows_.empty()) {
    // Runs may overlap: ten matching bytes at 0 give [0,8), [1,9) and [2,10).
    for (std::size_t at = 0; at + kAnywhere <= bytes.size(); ++at) {
      if (const auto found = windows_.find(eight_at(bytes, at)); found != windows_.end()) {
        out.push_back({at, at + kAnywhere, found->second});
      }
    }
  }
  std::size_t from = 0;
  for (const std::size_t to : line_ends) {
    if (to - from >= kAtLineEdge) {
      piece_ending_line(bytes, from, to, out);
      piece_starting_line(bytes, from, to, out);
    }
    from = to;
  }
}

}  // namespace qel_exec_core::anonymizer::remasker
