// Applicator vocabulary: in-place combinators and the subschemas of members
// and items.
#include <map>
#include <optional>

#include "json_schema/compiler.hpp"
#include "json_schema/limits.hpp"
#include "json_schema/reader.hpp"
#include "qel_base/regex.hpp"

namespace qel_exec_core::json_schema {

namespace {

using qel_base::regex::Regex;

// Evaluates the branches on the same instance and hands them the same Evaluated, so what they
// cover is visible to the parent schema.
class AllOf final : public Keyword {
 public:
  explicit AllOf(Nodes nodes) : nodes_(std::move(nodes)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    bool valid = true;
    // The call stands left of && on purpose: with the operands swapped, the first failing branch
    // would stop the later ones from being evaluated and from adding their errors and annotations.
    // The other loops in the file that combine results keep the same order.
    for (const Node* node : nodes_) valid = json_schema::evaluate(*node, instance, ctx, evaluated) && valid;
    return valid;
  }

 private:
  Nodes nodes_;
};

// anyOf and oneOf: every branch is evaluated, since the annotations of each
// passing branch count.
class Choice final : public Keyword {
 public:
  Choice(Nodes nodes, bool exactly_one, std::string location)
      : nodes_(std::move(nodes)), exactly_one_(exactly_one), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    std::size_t passed = 0;
    for (const Node* node : nodes_) passed += passes(*node, instance, ctx, evaluated) ? 1 : 0;
    // With two passing branches anyOf holds and oneOf fails. With none, both fail.
    const bool valid = exactly_one_ ? passed == 1 : passed > 0;
    if (!valid) ctx.report(exactly_one_ ? "oneOf" : "anyOf", location_);
    return valid;
  }

 private:
  Nodes nodes_;
  bool exactly_one_;
  std::string location_;
};

// Inverts the verdict of its subschema. What the subschema evaluated goes into a throwaway
// Evaluated, so it never counts for the parent.
class Not final : public Keyword {
 public:
  Not(const Node* node, std::string location) : node_(node), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    Evaluated ignored;
    if (!passes(*node_, instance, ctx, ignored)) return true;
    ctx.report("not", location_);
    return false;
  }

 private:
  const Node* node_;
  std::string location_;
};

// The condition only selects a branch, and its failure is not a failure of the instance. A missing
// branch is a null pointer and accepts everything.
class IfThenElse final : public Keyword {
 public:
  IfThenElse(const Node* condition, const Node* then, const Node* otherwise)
      : condition_(condition), then_(then), otherwise_(otherwise) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    // The condition writes into the caller's Evaluated, so members it covers count as evaluated
    // along with those of the chosen branch.
    const Node* branch = passes(*condition_, instance, ctx, evaluated) ? then_ : otherwise_;
    return branch == nullptr || json_schema::evaluate(*branch, instance, ctx, evaluated);
  }

 private:
  const Node* condition_;
  const Node* then_;
  const Node* otherwise_;
};

// Applies a subschema to the whole object, not to the member, whenever the member of that name is
// present.
class DependentSchemas final : public Keyword {
 public:
  explicit DependentSchemas(std::map<std::string, const Node*> nodes) : nodes_(std::move(nodes)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_object()) return true;
    bool valid = true;
    for (const auto& [name, node] : nodes_) {
      if (instance.contains(name)) valid = json_schema::evaluate(*node, instance, ctx, evaluated) && valid;
    }
    return valid;
  }

 private:
  std::map<std::string, const Node*> nodes_;
};

// Checks items by position, the first schema against item 0 and so on. It stops at the shorter of
// the two lists, so a short array is not an error here, and items beyond the schemas are left to
// Items.
class PrefixItems final : public Keyword {
 public:
  explicit PrefixItems(Nodes nodes) : nodes_(std::move(nodes)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_array()) return true;
    bool valid = true;
    for (std::size_t i = 0; i < nodes_.size() && i < instance.size(); ++i) {
      valid = evaluate_child(*nodes_[i], instance[i], i, ctx) && valid;
      // The index is marked whether or not the item was valid, so a bad item is not reported a
      // second time as unevaluated.
      evaluated.items.insert(i);
    }
    return valid;
  }

 private:
  Nodes nodes_;
};

