// Unevaluated vocabulary: members and items that no other keyword of the
// schema (including those reached in place through applicators) evaluated.
#include "json_schema/compiler.hpp"
#include "json_schema/reader.hpp"

namespace qel_exec_core::json_schema {

namespace {

// Looks at what is left over in evaluated, so it has to run after the node's other keywords;
// evaluate() runs them in the order they were added.
class UnevaluatedProperties final : public Keyword {
 public:
  UnevaluatedProperties(const Node* node, std::string location) : node_(node), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_object()) return true;
    bool valid = true;
    std::vector<std::string> refused;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      if (evaluated.has_property(it.key())) continue;
      // For the schema false, the names are collected into one error instead of one falseSchema
      // error per member. A node that is not a boolean schema holds an empty optional, which does
      // not equal false.
      if (node_->boolean == false) {
        refused.push_back(it.key());
      } else {
        valid = evaluate_child(*node_, it.value(), it.key(), ctx) && valid;
      }
    }
    // Set on failure too, but evaluate() merges the record into the caller's only when the node is
    // valid.
    evaluated.all_properties = true;
    if (refused.empty()) return valid;
    ctx.report("unevaluatedProperties", location_, {}, std::move(refused));
    return false;
  }

 private:
  const Node* node_;
  std::string location_;
};

class UnevaluatedItems final : public Keyword {
 public:
  UnevaluatedItems(const Node* node, std::string location) : node_(node), location_(std::move(location)) {}
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (!instance.is_array()) return true;
    bool valid = true;
    bool refused = false;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      if (evaluated.has_item(i)) continue;
      if (node_->boolean == false) {
        refused = true;
      } else {
        valid = evaluate_child(*node_, instance[i], i, ctx) && valid;
      }
    }
    // However many items are refused, one error is reported, without their indexes.
    if (refused) ctx.report("unevaluatedItems", location_);
    evaluated.all_items = true;
    return valid && !refused;
  }

 private:
  const Node* node_;
  std::string location_;
};

}  // namespace

// Call this after the other vocabularies have added their keywords to the node: a keyword placed
// later would run too late for its results to count here. Both subschemas are compiled before
// either keyword is added.
Expected<void> add_unevaluated_keywords(Compiler& compiler, const Json& schema, const Scope& scope, Node& node) {
  const Reader reader(compiler, schema, scope, node);
  auto items = reader.single("unevaluatedItems");
  if (!items) return std::unexpected(items.error());
  auto properties = reader.single("unevaluatedProperties");
  if (!properties) return std::unexpected(properties.error());
  if (*items) reader.add(std::make_unique<UnevaluatedItems>(*items, reader.location("unevaluatedItems")));
  if (*properties) {
    reader.add(std::make_unique<UnevaluatedProperties>(*properties, reader.location("unevaluatedProperties")));
  }
  return {};
}

}  // namespace qel_exec_core::json_schema
