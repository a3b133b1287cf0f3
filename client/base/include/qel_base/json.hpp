// Strict JSON reading and deterministic JSON writing.
//
// Reading goes through nlohmann's SAX interface so that what the DOM cannot
// show is still checked: a member given twice, text after the value, nesting
// past a limit. Integers keep their lexical kind: "2" is an integer, "2.0" a
// fraction, and the whole i64/u64 range is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_base::json {

// Objects keep their members in byte order of the keys; that is the order in
// which the system writes every JSON object unless a record fixes another.
using Value = nlohmann::json;
// For the few records whose member order is fixed by their format.
using OrderedValue = nlohmann::ordered_json;

enum class ErrorCategory {
  Syntax,  // malformed text
  Eof,     // the text ended inside a value
  Data,    // well-formed, but not what was asked for (duplicate member, depth, shape)
};

struct Error {
  ErrorCategory category = ErrorCategory::Syntax;
  std::string message;  // without position, e.g. "duplicate field `type`"
  std::size_t line = 0;    // 1-based; 0 when the error has no position
  std::size_t column = 0;  // 1-based

  // message, followed by " at line L column C" when the error has a position.
  std::string text() const;
};

struct ReadOptions {
  // Objects and arrays may nest this deep; the outermost counts as level 1.
  std::size_t max_depth = 127;
  // A member name given twice in one object is an error when set; otherwise
  // the last one wins.
  bool refuse_duplicates = true;
};

std::expected<Value, Error> parse(std::string_view text, const ReadOptions& options = {});

// Compact text, no whitespace between tokens; object members in the order the
// value holds them (byte order for Value); non-ASCII written as UTF-8; control
// characters as \b \f \n \r \t or \u00xx (lower-case hex); floating-point
// numbers in the shortest form that reads back to the same double.
std::string write_compact(const Value& value);
std::string write_compact(const OrderedValue& value);

// Two-space indented text, "[]" and "{}" for empty containers.
std::string write_pretty(const Value& value);

// The same compact forms, appended to `out`, for writers that stream several
// pieces into one text. A string that is not valid UTF-8 has each broken
// sequence written as U+FFFD, so the text always reads back.
void append_compact(std::string& out, const Value& value);
void append_string(std::string& out, std::string_view text);
// Shortest text that reads back to the same double: 2.0, 0.1, 1e16, 1e-7;
// "null" for NaN and infinities, which JSON cannot hold.
void append_double(std::string& out, double value);
// The same with "+" before a positive exponent: 1e+16.
void append_double_plus_exponent(std::string& out, double value);

}  // namespace qel_base::json
