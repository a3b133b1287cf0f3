/*
 * Resolves the text inside an XML reference to one character, and answers nullopt when that text
 * is malformed or names nothing permitted.
 */
#include "xml_references.hpp"

#include <charconv>
#include <cstdint>

namespace qel_exec_history::xml_references {

std::optional<char32_t> character_reference(std::string_view body) {
  const bool hex = body.starts_with('x');
  const std::string_view digits = hex ? body.substr(1) : body;
  // Eight digits, even FFFFFFFF, fit in 32 bits, so the parse below cannot overflow; a longer run
  // fails even if it is only padded with zeros.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // from_chars succeeds on a valid prefix, so 41z is caught only because end stops before the z.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

}  // namespace qel_exec_history::xml_references
