// Decoding of one event record of a *.lgp file from the read window.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "format/dictionary.hpp"
#include "format/parser.hpp"
#include "format/record.hpp"

namespace qel_eventlog_server::format::lgp {

struct DecodedRecord {
  EventlogRecord record;
  // The raw transaction value, "{0,0}" outside a transaction; it names the
  // transaction whose status the record carries.
  std::string_view transaction;
  std::size_t end = 0;  // just past the record
};

// `brace` is the index of the record's '{' in `window`; positions in errors
// count from the start of `window`.
std::expected<DecodedRecord, parser::BracketError> decode_record(std::string_view window, std::size_t brace,
                                                                 const EventlogDictionary& dictionary);

}  // namespace qel_eventlog_server::format::lgp
