// Validation vocabulary: assertions on one value, no subschemas.
#include <array>
#include <optional>
#include <utility>

#include "json_schema/compiler.hpp"
#include "json_schema/limits.hpp"
#include "json_schema/numbers.hpp"
#include "qel_base/regex.hpp"
#include "qel_base/unicode.hpp"

namespace qel_exec_core::json_schema {

namespace {

using qel_base::regex::Regex;

// The names add_type accepts. A name added here also needs its own branch in has_type, where
// whatever is not matched counts as string.
constexpr std::array<std::string_view, 7> type_names = {"array", "boolean", "integer", "null",
                                                        "number", "object", "string"};

bool has_type(const Json& instance, std::string_view type) {
  if (type == "array") return instance.is_array();
  if (type == "boolean") return instance.is_boolean();
  if (type == "integer") return instance.is_number() && is_integral(instance);
  if (type == "null") return instance.is_null();
  if (type == "number") return instance.is_number();
  if (type == "object") return instance.is_object();
  return instance.is_string();
}

class Type final : public Keyword {
 public:
  Type(std::vector<std::string> types, std::string location) : types_(std::move(types)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    for (const auto& type : types_) {
      if (has_type(instance, type)) return true;
    }
    ctx.report("type", location_, types_);
    return false;
  }

 private:
  std::vector<std::string> types_;
  std::string location_;
};

// Serves enum and const alike, const as a list of one. json_equal compares numbers by value, so
// 1.0 matches a listed 1; an empty list matches nothing.
class Enum final : public Keyword {
 public:
  Enum(std::vector<Json> values, std::string keyword, std::string location)
      : values_(std::move(values)), keyword_(std::move(keyword)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    for (const auto& value : values_) {
      if (json_equal(instance, value)) return true;
    }
    ctx.report(keyword_, location_);
    return false;
  }

 private:
  std::vector<Json> values_;
  std::string keyword_;
  std::string location_;
};

// add_numeric lets through only divisors above zero, which matters because is_multiple_of takes a
// remainder by the divisor when both numbers are integers. For example, -6 against 3 uses the
// magnitudes, 6 % 3 == 0, and passes.
class MultipleOf final : public Keyword {
 public:
  MultipleOf(Json divisor, std::string location) : divisor_(std::move(divisor)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    if (!instance.is_number() || is_multiple_of(instance, divisor_)) return true;
    ctx.report("multipleOf", location_);
    return false;
  }

 private:
  Json divisor_;
  std::string location_;
};

// maximum, exclusiveMaximum, minimum, exclusiveMinimum: which orderings of
// instance against limit pass.
class Bound final : public Keyword {
 public:
  Bound(Json limit, std::string keyword, std::string location)
      : limit_(std::move(limit)), keyword_(std::move(keyword)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    // Like the other keywords for one kind of value, this one passes instances of a different
    // kind; refusing them is left to type.
    if (!instance.is_number() || holds(compare_numbers(instance, limit_))) return true;
    ctx.report(keyword_, location_);
    return false;
  }

 private:
  // The order is instance against limit. With a limit of 5, an instance of 5.0 compares
  // equivalent: maximum and minimum hold, the exclusive forms do not. An unordered result, as with
  // NaN, fails all four. The last return stands for exclusiveMinimum.
  bool holds(std::partial_ordering order) const {
    if (keyword_ == "maximum") return order <= 0;
    if (keyword_ == "exclusiveMaximum") return order < 0;
    if (keyword_ == "minimum") return order >= 0;
    return order > 0;
  }
  Json limit_;
  std::string keyword_;
  std::string location_;
};

// The size limits: string length in Unicode scalar values, item and member
// counts.
class SizeLimit final : public Keyword {
 public:
  SizeLimit(std::size_t limit, std::string keyword, std::string location)
      : limit_(limit), keyword_(std::move(keyword)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    const auto size = measure(instance);
    if (!size) return true;
    // The name drives the class: its prefix picks the comparison here and its suffix picks the
    // measure below. maxLength 3 accepts three scalar values and refuses four.
    const bool valid = keyword_.starts_with("max") ? *size <= limit_ : *size >= limit_;
    if (!valid) ctx.report(keyword_, location_);
    return valid;
  }

