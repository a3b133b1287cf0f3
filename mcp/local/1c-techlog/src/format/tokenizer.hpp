// The property part of a record: key=value pairs and bare tokens.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "format/parser.hpp"

namespace qel_techlog_server::format::parser {

// Reads the properties that start at `start` into `record` and returns the
// position where the record ends: its ending line feed, or the end of the
// text. A failure is the tokenizer's message.
std::expected<std::size_t, std::string> tokenize_properties(std::string_view text, std::size_t start,
                                                            TechlogRecord& record);

}  // namespace qel_techlog_server::format::parser
