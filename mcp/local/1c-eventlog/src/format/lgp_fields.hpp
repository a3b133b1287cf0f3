// The bracket primitives that a record of a *.lgp file reads most, taken
// apart for speed: the same results and the same errors, with UTF-8 checked
// a word at a time and nested strings skipped without copying them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "format/parser.hpp"

namespace qel_eventlog_server::format::lgp {

bool is_utf8(std::string_view text);

// As parser::parse_number.
std::expected<std::uint64_t, parser::BracketError> read_number(parser::BracketCursor& cursor);
// As parser::parse_string.
std::expected<std::string, parser::BracketError> read_string(parser::BracketCursor& cursor);
// As parser::parse_value.
std::expected<std::string_view, parser::BracketError> read_value(parser::BracketCursor& cursor);

}  // namespace qel_eventlog_server::format::lgp