// Checks the items that prefixItems leaves over. With two prefix schemas first_ is 2, and in an
// array of five the items 2, 3 and 4 are checked.
class Items final : public Keyword {
 public:
  Items(const Node* node, std::size_t first) : node_(node), first_(first) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_array()) return true;
    bool valid = true;
    for (std::size_t i = first_; i < instance.size(); ++i) valid = evaluate_child(*node_, instance[i], i, ctx) && valid;
    // Prefix and rest together cover the array, so one flag replaces the single indexes. It is set
    // even when no item was left to check.
    evaluated.all_items = true;
    return valid;
  }

 private:
  const Node* node_;
  std::size_t first_;
};

// Counts the items that match and compares the count with the limits. An item that does not match
// is no error in itself, and only matching indexes are marked as evaluated.
class Contains final : public Keyword {
 public:
  Contains(const Node* node, std::size_t min, std::optional<std::size_t> max, bool has_min, std::string location)
      : node_(node), min_(min), max_(max), has_min_(has_min), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_array()) return true;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      // A fresh record for each item keeps what was covered inside the item apart from the indexes
      // of this array.
      Evaluated ignored;
      if (!passes(*node_, instance[i], ctx, ignored)) continue;
      ++matched;
      evaluated.items.insert(i);
    }
    if (matched < min_) {
      // The lower limit is 1 when the schema gives none, and the error then names contains instead
      // of minContains. With an explicit minContains of 0 an array without a match passes this
      // test.
      ctx.report(has_min_ ? "minContains" : "contains", location_);
      return false;
    }
    if (max_ && matched > *max_) {
      ctx.report("maxContains", location_);
      return false;
    }
    return true;
  }

 private:
  const Node* node_;
  std::size_t min_;
  std::optional<std::size_t> max_;
  bool has_min_;
  std::string location_;
};

// Checks the named members that are present. A missing one is skipped without an error and is not
// marked as evaluated.
class Properties final : public Keyword {
 public:
  explicit Properties(std::map<std::string, const Node*> nodes) : nodes_(std::move(nodes)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_object()) return true;
    bool valid = true;
    for (const auto& [name, node] : nodes_) {
      const auto member = instance.find(name);
      if (member == instance.end()) continue;
      valid = evaluate_child(*node, *member, name, ctx) && valid;
      evaluated.properties.insert(name);
    }
    return valid;
  }

 private:
  std::map<std::string, const Node*> nodes_;
};

// Pairs a compiled pattern with the subschema for the member names it matches.
struct PatternNode {
  Regex regex;
  const Node* node;
};

// A pattern engine that gives up counts as a failure.
std::optional<bool> matches(const Regex& regex, const std::string& text) {
  const auto found = regex.find(text);
  // Three outcomes: nothing when the engine gave up, otherwise true or false. Callers have to test
  // for nothing before they read the value.
  if (!found) return std::nullopt;
  return found->has_value();
}

// Tries each pattern on each member name. A name that matches two patterns has to satisfy both
// subschemas, so the inner loop does not stop at the first match.
class PatternProperties final : public Keyword {
 public:
  PatternProperties(std::vector<PatternNode> patterns, std::string location)
      : patterns_(std::move(patterns)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_object()) return true;
    bool valid = true;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      for (const auto& [regex, node] : patterns_) {
        const auto matched = matches(regex, it.key());
        if (!matched) {
          ctx.report("pattern", location_);
          valid = false;
        } else if (*matched) {
          valid = evaluate_child(*node, it.value(), it.key(), ctx) && valid;
          evaluated.properties.insert(it.key());
        }
      }
    }
    return valid;
  }

 private:
  std::vector<PatternNode> patterns_;
  std::string location_;
};

