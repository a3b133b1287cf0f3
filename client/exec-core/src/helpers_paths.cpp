// The two text forms in which the setup wizard compares Windows paths.
#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/helpers.hpp"

namespace qel_exec_core {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string_view without_trailing(std::string_view text, bool (*strip)(char)) {
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Trailing separators of both kinds are removed before the slashes are unified, so "C:/Data\/"
// becomes "c:\data".
std::string normalize_path_slashes(std::string_view path) {
  std::string out(without_trailing(qel_base::unicode::trim(path), is_separator));
  std::ranges::replace(out, '/', '\\');
  return qel_base::unicode::to_lower(out);
}

// Keeps the letter case, unlike normalize_path_slashes. Backslashes are replaced first, so
// trailing ones are stripped too: "C:\Data\" becomes "C:/Data", and a lone "\" becomes empty.
std::string forward_slash_path(std::string_view path) {
  std::string out(qel_base::unicode::trim(path));
  std::ranges::replace(out, '\\', '/');
  return std::string(without_trailing(out, [](char c) { return c == '/'; }));
}

}  // namespace qel_exec_core
