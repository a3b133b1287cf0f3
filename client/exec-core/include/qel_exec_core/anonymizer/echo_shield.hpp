// The texts the service wrote in the clear in one call. A server that
// repeats one in its own words hands it back as the service wrote it: were
// the known values inside it masked, the echo would tell the service which
// of its guesses are real values. The clear-text budget bounds what one call
// can have echoed this way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qel_exec_core/anonymizer/aho_corasick.hpp"

namespace qel_exec_core::anonymizer::echo_shield {

class EchoShield {
 public:
  // `written`: the service's clear texts, each as its pieces between what
  // the free-text rules mask in it (an echo is told as the service wrote
  // it, whatever a mask before made of an address beside it); `restored`:
  // the pseudonyms the call's values were restored from, which come back
  // as such wherever they stand.
  EchoShield(const std::vector<std::string>& written, std::vector<std::string> restored);

  // The replacements of one text, asked about left to right. The text is
  // searched a piece at a time, as far as the spans asked about reach: a
  // text of many values costs one pass, whatever the written texts' length.
  class Scan {
   public:
    Scan(const EchoShield& shield, std::string_view text) : shield_(shield), text_(text) {}
    // Whether the replacement of [start, end) by `replacement` is left
    // undone: the span lies inside a repeat of a written text, and the
    // replacement is a pseudonym, of no value the call restored. A secret's
    // label (no pseudonym) is written wherever the secret stands.
    bool keeps(std::size_t start, std::size_t end, std::string_view replacement);

   private:
    bool covered(std::size_t start, std::size_t end);

    const EchoShield& shield_;
    std::string_view text_;
    std::size_t piece_from_ = 0;
    std::size_t piece_to_ = 0;
    std::vector<AhoCorasick::Match> repeats_;  // of the piece, by end, in the text's offsets
  };

 private:
  std::optional<AhoCorasick> written_;
  std::size_t longest_ = 0;  // bytes
  std::unordered_set<std::string> restored_;
};

// `‹short›_‹8 hex›`: lower-case letters and "_" before the last "_".
bool is_pseudonym_shaped(std::string_view text);

}  // namespace qel_exec_core::anonymizer::echo_shield