// Handles the members that neither properties nor patternProperties of the same schema cover. It
// carries its own copy of their names and patterns and does not read Evaluated, so members covered
// by other keywords, such as allOf, still count as additional here.
class AdditionalProperties final : public Keyword {
 public:
  AdditionalProperties(const Node* node, std::set<std::string> named, std::vector<Regex> patterns, std::string location)
      : node_(node), named_(std::move(named)), patterns_(std::move(patterns)), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_object()) return true;
    bool valid = true;
    std::vector<std::string> refused;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      const auto covered = is_covered(it.key());
      if (!covered) {
        ctx.report("pattern", location_);
        // When a pattern gives up it is unknown whether the member is covered, so it counts as a
        // failure and the subschema is not tried.
        valid = false;
        continue;
      }
      if (*covered) continue;
      // A subschema that is literally false refuses any value. The names are collected, so one
      // error lists them together instead of one error per member. When the subschema is not a
      // boolean, the optional is empty and does not equal false.
      if (node_->boolean == false) {
        refused.push_back(it.key());
      } else {
        valid = evaluate_child(*node_, it.value(), it.key(), ctx) && valid;
      }
    }
    // Set before the return, so the object counts as fully covered even when members were refused.
    evaluated.all_properties = true;
    if (refused.empty()) return valid;
    ctx.report("additionalProperties", location_, {}, std::move(refused));
    return false;
  }

 private:
  std::optional<bool> is_covered(const std::string& name) const {
    // Listed names are answered first, without running a pattern.
    if (named_.contains(name)) return true;
    for (const auto& regex : patterns_) {
      const auto matched = matches(regex, name);
      // Ends the search on a match and also on a pattern that gave up, passing that outcome on as
      // nothing.
      if (!matched || *matched) return matched;
    }
    return false;
  }

  const Node* node_;
  std::set<std::string> named_;
  std::vector<Regex> patterns_;
  std::string location_;
};

// Checks the member names, each wrapped as a JSON string, and not their values. It stops at the
// first bad name, so one object yields at most one error of this keyword.
class PropertyNames final : public Keyword {
 public:
  PropertyNames(const Node* node, std::string location) : node_(node), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated&) const override {
    if (!instance.is_object()) return true;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      Evaluated ignored;
      if (!passes(*node_, Json(it.key()), ctx, ignored)) {
        ctx.report("propertyNames", location_);
        return false;
      }
    }
    return true;
  }

 private:
  const Node* node_;
  std::string location_;
};

// The error text quotes the pattern as well as the engine's message, so the failing entry can be
// found in a large schema.
Expected<Regex> compile_pattern(const std::string& pattern) {
  auto regex = Regex::compile(pattern);
  if (!regex) return compile_error("invalid pattern \"" + pattern + "\": " + regex.error().message);
  return std::move(*regex);
}

// All four keywords are read before one is added, so an error leaves no part of this group on the
// node. When several fail, the first in the order read is returned.
Expected<void> add_combinators(const Reader& reader) {
  auto all = reader.list("allOf");
  auto any = reader.list("anyOf");
  auto one = reader.list("oneOf");
  auto negated = reader.single("not");
  if (!all || !any || !one || !negated) {
    return std::unexpected(!all ? all.error() : !any ? any.error() : !one ? one.error() : negated.error());
  }
  if (reader.find("allOf")) reader.add(std::make_unique<AllOf>(std::move(*all)));
  if (reader.find("anyOf")) reader.add(std::make_unique<Choice>(std::move(*any), false, reader.location("anyOf")));
  if (reader.find("oneOf")) reader.add(std::make_unique<Choice>(std::move(*one), true, reader.location("oneOf")));
  if (*negated) reader.add(std::make_unique<Not>(*negated, reader.location("not")));
  return {};
}

