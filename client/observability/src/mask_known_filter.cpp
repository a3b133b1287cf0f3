/*
 * Walks a text's field matches in order and decides which stand as pairs. accept_field_match
 * advances next_quoted_span just far enough to cover a match's key, then stores value_end for the
 * next call. Both cursors move forward, so matches must arrive in text order, with one FieldFilter
 * per text.
 */
#include "mask_known_filter.hpp"

namespace qel_observability::log_mask::detail {

std::size_t value_end(std::string_view text, std::size_t pos) {
  if (pos < text.size()) {
    if (is_quote(text[pos])) return closing_quote_end(text, pos).value_or(text.size());
    // Returning pos gives the nested value no length, so pairs inside the brackets can still be
    // accepted.
    if (text[pos] == '{' || text[pos] == '[') return pos;
  }
  return find_space_or(text, pos, ",;]}");
}

std::optional<QuotedSpan> next_quoted_span(QuotedSpanScanner& state, std::size_t i, char c) {
  if (i < state.skip_until) return std::nullopt;
  if (c == '\'') {
    if (i > 0) {
      const std::size_t prev = char_before(state.text, i);
      // In name='x' the apostrophe follows "=" and opens a string; in don't it follows a letter
      // and is skipped.
      const bool opens_string = std::string_view("(,:;=[{").find(state.text[prev]) != std::string_view::npos ||
                                is_whitespace(char_at(state.text, prev));
      if (!opens_string) return std::nullopt;
    }
  } else if (c != '"') {
    return std::nullopt;
  }
  const auto close = closing_quote_end(state.text, i);
  const QuotedSpan span{i, close.value_or(state.text.size()), close.has_value()};
  state.skip_until = span.end;
  return span;
}

bool accept_field_match(FieldFilter& state, const FieldMatch& m) {
  if (m.start < state.last_value_end) return false;
  const std::string_view text = state.scanner.text;
  while (!state.span || state.span->end <= m.key_start) {
    if (state.scanned >= text.size()) {
      state.span.reset();
      break;
    }
    const std::size_t i = state.scanned++;
    if (auto found = next_quoted_span(state.scanner, i, text[i])) state.span = found;
  }
  if (state.span && m.key_start >= state.span->start) {
    // For "token" with its opening quote at 0, the key spans 1 to 6 and the span ends at 7, so 6 +
    // 1 matches.
    const bool is_quoted_key =
        state.span->closed && m.key_start == state.span->start + 1 && m.key_end + 1 == state.span->end;
    if (!is_quoted_key) return false;
  }
  state.last_value_end = value_end(text, m.end);
  return true;
}

}  // namespace qel_observability::log_mask::detail
