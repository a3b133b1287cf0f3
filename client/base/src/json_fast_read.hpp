// A quick first reading of well-formed text. It gives up, with no reason, on
// anything the strict reader must judge or word (any fault, a member given
// twice, nesting too deep, a "-0" where a zero is read), which then reads the text again.
#pragma once

#include <optional>
#include <string_view>

#include "qel_base/json.hpp"

namespace qel_base::json::detail {

std::optional<Value> read_well_formed(std::string_view text, std::size_t max_depth);

}  // namespace qel_base::json::detail
