// The pieces of a secret that one line of a dump shows when the line is
// masked without the lines around it: a relay that cannot wait for the
// rest of a dump, or a log that holds a single line of it, would otherwise
// show part of a secret the rest of the dump would have told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel_exec_core::anonymizer::remasker {

class DumpPieces {
 public:
  // A line of a dump holds a secret's bytes from this many on at an end
  // that begins or ends the secret, and anywhere from `kAnywhere` on.
  static constexpr std::size_t kAtLineEdge = 4;
  static constexpr std::size_t kAnywhere = 8;

  // Bytes of the dump to hide, [first, last), with the pattern whose
  // replacement hides them.
  struct Run {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint32_t pattern = 0;
  };

  // One byte form of a secret (its UTF-8, UTF-16, code page bytes).
  void add(std::string bytes, std::uint32_t pattern);
  bool empty() const { return forms_.empty(); }

  // The runs of a dump's bytes that are such pieces; `line_ends` holds
  // where each of its lines ends, in order, the last at `bytes.size()`.
  void find(std::string_view bytes, std::span<const std::size_t> line_ends, std::vector<Run>& out) const;

 private:
  struct Form {
    std::string bytes;
    std::uint32_t pattern = 0;
  };
  void piece_ending_line(std::string_view bytes, std::size_t from, std::size_t to, std::vector<Run>& out) const;
  void piece_starting_line(std::string_view bytes, std::size_t from, std::size_t to, std::vector<Run>& out) const;

  std::vector<Form> forms_;
  // The forms by their first and by their last four bytes.
  std::unordered_multimap<std::uint32_t, std::uint32_t> heads_;
  std::unordered_multimap<std::uint32_t, std::uint32_t> tails_;
  // Every run of eight bytes of a form, with its pattern.
  std::unordered_map<std::uint64_t, std::uint32_t> windows_;
  std::size_t longest_ = 0;
};

}  // namespace qel_exec_core::anonymizer::remasker
