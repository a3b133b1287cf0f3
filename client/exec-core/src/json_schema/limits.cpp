/*
 * Turns a keyword's JSON value into a count, refusing anything but a non-negative whole number.
 */
#include "json_schema/limits.hpp"

#include <limits>

#include "json_schema/numbers.hpp"

namespace qel_exec_core::json_schema {

Expected<std::optional<std::size_t>> optional_limit(const Json* value, std::string_view keyword) {
  if (value == nullptr) return std::nullopt;
  if (!value->is_number() || !is_integral(*value) || compare_numbers(*value, Json(0)) < 0) {
    return compile_error(std::string(keyword) + " must be a non-negative integer");
  }
  if (value->is_number_float()) {
    // Counts past the size of memory cannot be reached; they saturate.
    const double count = value->get<double>();
    // With a 64-bit size_t the maximum rounds up to 2^64 as a double, so >= also catches that
    // value and whatever remains fits the cast below.
    if (count >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
      return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(count);
  }
  return value->get<std::size_t>();
}

}  // namespace qel_exec_core::json_schema
