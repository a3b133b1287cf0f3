// When a ten- or twelve-digit number is a taxpayer number: the INN rule of
// masking_ranges.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel_exec_core::anonymizer::regex_pack {

// The check digits of a ten-digit INN, or the two of a twelve-digit one
// (an individual's); `digits` holds ten or twelve ASCII digits.
bool inn_check_digits_hold(std::string_view digits);

// A unit of measure after the number that ends at `number_end` (its
// fraction, or a range's second number, between): the program's own
// figures («1500000000 Б», «1500000000–2147483648 Б», «4294967296 шт»).
bool unit_follows(std::string_view text, std::size_t number_end);

// A ten- or twelve-digit match is an INN where a document keyword stands
// before it, or where its check digits hold and no unit follows it:
// byte counts, counters and times are numbers of these lengths too.
bool inn_plausible(std::string_view text, std::size_t start, std::size_t end);

}  // namespace qel_exec_core::anonymizer::regex_pack
