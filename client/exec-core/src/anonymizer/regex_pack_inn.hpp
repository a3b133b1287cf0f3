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
// figures («1500000000 Б», «1500000000–2147483648 Б», «4294967296 шт»),
// a time's length («прошло 1500000000 сек»).
bool unit_follows(std::string_view text, std::size_t number_end);

// A key naming a moment before «=» or «:» in front of the number that
// starts at `number_start`: one of its words is «ts», «time», «timestamp»,
// «epoch», «at», «ms», «sec» or «date», whatever the key's spelling
// («last_ts», «time-ms», «meta.date», «updatedAt», «"CreatedAt":»).
bool time_name_before(std::string_view text, std::size_t number_start);

// Digits that are never a taxpayer number, whatever stands before them:
// inside a GUID's shape (8-4-4-4-12 hex digits joined by hyphens), or one
// digit repeated.
bool never_inn(std::string_view text, std::size_t start, std::size_t end);

// A ten- or twelve-digit match is an INN where a document keyword stands
// before it, or where its check digits hold, no unit follows it and no
// time's name stands before it: byte counts, counters and Unix times are
// numbers of these lengths too. A bare «с» is no unit here: it is also the
// preposition («Контрагент 7707083893 с …»).
bool inn_plausible(std::string_view text, std::size_t start, std::size_t end);

// A digit run joined by ':' to another one is a part of a reference
// ("qel-metrics:8:1798645465:1798649065:60").
bool joined_by_colon(std::string_view text, std::size_t start, std::size_t end);

// Where a taxpayer number the mapping already holds is replaced again: only
// where the INN rule would take it, and never as a part of a reference. A
// text masked once holds pseudonyms («inn_24ff8ebe»), which are no document
// keyword for the number beside them.
bool known_inn_stands(std::string_view text, std::size_t start, std::size_t end);

}  // namespace qel_exec_core::anonymizer::regex_pack
