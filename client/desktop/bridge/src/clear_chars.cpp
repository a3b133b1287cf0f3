#include "qel_desktop/bridge/clear_chars.hpp"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/clear_words.hpp"

namespace qel_desktop::bridge::clear_chars {

namespace {

using qel_exec_core::anonymizer::contour_reverse::RestoredSpan;
using Spans = std::vector<RestoredSpan>;

using qel_base::unicode::count_scalars;

std::size_t outside(std::string_view text, const Spans& spans) {
  std::size_t count = 0;
  std::size_t from = 0;
  for (const RestoredSpan& span : spans) {
    if (span.begin < from || span.end > text.size()) break;  // read well formed; never past the text
    count += count_scalars(text.substr(from, span.begin - from));
    from = span.end;
  }
  return count + count_scalars(text.substr(std::min(from, text.size())));
}

// What the tool's schema names anywhere in it: a fixed set, whatever the
// service writes.
struct SchemaTexts {
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> enum_values;
};

SchemaTexts schema_texts(const Json& schema) {
  SchemaTexts texts;
  qel_exec_core::anonymizer::clear_words::for_each_schema_text(schema, [&texts](const std::string& text, bool is_enum) {
    (is_enum ? texts.enum_values : texts.names).insert(text);
  });
  return texts;
}

bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// YYYY-MM-DD.
bool is_date(std::string_view text) {
  return text.size() == 10 && digits(text, 0, 4) && text[4] == '-' && digits(text, 5, 2) && text[7] == '-' &&
         digits(text, 8, 2);
}

// HH:MM:SS, up to nine digits of a fraction, and a zone when there is one:
// a tool may take local time. Nothing longer: a long run of digits could
// spell a numeric value.
bool is_time(std::string_view text) {
  if (text.size() < 8 || !digits(text, 0, 2) || text[2] != ':' || !digits(text, 3, 2) || text[5] != ':' ||
      !digits(text, 6, 2)) {
    return false;
  }
  std::size_t at = 8;
  if (at < text.size() && text[at] == '.') {
    std::size_t fraction = 0;
    while (at + 1 + fraction < text.size() && digits(text, at + 1 + fraction, 1)) ++fraction;
    if (fraction == 0 || fraction > 9) return false;
    at += 1 + fraction;
  }
  const std::string_view zone = text.substr(at);
  return zone.empty() || zone == "Z" || zone == "z" ||
         (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
          digits(zone, 4, 2));
}

bool is_date_time(std::string_view text) {
  return text.size() > 11 && is_date(text.substr(0, 10)) && (text[10] == 'T' || text[10] == 't' || text[10] == ' ') &&
         is_time(text.substr(11));
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !hex(text[i])) return false;
  }
  return true;
}

// Whether the schema pins a string to a shape the text has.
bool pinned(const Json& schema, std::string_view text) {
  const auto format = schema.find("format");
  if (format == schema.end() || !format->is_string()) return false;
  const std::string& name = format->get_ref<const std::string&>();
  if (name == "date-time") return is_date_time(text);
  if (name == "date") return is_date(text);
  if (name == "time") return is_time(text);
  if (name == "uuid") return is_uuid(text);
  return false;
}

// The schemas that apply where a value stands, as far as the walk follows
// them: `properties`, `additionalProperties`, `prefixItems` and `items`
// down, `allOf`, `anyOf` and `oneOf` across. Where it follows none (a `$ref`,
// `patternProperties`), a string is pinned by nothing and counts whole.
using Place = std::vector<const Json*>;

// A bound on the schemas of one place: a schema of nested branches must not
// cost more than the call it judges.
constexpr std::size_t kPlaceSchemas = 64;

void add_with_branches(const Json& schema, Place& into) {
  std::vector<const Json*> pending{&schema};
  while (!pending.empty() && into.size() < kPlaceSchemas) {
    const Json* next = pending.back();
    pending.pop_back();
    if (!next->is_object()) continue;
    into.push_back(next);
    for (const std::string_view branches : {"allOf", "anyOf", "oneOf"}) {
      const auto it = next->find(branches);
      if (it == next->end() || !it->is_array()) continue;
      for (const Json& branch : *it) pending.push_back(&branch);
    }
  }
}

Place member_place(const Place& at, const std::string& name) {
  Place place;
  for (const Json* schema : at) {
    const auto properties = schema->find("properties");
    if (properties != schema->end() && properties->is_object()) {
      if (const auto it = properties->find(name); it != properties->end()) {
        add_with_branches(*it, place);
        continue;
      }
    }
    if (const auto more = schema->find("additionalProperties"); more != schema->end()) add_with_branches(*more, place);
  }
  return place;
}

