// ASCII-only case folding, as the profile compares ids and fixed choices.
#pragma once

#include <algorithm>
#include <string_view>

namespace qel_exec_core::profile_mcp {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Same length and the same bytes, ASCII letters compared without case.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace qel_exec_core::profile_mcp
