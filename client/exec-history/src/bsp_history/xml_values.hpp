// Attribute values of the export as the history takes them: numbers
// strict, booleans exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history::bsp_history::reader {

std::optional<double> parse_number(std::string_view value);
std::optional<std::int64_t> parse_integer(std::string_view value);
std::optional<bool> parse_boolean(std::string_view value);

}  // namespace qel_exec_history::bsp_history::reader
