// The error texts of record decoding.
#include <fmt/format.h>

#include "qel_base/records.hpp"

namespace qel_base::records {
namespace {

// A string as the texts quote it: in double quotes, with \" \\ \n \r \t \0
// and \u{hex} for other control characters.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Without the cast, bytes of UTF-8 sequences would be negative where char is signed and
        // would count as control characters. With it they are passed through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          // In the format string the doubled braces stand for literal ones and the inner pair is
          // the hex field.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Names what was found in the words shared by the invalid type and invalid value texts. Signed and
// unsigned integers read the same, and only scalars show their value.
std::string describe(const Unexpected& found) {
  switch (found.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return found.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Integer: return fmt::format("integer `{}`", found.integer);
    case Kind::Unsigned: return fmt::format("integer `{}`", found.unsigned_integer);
    case Kind::Float: {
      std::string number;
      // Goes through the JSON writer so that an integral float keeps its fraction: 1.0 is shown as
      // `1.0` and not as `1`, which would look like an integer.
      json::append_double(number, found.floating);
      return fmt::format("floating point `{}`", number);
    }
    case Kind::String: return "string " + quoted(found.string);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    // A fault carries no value to describe, so it leaves the switch for the text below.
    case Kind::Fault: break;
  }
  return "end of input";
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

// Example: the integer 5 where a string is wanted gives "invalid type: integer `5`, expected a
// string", if `expected` is "a string".
std::string invalid_type_text(const Unexpected& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value_text(const Unexpected& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// Only a count of 1 takes the singular; 0 gives "0 elements".
std::string elements_text(std::string_view what, std::size_t count) {
  return fmt::format("{} with {} element{}", what, count, count == 1 ? "" : "s");
}

std::string missing_field_text(std::string_view field) { return fmt::format("missing field `{}`", field); }

// The name goes between the backticks as it is; only string values pass through quoted().
std::string duplicate_field_text(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

// An empty list gets a wording of its own, since one_of() needs at least one name.
std::string unknown_field_text(std::string_view field, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, one_of(expected));
}

std::string unknown_variant_text(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected));
}

}  // namespace qel_base::records
