/*
 * Judges matches that the patterns have already found, by the bytes inside and around them, and
 * gives the search in masking_ranges the place to go on from. Positions are byte offsets into
 * UTF-8 text. For a SECRET match the search first brings SponsorScan up to the match's start and
 * then passes its flag to secret_value_plausible; a rejected match usually resumes at
 * next_char_end. SponsorScan and ConnectionWalk remember where they stopped, so one object serves
 * one text and its calls must move forward.
 */
#include "regex_pack_rules.hpp"

#include <qel_base/unicode.hpp>
#include <qel_observability/log.hpp>

#include "qel_exec_core/anonymizer/echo_shield.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view skip_blanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}

// Only `text` is lowered, so the prefix must be given in lower case.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// The start of the character `count` characters before `position`, or 0.
std::size_t chars_before(std::string_view text, std::size_t position, std::size_t count) {
  while (count > 0 && position > 0) {
    // One byte back, then over continuation bytes to the lead byte: 24 Cyrillic letters take 48
    // bytes, and the result still falls on a character's start.
    --position;
    while (position > 0 && is_continuation(text[position])) --position;
    --count;
  }
  return position;
}

bool pseudonym_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Whether the keyword found at `at` (its leading "_" aside) begins a
// pseudonym («inn_24ff8ebe»).
bool pseudonym_at(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '_') ++at;
  std::size_t end = at;
  while (end < text.size() && pseudonym_char(text[end])) ++end;
  return echo_shield::is_pseudonym_shaped(text.substr(at, end - at));
}

}  // namespace

// At the text's end this gives a position past it, which ends the search loop; returning the end
// itself would find an empty match there again and again.
std::size_t next_char_end(std::string_view text, std::size_t position) {
  if (position < text.size() && is_continuation(text[position])) stop("next_char_end: position inside a character");
  if (position >= text.size()) return position + 1;
  std::size_t end = position + 1;
  while (end < text.size() && is_continuation(text[end])) ++end;
  return end;
}

// Doubts only the "/P" switch: a match that begins otherwise passes at once, and a quoted value
// passes without a "/N".
bool secret_value_plausible(std::string_view match, bool sponsor) {
  const std::string_view rest = skip_blanks(match);
  if (rest.size() < 2 || rest[0] != '/' || (rest[1] != 'p' && rest[1] != 'P')) return true;
  const std::string_view after_switch = rest.substr(2);
  const std::string_view value = skip_blanks(after_switch);
  if (!value.empty() && (value[0] == '"' || value[0] == '\'')) return true;
  // A bare value is a password only where "/N" names a user on the same line.
  if (!sponsor) return false;
  // A blank sets the value apart from the switch, so "/P ath" is accepted, while "/Path" goes on
  // to the tests below, which see "ath" and reject it.
  if (!after_switch.empty() && is_blank(after_switch[0])) return true;
  // Glued to the switch: /Path, /Port, /Publish, /PackageCfg and the like.
  if (starts_with_ascii_ci(value, "ath") || starts_with_ascii_ci(value, "ort")) return false;
  if (starts_with_ascii_ci(value, "ublish") || starts_with_ascii_ci(value, "ackage")) return false;
  return true;
}

// Reads up to `to`, not including it, so a "/N" counts only when it stands before the match. In
// "1cv8 /N buh /P x" the N follows a slash that follows a blank, which sets the flag until the
// next line feed. The byte before is read from the text itself, so a "/N" divided between two
// calls is still seen.
void SponsorScan::advance(std::string_view text, std::size_t to) {
  for (; position_ < to; ++position_) {
    const char c = text[position_];
    if (c == '\n') {
      flag_ = false;
    } else if ((c == 'n' || c == 'N') && position_ > 0 && text[position_ - 1] == '/') {
      const std::size_t slash = position_ - 1;
      const bool switch_start = slash == 0 || is_blank(text[slash - 1]) || text[slash - 1] == '\n';
      if (switch_start) flag_ = true;
    }
  }
}

// Covers 1000000000 to 1999999999, which is September 2001 to May 2033.
bool reads_like_unix_time(std::string_view match) {
  if (match.size() != 10 || match[0] != '1') return false;
  for (char c : match) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

bool document_keyword_before(std::string_view text, std::size_t match_start, KeywordPseudonyms pseudonyms) {
  // Cut at the match, so that neither a keyword nor a pseudonym's run can reach into the number
  // being judged.
  const std::string_view before = text.substr(0, match_start);
  for (std::size_t from = chars_before(text, match_start, 24);;) {
    auto found = DOCUMENT_KEYWORD.get().find_at(before, from);
    if (!found) {
      // Unknown answer: take the number for an INN, so that it is hidden.
      qel_observability::warn("qel::anonymizer",
                              "anonymizer: document keyword search gave up; taking the number for an INN",
                              {{"error", found.error().message}});
      return true;
    }
    if (!found->has_value()) return false;
    if (pseudonyms == KeywordPseudonyms::Count || !pseudonym_at(before, (*found)->start)) return true;
    // A pseudonym names nothing here, but a real keyword may still stand between it and the
    // number, so the search goes on after it.
    from = (*found)->end;
  }
}

// Gives `from` itself where no digit stands there. For a match at [0, 11) of a 20-digit run it
// gives 20, and the phone search skips the run in one step.
std::size_t digit_run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_ascii_digit(text[from])) ++from;
  return from;
}

// True for an empty text, so a caller that needs digits has to check the length too.
bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

bool digit_next_to(std::string_view text, std::size_t start, std::size_t end) {
  return (start > 0 && is_ascii_digit(text[start - 1])) || (end < text.size() && is_ascii_digit(text[end]));
}

bool ConnectionWalk::reaches_semicolon(std::string_view text, std::size_t from) {
  // The last walk met no stop before `stop_`, so a start within it has the same answer. In "pw one
  // two;" a walk from 2 stops at 10 on the ";", and a later call from 6 is answered without
  // reading the text again.
  if (stop_ && from <= *stop_) return semicolon_;
  std::size_t i = from;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == ';' || c == '<' || c == '>') break;
    const auto decoded = qel_base::unicode::decode_at(text, i);
    // Spaces and tabs are walked over, but any other white space, a line break among them, ends
    // the value's line and so the walk.
    if (!is_blank(c) && qel_base::unicode::is_white_space(decoded.code_point)) break;
    i += decoded.length;
  }
  stop_ = i;
  semicolon_ = i < text.size() && text[i] == ';';
  return semicolon_;
}

}  // namespace qel_exec_core::anonymizer::regex_pack