std::size_t prefix_length(const Place& at) {
  std::size_t longest = 0;
  for (const Json* schema : at) {
    const auto prefix = schema->find("prefixItems");
    if (prefix != schema->end() && prefix->is_array()) longest = std::max(longest, prefix->size());
  }
  return longest;
}

Place element_place(const Place& at, std::size_t index) {
  Place place;
  for (const Json* schema : at) {
    const auto prefix = schema->find("prefixItems");
    const bool in_prefix = prefix != schema->end() && prefix->is_array() && index < prefix->size();
    if (in_prefix) {
      add_with_branches((*prefix)[index], place);
    } else if (const auto items = schema->find("items"); items != schema->end()) {
      add_with_branches(*items, place);
    }
  }
  return place;
}

class Counter {
 public:
  Counter(const Json& schema, std::size_t bound) : texts_(schema_texts(schema)), bound_(bound) {
    places_.emplace_back();  // 0: where no schema applies
  }

  // A pointer that names nothing leaves its text counted whole.
  void restored_in(const Json& args, const qel_exec_core::anonymizer::contour_reverse::RestoredSpans& spans) {
    spans_ = restored_strings(args, spans);
  }

  // Walks the value; `schema` is where it stands, null for none.
  void walk(const Json& value, const Json* schema) {
    std::size_t root = 0;
    if (schema != nullptr) {
      Place place;
      add_with_branches(*schema, place);
      root = add(std::move(place));
    }
    // Iterative: the sender chooses the depth.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, root}};
    while (!pending.empty() && total_ <= bound_) {
      const auto [next, at] = pending.back();
      pending.pop_back();
      if (next->is_string()) {
        total_ += string_chars(*next, at);
      } else if (next->is_number()) {
        total_ += next->dump().size();
      } else if (next->is_object()) {
        for (auto it = next->begin(); it != next->end() && total_ <= bound_; ++it) {
          if (!texts_.names.contains(it.key())) total_ += count_scalars(it.key());
          pending.emplace_back(&*it, at == 0 ? 0 : add(member_place(places_[at], it.key())));
        }
      } else if (next->is_array()) {
        const std::size_t prefix = at == 0 ? 0 : prefix_length(places_[at]);
        const std::size_t rest = at == 0 || next->size() <= prefix ? 0 : add(element_place(places_[at], prefix));
        for (std::size_t i = 0; i < next->size(); ++i) {
          pending.emplace_back(&(*next)[i], i < prefix ? add(element_place(places_[at], i)) : rest);
        }
      }
    }
  }

  std::size_t total() const { return total_; }

 private:
  std::size_t add(Place place) {
    if (place.empty()) return 0;
    places_.push_back(std::move(place));
    return places_.size() - 1;
  }

  std::size_t string_chars(const Json& value, std::size_t at) const {
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto restored = spans_.find(&value); restored != spans_.end()) return outside(text, *restored->second);
    if (texts_.enum_values.contains(text)) return 0;
    for (const Json* schema : places_[at]) {
      if (pinned(*schema, text)) return 0;
    }
    return count_scalars(text);
  }

  SchemaTexts texts_;
  std::size_t bound_;
  std::size_t total_ = 0;
  std::deque<Place> places_;
  RestoredStrings spans_;
};

}  // namespace

RestoredStrings restored_strings(const Json& args,
                                 const qel_exec_core::anonymizer::contour_reverse::RestoredSpans& spans) {
  RestoredStrings out;
  for (const auto& [pointer, in_text] : spans) {
    // A member stripped since is no longer there.
    try {
      const Json& text = args.at(Json::json_pointer(pointer));
      if (text.is_string()) out[&text] = &in_text;
    } catch (const Json::exception&) {
    }
  }
  return out;
}

std::size_t count(const ToolCallRequest& request, const Json& input_schema, std::size_t bound) {
  Counter counter(input_schema, bound);
  counter.restored_in(request.args, request.restored_spans);
  counter.walk(request.args, input_schema.is_object() ? &input_schema : nullptr);
  if (request.meta) counter.walk(*request.meta, nullptr);
  return counter.total();
}

std::size_t count_value(const Json& value, std::size_t bound) {
  Counter counter(Json(), bound);
  counter.walk(value, nullptr);
  return counter.total();
}

}  // namespace qel_desktop::bridge::clear_chars
