#include "json_fast_read.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <simdjson.h>

namespace qel_base::json::detail {
namespace {

namespace dom = simdjson::dom;

// simdjson reads "-0" as the integer 0; the strict reader keeps it a signed
// integer while "0" is unsigned. Text that may hold one as a value is left to
// it; a "-0" inside a string (a date, a name) mostly follows a letter or digit.
bool may_hold_negative_zero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const bool starts_value = before == '[' || before == ',' || before == ':' || before == ' ' || before == '\t' ||
                              before == '\n' || before == '\r';
    const char after = at + 2 < text.size() ? text[at + 2] : ' ';
    if (starts_value && after != '.' && after != 'e' && after != 'E') return true;
  }
  return false;
}

class Converter {
 public:
  Converter(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool convert(dom::element element, Value& out, std::size_t depth) {
    switch (element.type()) {
      case dom::element_type::ARRAY:
        return array(element.get_array().value_unsafe(), out, depth + 1);
      case dom::element_type::OBJECT:
        return object(element.get_object().value_unsafe(), out, depth + 1);
      case dom::element_type::INT64: {
        const std::int64_t v = element.get_int64().value_unsafe();
        if (v == 0 && !zero_is_unsigned()) return false;
        // Integers written without a sign are unsigned, as the strict reader keeps them.
        if (v >= 0) {
          out = static_cast<std::uint64_t>(v);
        } else {
          out = v;
        }
        return true;
      }
      case dom::element_type::UINT64:
        out = element.get_uint64().value_unsafe();
        return true;
      case dom::element_type::DOUBLE:
        out = element.get_double().value_unsafe();
        return true;
      case dom::element_type::STRING:
        out = std::string(element.get_string().value_unsafe());
        return true;
      case dom::element_type::BOOL:
        out = element.get_bool().value_unsafe();
        return true;
      case dom::element_type::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
  }

 private:
  bool array(dom::array items, Value& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    out = Value::array();
    auto& values = out.get_ref<Value::array_t&>();
    values.reserve(items.size());
    for (dom::element item : items) {
      if (!convert(item, values.emplace_back(), depth)) return false;
    }
    return true;
  }

  bool object(dom::object members, Value& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    out = Value::object();
    auto& map = out.get_ref<Value::object_t&>();
    for (dom::key_value_pair member : members) {
      // Members written in key order, as this system writes them, go in at the end without a search.
      Value::object_t::iterator slot;
      if (map.empty() || std::prev(map.end())->first < member.key) {
        slot = map.emplace_hint(map.end(), std::string(member.key), nullptr);
      } else {
        auto [found, inserted] = map.try_emplace(std::string(member.key));
        if (!inserted) return false;
        slot = found;
      }
      if (!convert(member.value, slot->second, depth)) return false;
    }
    return true;
  }

  // Looked up once, at the first integer zero.
  bool zero_is_unsigned() {
    if (!zero_is_unsigned_) zero_is_unsigned_ = !may_hold_negative_zero(text_);
    return *zero_is_unsigned_;
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::optional<bool> zero_is_unsigned_;
};

}  // namespace

std::optional<Value> read_well_formed(std::string_view text, std::size_t max_depth) {
  dom::parser parser;
  dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  Value out;
  if (!Converter(text, max_depth).convert(root, out, 0)) return std::nullopt;
  return out;
}

}  // namespace qel_base::json::detail
