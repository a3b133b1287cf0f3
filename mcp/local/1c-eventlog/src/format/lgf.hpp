// Reader of the text-format dictionary 1Cv8.lgf.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "format/dictionary.hpp"
#include "format/parser.hpp"

namespace qel_eventlog_server::format::lgf {

// An I/O failure or "lgf parse failed at pos InvalidFormat(n)".
struct LgfError {
  std::string text;
};

std::expected<EventlogDictionary, LgfError> read_lgf(const std::string& path);

// The same over bytes already in memory.
std::expected<EventlogDictionary, LgfError> parse_lgf(std::string_view content);

// A quoted name and its code, stored as code -> name.
std::expected<void, parser::BracketError> read_name_entry(parser::BracketCursor& cursor,
                                                          std::map<std::uint64_t, std::string>& names);

}  // namespace qel_eventlog_server::format::lgf
