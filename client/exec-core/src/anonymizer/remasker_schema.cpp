// Remasking of a whole JSON result, keeping the keys its schema declares.
#include <qel_base/regex.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

using nlohmann::json;

// Null, a non-object and a missing name all give null, so lookups chain without checks in between.
// The result points into `node` and lives no longer than it.
const json* member(const json* node, std::string_view name) {
  if (node == nullptr || !node->is_object()) return nullptr;
  const auto it = node->find(name);
  return it == node->end() ? nullptr : &*it;
}

// Only `properties` counts: a key that merely fits `patternProperties` or `additionalProperties`
// is not declared, so its name is rewritten although its value still gets a subschema.
bool declares(const json* schema, const std::string& key) {
  const json* properties = member(schema, "properties");
  return properties != nullptr && properties->is_object() && properties->contains(key);
}

// A pattern that does not compile, or whose search cannot finish, is passed
// over: the member then has no declared keys, and all of them are remasked.
bool pattern_matches(const std::string& pattern, const std::string& key) {
  const auto regex = qel_base::regex::Regex::compile(pattern);
  if (!regex) return false;
  const auto found = regex->find(key);
  return found && found->has_value();
}

// A key's own entry in `properties` comes first, then the first pattern that matches, then
// `additionalProperties`; further matching patterns are not merged in. Null leaves the member
// without a schema, so every key below it is rewritten.
const json* member_schema(const json* schema, const std::string& key) {
  if (declares(schema, key)) return &(*member(schema, "properties"))[key];
  if (const json* patterns = member(schema, "patternProperties"); patterns != nullptr && patterns->is_object()) {
    for (const auto& [pattern, sub] : patterns->items()) {
      if (pattern_matches(pattern, key)) return &sub;
    }
  }
  if (const json* additional = member(schema, "additionalProperties");
      additional != nullptr && additional->is_object()) {
    return additional;
  }
  return nullptr;
}

// Walks value and schema in step and changes the value in place; numbers, booleans and null stay.
// After an error the value is left half rewritten, and the member being handled is gone from it.
std::expected<void, AnonymizerError> rewrite(json& value, const json* schema, const NodeTextRewrite& remasker) {
  // A schema of `true` or `false`, or an `items` given as a list, counts as no schema.
  if (schema != nullptr && !schema->is_object()) schema = nullptr;
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    std::string rewritten = remasker(text, schema);
    if (rewritten != text) text = std::move(rewritten);
  } else if (value.is_array()) {
    const json* items = member(schema, "items");
    for (json& element : value) {
      if (auto done = rewrite(element, items, remasker); !done) return done;
    }
  } else if (value.is_object()) {
    // The names are copied first, because erasing and inserting members would upset a running
    // iteration.
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (const auto& [key, ignored] : value.items()) keys.push_back(key);
    // Members leave and return one at a time, so a new key may also clash
    // with a member not yet visited.
    for (const std::string& key : keys) {
      json element = std::move(value[key]);
      value.erase(key);
      if (auto done = rewrite(element, member_schema(schema, key), remasker); !done) return done;
      std::string new_key = declares(schema, key) ? key : remasker(key, nullptr);
      // With members a and b, a rewritten to b is refused while b still waits, even if b would get
      // another name later. Without the test `emplace` would keep the old member and drop this
      // one.
      if (value.contains(new_key)) {
        return std::unexpected(AnonymizerError::remask("two result keys became one after remask"));
      }
      value.emplace(std::move(new_key), std::move(element));
    }
  }
  return {};
}

}  // namespace

std::expected<void, AnonymizerError> remask_by_schema(nlohmann::json& value, const nlohmann::json& schema,
                                                      const Remasker& remasker) {
  const NodeTextRewrite by_remasker = [&remasker](std::string_view text, const json*) { return replace(remasker, text); };
  return rewrite(value, &schema, by_remasker);
}

std::expected<void, AnonymizerError> rewrite_by_schema(nlohmann::json& value, const nlohmann::json& schema,
                                                       const TextRewrite& rewrite_text) {
  const NodeTextRewrite by_text = [&rewrite_text](std::string_view text, const json*) { return rewrite_text(text); };
  return rewrite(value, &schema, by_text);
}

// The callback also gets the schema node of each string, or null for a key and where no schema
// applies.
std::expected<void, AnonymizerError> rewrite_by_schema_nodes(nlohmann::json& value, const nlohmann::json& schema,
                                                             const NodeTextRewrite& rewrite_text) {
  return rewrite(value, &schema, rewrite_text);
}

}  // namespace qel_exec_core::anonymizer::remasker
