// Keyword values that count things: non-negative integers, where 2.0 counts
// as 2.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json_schema/compiler.hpp"

namespace qel_exec_core::json_schema {

// None when the keyword is absent (`value` null).
Expected<std::optional<std::size_t>> optional_limit(const Json* value, std::string_view keyword);

}  // namespace qel_exec_core::json_schema