 private:
  // Empty when the instance is not the kind the keyword measures, and evaluate then passes it. The
  // last line serves the names ending in Properties.
  std::optional<std::size_t> measure(const Json& instance) const {
    if (keyword_.ends_with("Length")) {
      if (!instance.is_string()) return std::nullopt;
      return qel_base::unicode::count_scalars(instance.get_ref<const std::string&>());
    }
    if (keyword_.ends_with("Items")) return instance.is_array() ? std::optional(instance.size()) : std::nullopt;
    return instance.is_object() ? std::optional(instance.size()) : std::nullopt;
  }
  std::size_t limit_;
  std::string keyword_;
  std::string location_;
};

class Pattern final : public Keyword {
 public:
  Pattern(Regex regex, std::string location) : regex_(std::move(regex)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    if (!instance.is_string()) return true;
    // A search that hits the engine's limits fails: the answer is unknown.
    const auto found = regex_.find(instance.get_ref<const std::string&>());
    // There are two layers: found is false when the search itself failed, and its value is empty
    // when the search ran but matched nothing. Both refuse the instance.
    if (found && found->has_value()) return true;
    ctx.report("pattern", location_);
    return false;
  }

 private:
  Regex regex_;
  std::string location_;
};

// Compares pairs until the first match, so the cost grows with the square of the length: 4
// distinct items take 6 comparisons, 1,000 take 499,500. Equality is json_equal's, so [1, 1.0] has
// a duplicate.
class UniqueItems final : public Keyword {
 public:
  explicit UniqueItems(std::string location) : location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    if (!instance.is_array()) return true;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      for (std::size_t j = i + 1; j < instance.size(); ++j) {
        if (json_equal(instance[i], instance[j])) {
          ctx.report("uniqueItems", location_);
          return false;
        }
      }
    }
    return true;
  }

 private:
  std::string location_;
};

// required, and each list of dependentRequired: one error per missing name.
class Required final : public Keyword {
 public:
  using Rules = std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>>;
  Required(Rules names, std::string keyword, std::string location)
      : names_(std::move(names)), keyword_(std::move(keyword)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    if (!instance.is_object()) return true;
    bool valid = true;
    // If a requires b and c, the instance {"a": 1, "b": 2} gives one error, for c, and an instance
    // without a skips the rule. The loop goes on after a miss so that each missing name is
    // reported.
    for (const auto& [trigger, names] : names_) {
      if (trigger && !instance.contains(*trigger)) continue;
      for (const auto& name : names) {
        if (instance.contains(name)) continue;
        ctx.report(keyword_, location_, {}, {name});
        valid = false;
      }
    }
    return valid;
  }

 private:
  // Trigger member (none: always) and the names it requires.
  Rules names_;
  std::string keyword_;
  std::string location_;
};

// A non-string ends the loop early, and the size check then tells a full copy from a partial one:
// ["a", 1, "b"] stops with 1 of 3 and falls through to the error. An empty array is accepted and
// gives an empty list.
Expected<std::vector<std::string>> string_list(const Json& value, std::string_view keyword) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == value.size()) return out;
  }
  return compile_error(std::string(keyword) + " must be an array of strings");
}

Expected<void> add_type(const Json& schema, Node& node) {
  const auto value = schema.find("type");
  if (value == schema.end()) return {};
  // A single name is wrapped in a list of one, so the check and the keyword below handle both
  // spellings alike.
  auto types = value->is_string() ? Expected<std::vector<std::string>>({value->get<std::string>()})
                                  : string_list(*value, "type");
  if (!types) return std::unexpected(types.error());
  for (const auto& type : *types) {
    if (std::ranges::find(type_names, type) == type_names.end()) return compile_error("unknown type \"" + type + "\"");
  }
  node.keywords.push_back(std::make_unique<Type>(std::move(*types), keyword_location(node, "type")));
  return {};
}

Expected<void> add_values(const Json& schema, Node& node) {
  if (const auto value = schema.find("enum"); value != schema.end()) {
    if (!value->is_array()) return compile_error("enum must be an array");
    node.keywords.push_back(std::make_unique<Enum>(value->get<std::vector<Json>>(), "enum", keyword_location(node, "enum")));
  }
  // Both enum and const may be present; each adds its own keyword and the instance must satisfy
  // both. const accepts any JSON value, null included, so there is no type check.
  if (const auto value = schema.find("const"); value != schema.end()) {
    node.keywords.push_back(std::make_unique<Enum>(std::vector<Json>{*value}, "const", keyword_location(node, "const")));
  }
  return {};
}

