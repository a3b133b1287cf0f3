/*
 * Turns attribute text into numbers and booleans, giving nullopt for text that does not fit
 * completely. Each parser trims the value first; the numeric ones then check its notation by hand
 * before std::from_chars converts it, because that function accepts some forms refused here and
 * refuses a leading plus.
 */
#include "bsp_history/xml_values.hpp"

#include <charconv>
#include <cmath>

#include "qel_base/unicode.hpp"

namespace qel_exec_history::bsp_history::reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal notation: sign, digits with an optional point and fraction, exponent.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // At least one digit must stand before or after the point: "5." and ".5" pass, "." and "-" do
  // not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parse_number(std::string_view value) {
  std::string_view s = qel_base::unicode::trim(value);
  // Without this check from_chars would also take words such as "inf" and "nan".
  if (!is_decimal(s)) return std::nullopt;
  if (s.starts_with('+')) s.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // An out-of-range value such as "1e999" ends here as nullopt.
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> parse_integer(std::string_view value) {
  std::string_view s = qel_base::unicode::trim(value);
  // One sign at most, then digits only.
  const bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  // A minus is looked for only when no plus was removed, so "+-5" leaves '-' among the digits and
  // is refused.
  const std::string_view digits = !plus && s.starts_with('-') ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Digits alone do not ensure a fit: 9223372036854775808 is one past the int64_t maximum and
  // gives nullopt.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<bool> parse_boolean(std::string_view value) {
  const std::string_view s = qel_base::unicode::trim(value);
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

}  // namespace qel_exec_history::bsp_history::reader
