/*
 * Turns the bracketed text of the dictionary into maps keyed by code. parse_lgf finds an opening
 * brace, reads the kind number after it and lets read_record pass the cursor to the reader for
 * that kind, which moves it past the elements it takes. Entries are stored as they are met, so a
 * later record with the same code replaces an earlier one in its map. Input that runs out ends the
 * parse with what was gathered, while malformed input fails it as a whole.
 */
#include "format/lgf.hpp"

#include <limits>

#include "format/file_io.hpp"

namespace qel_eventlog_server::format::lgf {

namespace {

using parser::BracketCursor;
using parser::BracketError;
using Step = std::expected<void, BracketError>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The elements must be read in the order they are written: uuid, name, code. Nothing is stored
// unless all three parse.
Step read_entry(BracketCursor& cursor, std::map<std::uint64_t, DictionaryEntry>& entries) {
  auto uuid = parser::parse_uuid(cursor);
  if (!uuid) return std::unexpected(uuid.error());
  auto name = parser::parse_string(cursor);
  if (!name) return std::unexpected(name.error());
  auto code = parser::parse_number(cursor);
  if (!code) return std::unexpected(code.error());
  entries[*code] = DictionaryEntry{std::move(*name), *uuid};
  return {};
}

Step read_port(BracketCursor& cursor, std::map<std::uint64_t, std::uint32_t>& ports) {
  auto port = parser::parse_number(cursor);
  if (!port) return std::unexpected(port.error());
  auto code = parser::parse_number(cursor);
  if (!code) return std::unexpected(code.error());
  // Tested before the narrowing cast, which would otherwise wrap: 65536 * 65536 would be stored as
  // port 0. The error position is the cursor's, already past the code.
  if (*port > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(BracketError::invalid(cursor.position));
  }
  ports[*code] = static_cast<std::uint32_t>(*port);
  return {};
}

// Discards the value and keeps the error, so that reads of different types share one result type.
template <typename T>
Step drop(const std::expected<T, BracketError>& read) {
  if (!read) return std::unexpected(read.error());
  return {};
}

// Reads and checks the elements of a kind the reader does not keep: u UUID,
// s string, n number, v bracketed value.
Step skip_elements(BracketCursor& cursor, std::string_view layout) {
  for (char element : layout) {
    Step step;
    switch (element) {
      case 'u': step = drop(parser::parse_uuid(cursor)); break;
      case 's': step = drop(parser::parse_string(cursor)); break;
      case 'n': step = drop(parser::parse_number(cursor)); break;
      default: step = drop(parser::parse_value(cursor)); break;
    }
    if (!step) return step;
  }
  return {};
}

// Expects a kind from 1 to 13, which parse_lgf ensures.
Step read_record(BracketCursor& cursor, std::uint64_t kind, EventlogDictionary& d) {
  switch (kind) {
    case 1: return read_entry(cursor, d.users);
    case 2: return read_name_entry(cursor, d.computers);
    case 3: return read_name_entry(cursor, d.applications);
    case 4: return read_name_entry(cursor, d.events);
    case 5: return read_entry(cursor, d.metadata);
    case 6: return read_name_entry(cursor, d.worker_servers);
    case 7: return read_port(cursor, d.ports);
    case 8: return read_port(cursor, d.sync_ports);
    case 9: return skip_elements(cursor, "usn");
    case 10: return skip_elements(cursor, "vnn");
    // Of the kinds that get here, 13 holds two numbers, and 11 and 12 a bracketed value and a
    // number.
    default: return skip_elements(cursor, kind == 13 ? "nn" : "vn");
  }
}

LgfError parse_error(const BracketError& error) { return {"lgf parse failed at pos " + error.debug_text()}; }

}  // namespace

Step read_name_entry(BracketCursor& cursor, std::map<std::uint64_t, std::string>& names) {
  auto name = parser::parse_string(cursor);
  if (!name) return std::unexpected(name.error());
  auto code = parser::parse_number(cursor);
  if (!code) return std::unexpected(code.error());
  names[*code] = std::move(*name);
  return {};
}

std::expected<EventlogDictionary, LgfError> parse_lgf(std::string_view content) {
  if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
  EventlogDictionary dictionary;
  const auto first = content.find('{');
  // Text without a brace is an empty dictionary, not an error.
  if (first == std::string_view::npos) return dictionary;
  // Positions count from the first brace, so those in error messages do not include the byte order
  // mark or the header before it.
  BracketCursor cursor{content.substr(first), 0};
  const auto input = cursor.input;
  while (cursor.position < input.size()) {
    // The search also steps over what the previous record left unread, such as its closing brace
    // and the separator.
    const auto brace = input.find('{', cursor.position);
    if (brace == std::string_view::npos || brace + 1 == input.size()) break;
    cursor.position = brace + 1;
    auto kind = parser::parse_number(cursor);
    if (!kind) {
      // A record cut off by the end of the text is dropped, and the entries before it are kept.
      if (kind.error().is_end()) break;
      return std::unexpected(parse_error(kind.error()));
    }
    if (*kind == 0 || *kind > 13) {
      // The layout of any other kind is not known here, so the rest of its line is skipped;
      // otherwise a brace nested in it would be taken for the start of a record.
      const auto line_feed = input.find('\n', cursor.position);
      if (line_feed == std::string_view::npos) break;
      cursor.position = line_feed + 1;
      continue;
    }
    if (auto record = read_record(cursor, *kind, dictionary); !record) {
      if (record.error().is_end()) break;
      return std::unexpected(parse_error(record.error()));
    }
  }
  return dictionary;
}

std::expected<EventlogDictionary, LgfError> read_lgf(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) return std::unexpected(LgfError{content.error()});
  return parse_lgf(*content);
}

}  // namespace qel_eventlog_server::format::lgf
