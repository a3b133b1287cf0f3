// The pairs of one large answer, kept for the log mask until the mapping's
// mask holds them. An automaton of a few hundred thousand pairs costs far
// more memory than the program may keep after an answer; these are kept as
// bytes and looked up by each value's first label, so that a line is masked
// with an automaton of the few pairs whose labels stand in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

class AnswerPairs {
 public:
  // Each finding's value under its replacement.
  explicit AnswerPairs(const std::vector<MaskFinding>& findings);

  // Every pair whose value may stand in `text`: its first label (in any
  // letter case) stands there, and so does the whole value unless it is a
  // host's name, which its label alone may stand for. A superset of what a
  // remasker of all the pairs would find in the text as it reads.
  std::vector<RemaskPair> candidates(std::string_view text) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t key = 0;  // of the lowered first label
    std::uint32_t at = 0;   // into bytes_: the value, then its pseudonym
    std::uint32_t value_size = 0;
    std::uint32_t pseudonym_size = 0;
    bool host_name = false;
    bool login_places_only = false;
  };

  RemaskPair pair_of(const Entry& entry) const;

  std::string bytes_;
  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
