// Numbers compare by value whatever their lexical kind: 1.0 equals 1, and
// integers beyond 2^53 stay exact.
#pragma once

#include <compare>

#include "qel_exec_core/json_schema.hpp"

namespace qel_exec_core::json_schema {

// An integer, or a fraction with no fractional part.
bool is_integral(const Json& number);
std::partial_ordering compare_numbers(const Json& a, const Json& b);
bool is_multiple_of(const Json& value, const Json& divisor);
// Structural equality with numbers compared by value.
bool json_equal(const Json& a, const Json& b);

}  // namespace qel_exec_core::json_schema
