// A login read from free text that can be an ordinary word (`mark`,
// `backup`, «кузнецов») hides where a login stands, never in prose, where
// its pair would eat every later word it spells.
#pragma once

#include <string_view>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/error.hpp"

namespace qel_exec_core::anonymizer {

// Whether a pair of `real_value`, found as `category` by `source`, is
// replaced only where a login place reads it: a login (user or OS user)
// from free text that is an ordinary word. The profile's values and those
// of a structured field are replaced wherever they stand whole.
bool hides_in_login_places_only(std::string_view real_value, MaskCategory category, FindingSource source);

// The same for a stored row, by its category's and its source's names.
bool hides_in_login_places_only(std::string_view real_value, std::string_view category, std::string_view source);

}  // namespace qel_exec_core::anonymizer
