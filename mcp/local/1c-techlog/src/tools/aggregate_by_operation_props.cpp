#include "tools/aggregate_by_operation_props.hpp"

#include "format/byte_search.hpp"
#include "qel_base/hex.hpp"
#include "qel_base/unicode.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

constexpr std::size_t no_slot = property_keys.size();

// Most members of a row are looked up here: the length and the first
// letter sort out nearly every other name before its bytes are compared.
std::size_t slot_of(std::string_view key) {
  if (key.empty()) return no_slot;
  for (std::size_t slot = 0; slot < property_keys.size(); ++slot) {
    const auto name = property_keys[slot];
    if (name.size() == key.size() && name[0] == key[0] && name == key) return slot;
  }
  return no_slot;
}

// The first '"' or '\\' at or after `at`.
std::size_t quote_or_slash(std::string_view text, std::size_t at) {
  const auto found = format::find_any_of<'"', '\\'>(text, at);
  return found < text.size() ? found : std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Four hex digits at `at`.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const auto digit = qel_base::hex::digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// The body of a JSON string with its escapes resolved into `out`.
bool unescape(std::string_view body, std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (at < body.size()) {
    const auto slash = body.find('\\', at);
    out.append(body.substr(at, slash - at));
    if (slash == std::string_view::npos) return true;
    if (slash + 1 == body.size()) return false;
    at = slash + 2;
    switch (body[slash + 1]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto unit = hex4(body, at);
        if (!unit) return false;
        at += 4;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          const auto low = body.substr(at, 2) == "\\u" ? hex4(body, at + 2) : std::nullopt;
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          at += 6;
          unit = static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        }
        qel_base::unicode::append_utf8(out, *unit);
        break;
      }
      default: return false;
    }
  }
  return true;
}

struct RawString {
  std::string_view body;  // between the quotes, escapes as written
  bool escaped = false;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }
  bool at_end() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool eat(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }

  // The string that starts here, to its first quote not escaped.
  std::optional<RawString> string() {
    if (!eat('"')) return std::nullopt;
    const auto start = at_;
    bool escaped = false;
    for (auto at = quote_or_slash(text_, at_); at != std::string_view::npos; at = quote_or_slash(text_, at + 2)) {
      if (text_[at] == '\\') {
        escaped = true;
        continue;
      }
      at_ = at + 1;
      return RawString{text_.substr(start, at - start), escaped};
    }
    return std::nullopt;
  }

  // A value that is not a string, as written: an object or an array to its
  // closing bracket, a number or a literal to the next delimiter.
  std::optional<std::string_view> other_value() {
    const auto start = at_;
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (depth == 0 || !string()) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        if (--depth == 0) {
          ++at_;
          return text_.substr(start, at_ - start);
        }
      } else if (depth == 0 && (c == ',' || is_blank(c))) {
        break;
      }
      ++at_;
    }
    if (depth != 0 || at_ == start) return std::nullopt;
    return text_.substr(start, at_ - start);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool PropsScanner::scan(std::string_view props, PropertyTexts& out) {
  out.fill(std::nullopt);
  // A repeated key keeps its first value, as the database's reading does.
  std::array<bool, property_keys.size()> seen{};
  Cursor cursor(props);
  cursor.skip_blanks();
  if (!cursor.eat('{')) return false;
  cursor.skip_blanks();
  if (!cursor.eat('}')) {
    while (true) {
      cursor.skip_blanks();
      const auto key = cursor.string();
      if (!key) return false;
      std::string_view name = key->body;
      if (key->escaped) {
        if (!unescape(key->body, key_)) return false;
        name = key_;
      }
      const auto slot = slot_of(name);
      cursor.skip_blanks();
      if (!cursor.eat(':')) return false;
      cursor.skip_blanks();
      const bool wanted = slot != no_slot && !seen[slot];
      if (wanted) seen[slot] = true;
      if (cursor.next_is('"')) {
        const auto value = cursor.string();
        if (!value) return false;
        if (wanted && value->escaped) {
          if (!unescape(value->body, unescaped_[slot])) return false;
          out[slot] = unescaped_[slot];
        } else if (wanted) {
          out[slot] = value->body;
        }
      } else {
        const auto value = cursor.other_value();
        if (!value) return false;
        if (wanted && *value != "null") out[slot] = *value;
      }
      cursor.skip_blanks();
      if (cursor.eat('}')) break;
      if (!cursor.eat(',')) return false;
      // The database's reading allows a comma before the closing brace.
      cursor.skip_blanks();
      if (cursor.eat('}')) break;
    }
  }
  cursor.skip_blanks();
  return cursor.at_end();
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
