// The plausibility rules that masking_ranges applies to the matches of each
// category, and the per-call state they keep.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qel_exec_core::anonymizer::regex_pack {

// Whether a "/N" switch stands earlier on the same line, brought forward as
// the search moves on, so that every byte is scanned once per call.
class SponsorScan {
 public:
  void advance(std::string_view text, std::size_t to);
  bool flag() const { return flag_; }

 private:
  bool flag_ = false;
  std::size_t position_ = 0;
};

// Whether a plain value reaches a ";" over blanks and further words. The
// stop of the last walk is kept: a walk from any earlier point ends there.
class ConnectionWalk {
 public:
  bool reaches_semicolon(std::string_view text, std::size_t from);

 private:
  std::optional<std::size_t> stop_;
  bool semicolon_ = false;
};

// Ten ASCII digits beginning with 1, as a Unix time in seconds reads.
bool reads_like_unix_time(std::string_view match);
// Whether a pseudonym that begins with a keyword («inn_24ff8ebe») counts as
// that keyword: in a text masked once it names its own category, not the
// number beside it.
enum class KeywordPseudonyms : bool { Count, NameNothing };

// DOCUMENT_KEYWORD within the 24 characters before `match_start`.
bool document_keyword_before(std::string_view text, std::size_t match_start,
                             KeywordPseudonyms pseudonyms = KeywordPseudonyms::Count);

bool all_ascii_digits(std::string_view text);
bool digit_next_to(std::string_view text, std::size_t start, std::size_t end);
std::size_t digit_run_end(std::string_view text, std::size_t from);

}  // namespace qel_exec_core::anonymizer::regex_pack
