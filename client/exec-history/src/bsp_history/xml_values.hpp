// Attribute values of the export as the history takes them: references
// resolved by the XML rules only, numbers strict, booleans exact.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history::bsp_history::reader {

// The value with the five predefined entities and character references
// resolved; any other reference is an error (no DTD, so no other entity exists).
std::expected<std::string, std::string> unescape(std::string_view raw);

std::optional<double> parse_number(std::string_view value);
std::optional<std::int64_t> parse_integer(std::string_view value);
std::optional<bool> parse_boolean(std::string_view value);

}  // namespace qel_exec_history::bsp_history::reader
