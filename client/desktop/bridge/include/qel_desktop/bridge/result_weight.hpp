// What a tool's answer weighs before it is masked. Masking holds the result
// several times over (its walk, the rows it records, the second pass), so a
// result past the bound is refused as it came, before any of that.
#pragma once

#include <cstddef>

#include "qel_desktop/bridge/classify.hpp"

namespace qel_desktop::bridge::result_weight {

inline constexpr std::size_t kResultBytes = std::size_t{16} << 20;

// The bytes of the compact JSON text of the answer's structured content,
// else of the whole answer (its text), as the server sent it.
std::size_t weight(const Json& answer);

}  // namespace qel_desktop::bridge::result_weight