Expected<void> add_numeric(const Json& schema, Node& node) {
  if (const auto value = schema.find("multipleOf"); value != schema.end()) {
    // The kind check comes first because compare_numbers reads both arguments as numbers.
    if (!value->is_number() || compare_numbers(*value, Json(0)) <= 0) {
      return compile_error("multipleOf must be a number above zero");
    }
    node.keywords.push_back(std::make_unique<MultipleOf>(*value, keyword_location(node, "multipleOf")));
  }
  for (const std::string keyword : {"maximum", "exclusiveMaximum", "minimum", "exclusiveMinimum"}) {
    const auto value = schema.find(keyword);
    if (value == schema.end()) continue;
    if (!value->is_number()) return compile_error(keyword + " must be a number");
    node.keywords.push_back(std::make_unique<Bound>(*value, keyword, keyword_location(node, keyword)));
  }
  return {};
}

Expected<void> add_sizes(const Json& schema, Node& node) {
  for (const std::string keyword :
       {"maxLength", "minLength", "maxItems", "minItems", "maxProperties", "minProperties"}) {
    const auto it = schema.find(keyword);
    // An absent keyword goes in as a null pointer and comes back as an empty optional.
    auto limit = optional_limit(it == schema.end() ? nullptr : &*it, keyword);
    if (!limit) return std::unexpected(limit.error());
    // Tests whether a limit is present, not whether it is nonzero: maxItems 0 still adds a
    // keyword, which refuses a non-empty array.
    if (*limit) node.keywords.push_back(std::make_unique<SizeLimit>(**limit, keyword, keyword_location(node, keyword)));
  }
  return {};
}

Expected<void> add_pattern(const Json& schema, Node& node) {
  const auto value = schema.find("pattern");
  if (value == schema.end()) return {};
  if (!value->is_string()) return compile_error("pattern must be a string");
  // The regex is compiled along with the schema, so a bad pattern is a compile error and
  // evaluation reuses the finished regex.
  auto regex = Regex::compile(value->get_ref<const std::string&>());
  if (!regex) return compile_error("invalid pattern \"" + value->get<std::string>() + "\": " + regex.error().message);
  node.keywords.push_back(std::make_unique<Pattern>(std::move(*regex), keyword_location(node, "pattern")));
  return {};
}

Expected<void> add_unique_items(const Json& schema, Node& node) {
  const auto value = schema.find("uniqueItems");
  if (value == schema.end()) return {};
  if (!value->is_boolean()) return compile_error("uniqueItems must be a boolean");
  // The value false is valid but adds no keyword, as it restricts nothing.
  if (value->get<bool>()) node.keywords.push_back(std::make_unique<UniqueItems>(keyword_location(node, "uniqueItems")));
  return {};
}

Expected<void> add_required(const Json& schema, Node& node) {
  if (const auto value = schema.find("required"); value != schema.end()) {
    auto names = string_list(*value, "required");
    if (!names) return std::unexpected(names.error());
    Required::Rules always{{std::nullopt, std::move(*names)}};
    node.keywords.push_back(std::make_unique<Required>(std::move(always), "required", keyword_location(node, "required")));
  }
  if (const auto value = schema.find("dependentRequired"); value != schema.end()) {
    if (!value->is_object()) return compile_error("dependentRequired must be an object");
    Required::Rules dependent;
    // Here the member name is the trigger, so its list applies only to instances that have that
    // member.
    for (auto it = value->begin(); it != value->end(); ++it) {
      auto names = string_list(it.value(), "dependentRequired");
      if (!names) return std::unexpected(names.error());
      dependent.emplace_back(it.key(), std::move(*names));
    }
    node.keywords.push_back(
        std::make_unique<Required>(std::move(dependent), "dependentRequired", keyword_location(node, "dependentRequired")));
  }
  return {};
}

}  // namespace

// The first error stops the chain, and keywords added before it stay in the node. The order of the
// calls is also the order in which evaluate() runs these keywords, and so the order of their
// errors. None of them records anything in Evaluated.
Expected<void> add_validation_keywords(const Json& schema, Node& node) {
  Expected<void> done = add_type(schema, node);
  if (done) done = add_values(schema, node);
  if (done) done = add_numeric(schema, node);
  if (done) done = add_sizes(schema, node);
  if (done) done = add_pattern(schema, node);
  if (done) done = add_unique_items(schema, node);
  if (done) done = add_required(schema, node);
  return done;
}

}  // namespace qel_exec_core::json_schema
