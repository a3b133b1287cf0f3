// Deterministic pseudonyms of real values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/error.hpp"  // MaskFinding and AnonymizerError travel with pseudonyms

namespace qel_exec_core::anonymizer::pseudonym {

// Short name, "_" and the first 8 lower-case hex digits of SHA-256 of the
// value's bytes. Pure: the same value always gives the same text.
std::string assign(MaskCategory category, std::string_view real_value);

// The pseudonym to try when `assign` (or an earlier attempt) collides with
// another value's: same format, its digits taken from SHA-256 of the value,
// a line feed and `attempt` in decimal. Attempts count from 1; each gives a
// different text, and the same (value, attempt) always the same one.
std::string assign_again(MaskCategory category, std::string_view real_value, std::uint32_t attempt);

}  // namespace qel_exec_core::anonymizer::pseudonym
