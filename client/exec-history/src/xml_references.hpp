// The references XML defines without a DTD: the five predefined entities and
// character references, which must name a character XML allows.
#pragma once

#include <optional>
#include <string_view>

namespace qel_exec_history::xml_references {

// The body after '#' of "&#…;": decimal digits, or 'x' and hexadecimal digits.
std::optional<char32_t> character_reference(std::string_view body);

std::optional<char> predefined_entity(std::string_view name);

}  // namespace qel_exec_history::xml_references