// Without an if, then and else have no effect and no keyword is added, though an error in reading
// them still fails the compilation.
Expected<void> add_conditionals(const Reader& reader) {
  auto condition = reader.single("if");
  auto then = reader.single("then");
  auto otherwise = reader.single("else");
  auto dependent = reader.map("dependentSchemas");
  if (!condition || !then || !otherwise || !dependent) {
    return std::unexpected(!condition ? condition.error()
                           : !then    ? then.error()
                           : !otherwise ? otherwise.error()
                                        : dependent.error());
  }
  if (*condition) reader.add(std::make_unique<IfThenElse>(*condition, *then, *otherwise));
  if (!dependent->empty()) reader.add(std::make_unique<DependentSchemas>(std::move(*dependent)));
  return {};
}

Expected<void> add_array_applicators(const Reader& reader) {
  auto prefix = reader.list("prefixItems");
  auto items = reader.single("items");
  auto contains = reader.single("contains");
  if (!prefix || !items || !contains) {
    return std::unexpected(!prefix ? prefix.error() : !items ? items.error() : contains.error());
  }
  // Taken before the list is moved into PrefixItems, since a moved-from list no longer gives its
  // size. Without prefixItems it is 0 and Items checks the whole array.
  const std::size_t first = prefix->size();
  if (!prefix->empty()) reader.add(std::make_unique<PrefixItems>(std::move(*prefix)));
  if (*items) reader.add(std::make_unique<Items>(*items, first));
  if (!*contains) return {};
  // The two limits only have meaning beside contains, so they are not even read when it is absent.
  auto min = optional_limit(reader.find("minContains"), "minContains");
  auto max = optional_limit(reader.find("maxContains"), "maxContains");
  if (!min || !max) return std::unexpected(!min ? min.error() : max.error());
  reader.add(std::make_unique<Contains>(*contains, min->value_or(1), *max, min->has_value(), reader.location("contains")));
  return {};
}

Expected<void> add_object_applicators(const Reader& reader) {
  auto properties = reader.map("properties");
  auto patterns = reader.map("patternProperties");
  auto additional = reader.single("additionalProperties");
  auto names = reader.single("propertyNames");
  if (!properties || !patterns || !additional || !names) {
    return std::unexpected(!properties ? properties.error()
                           : !patterns ? patterns.error()
                           : !additional ? additional.error()
                                         : names.error());
  }
  // The names and patterns are gathered before the maps are moved into their own keywords, because
  // AdditionalProperties needs them too.
  std::set<std::string> named;
  for (const auto& [name, node] : *properties) named.insert(name);
  std::vector<PatternNode> pattern_nodes;
  std::vector<Regex> regexes;
  for (const auto& [pattern, node] : *patterns) {
    auto regex = compile_pattern(pattern);
    if (!regex) return std::unexpected(regex.error());
    // Copied first, then moved into the pattern node on the next line. In the reverse order the
    // copy would be taken from an emptied pattern.
    regexes.push_back(*regex);
    pattern_nodes.push_back({std::move(*regex), node});
  }
  if (!properties->empty()) reader.add(std::make_unique<Properties>(std::move(*properties)));
  if (!pattern_nodes.empty()) {
    reader.add(std::make_unique<PatternProperties>(std::move(pattern_nodes), reader.location("patternProperties")));
  }
  if (*additional) {
    reader.add(std::make_unique<AdditionalProperties>(*additional, std::move(named), std::move(regexes),
                                                      reader.location("additionalProperties")));
  }
  if (*names) reader.add(std::make_unique<PropertyNames>(*names, reader.location("propertyNames")));
  return {};
}

}  // namespace

// Adds the four groups in turn and stops at the first error, which is returned. Keywords of
// earlier groups are then already on the node, so a node whose compilation failed must not be
// used.
Expected<void> add_applicator_keywords(Compiler& compiler, const Json& schema, const Scope& scope, Node& node) {
  const Reader reader(compiler, schema, scope, node);
  Expected<void> done = add_combinators(reader);
  if (done) done = add_conditionals(reader);
  if (done) done = add_array_applicators(reader);
  if (done) done = add_object_applicators(reader);
  return done;
}

}  // namespace qel_exec_core::json_schema
