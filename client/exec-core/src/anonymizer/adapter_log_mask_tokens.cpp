// The word normaliser with which repeated failures are compared.
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

namespace {

namespace unicode = qel_base::unicode;

constexpr std::size_t kLongWord = 8;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The path test comes first, so a word with a slash is "<path>" whatever its digits or length.
// Length is counted in scalars, not bytes: "port1545" has 8 and becomes "port#", while "port15451"
// has 9 and collapses to "#".
std::string token_of(std::string_view word) {
  if (word.find_first_of("\\/") != std::string_view::npos) return "<path>";
  const bool has_digit = word.find_first_of("0123456789") != std::string_view::npos;
  if (has_digit && unicode::count_scalars(word) > kLongWord) return "#";
  std::string token;
  token.reserve(word.size());
  for (const char c : word) {
    // Going byte by byte is fine in UTF-8, where no byte of a multi-byte character equals an ASCII
    // digit.
    if (!is_ascii_digit(c))
      token += c;
    else if (token.empty() || token.back() != '#')
      token += '#';
  }
  return token;
}

}  // namespace

std::vector<std::string> cause_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t word_start = 0;
  // The loop also runs at pos == text.size(), so that the last word is flushed without trailing
  // white space.
  for (std::size_t pos = 0; pos <= text.size();) {
    const unicode::Decoded d = pos < text.size() ? unicode::decode_at(text, pos) : unicode::Decoded{};
    const bool at_end = pos == text.size();
    if (at_end || (d.valid && unicode::is_white_space(d.code_point))) {
      // Runs of white space yield no empty tokens.
      if (pos > word_start) tokens.push_back(token_of(text.substr(word_start, pos - word_start)));
      if (at_end) break;
      word_start = pos + d.length;
    }
    pos += d.length;
  }
  return tokens;
}

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
