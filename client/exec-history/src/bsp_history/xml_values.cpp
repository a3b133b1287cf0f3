#include "bsp_history/xml_values.hpp"

#include <charconv>
#include <cmath>

#include "qel_base/unicode.hpp"

namespace qel_exec_history::bsp_history::reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<char32_t> character_reference(std::string_view body) {
  const bool hex = body.starts_with('x');
  const std::string_view digits = hex ? body.substr(1) : body;
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char> predefined(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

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

std::expected<std::string, std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const auto end = raw.find(';', i);
    if (end == std::string_view::npos) return std::unexpected("bad entity reference at value offset " + std::to_string(i));
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    if (name.starts_with('#')) {
      const auto c = character_reference(name.substr(1));
      if (!c) return std::unexpected("bad character reference &" + std::string(name) + ";");
      qel_base::unicode::append_utf8(out, *c);
    } else if (const auto c = predefined(name)) {
      out += *c;
    } else {
      return std::unexpected("undefined entity &" + std::string(name) + ";");
    }
    i = end + 1;
  }
  return out;
}

std::optional<double> parse_number(std::string_view value) {
  std::string_view s = qel_base::unicode::trim(value);
  if (!is_decimal(s)) return std::nullopt;
  if (s.starts_with('+')) s.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> parse_integer(std::string_view value) {
  std::string_view s = qel_base::unicode::trim(value);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  const std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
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
