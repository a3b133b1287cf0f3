// What the free-text rules find in a value that came from outside the
// machine: the texts a tool result echoing that value would have masked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_core::anonymizer::clear_values {

// The distinct texts the free-text rules take from the strings and member
// names of `value`, at any depth. A secret gets no pseudonym and is not one
// of them. Stops as soon as it holds more than `enough`, so that a caller
// who only needs to know "too many" does not pay for the rest.
std::vector<std::string> find_distinct(const nlohmann::json& value, std::size_t enough);

}  // namespace qel_exec_core::anonymizer::clear_values
