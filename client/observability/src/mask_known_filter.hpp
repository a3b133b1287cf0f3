// Which field-pattern matches of a text count as pairs of their own when the
// known-value masking must keep secret key names intact.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "log_mask_detail.hpp"

namespace qel_observability::log_mask::detail {

// End of a value for the pair checks: a quoted string, nothing for a nested
// object or array, or a bare value up to whitespace, ",", ";", "]" or "}".
std::size_t value_end(std::string_view text, std::size_t pos);

struct QuotedSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool closed = false;
};

// Finds quoted strings character by character; quotes inside a span found
// earlier start nothing, nor do apostrophes inside words.
struct QuotedSpanScanner {
  std::string_view text;
  std::size_t skip_until = 0;
};

std::optional<QuotedSpan> next_quoted_span(QuotedSpanScanner& state, std::size_t i, char c);

struct FieldFilter {
  explicit FieldFilter(std::string_view text) : scanner{text} {}
  QuotedSpanScanner scanner;
  std::size_t scanned = 0;  // next position the scanner looks at
  std::optional<QuotedSpan> span;
  std::size_t last_value_end = 0;
};

// Accepts a match unless it lies inside the value of the last accepted pair,
// or its key stands inside a quoted string that is not just that key.
bool accept_field_match(FieldFilter& state, const FieldMatch& m);

}  // namespace qel_observability::log_mask::detail
