/*
 * Runs compiled nodes against an instance, with one EvalContext carrying the error list, path,
 * dynamic scope and depth through the recursion. evaluate() is the centre: it calls a node's
 * keywords in order, while evaluate_child() wraps it to extend the path and passes() wraps it to
 * silence errors. Each of the three puts back the context state it changed before it returns.
 */
#include "json_schema/node.hpp"

namespace qel_exec_core::json_schema {

namespace {

// A reference cycle that consumes no instance would recurse without end.
constexpr std::size_t max_depth = 200;

// Leaves the dynamic scope as it was, whatever path the evaluation takes.
class ScopeGuard {
 public:
  ScopeGuard(EvalContext& ctx, const Resource* resource) : ctx_(ctx) {
    entered_ = ctx.dynamic_scope.empty() || ctx.dynamic_scope.back() != resource;
    if (entered_) ctx.dynamic_scope.push_back(resource);
    ++ctx.depth;
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    --ctx_.depth;
    if (entered_) ctx_.dynamic_scope.pop_back();
  }

 private:
  EvalContext& ctx_;
  bool entered_ = false;
};

}  // namespace

void Evaluated::merge(const Evaluated& other) {
  properties.insert(other.properties.begin(), other.properties.end());
  all_properties = all_properties || other.all_properties;
  items.insert(other.items.begin(), other.items.end());
  all_items = all_items || other.all_items;
}

void EvalContext::report(std::string keyword, const std::string& location, std::vector<std::string> allowed_types,
                         std::vector<std::string> properties) const {
  if (errors == nullptr) return;
  errors->push_back(ValidationError{
      .instance_path = path,
      .keyword = std::move(keyword),
      .schema_location = location,
      .allowed_types = std::move(allowed_types),
      .properties = std::move(properties),
  });
}

bool evaluate(const Node& node, const Json& instance, EvalContext& ctx, Evaluated& evaluated) {
  if (node.boolean) {
    if (!*node.boolean) ctx.report("falseSchema", node.location);
    return *node.boolean;
  }
  // Depth counts the nested evaluations already open, so 200 may nest and the next one fails
  // instead of exhausting the stack.
  if (ctx.depth >= max_depth) {
    ctx.report("$ref", node.location);
    return false;
  }
  const ScopeGuard guard(ctx, node.resource);
  // The keywords share this local record, so later ones see what earlier ones evaluated, and a
  // failed node leaves the caller's record untouched.
  Evaluated local;
  bool valid = true;
  for (const auto& keyword : node.keywords) {
    // The keyword is called before the && so that it runs and reports even after an earlier one
    // failed; with no error list the first failure ends the loop.
    valid = keyword->evaluate(instance, ctx, local) && valid;
    if (!valid && ctx.errors == nullptr) return false;
  }
  if (valid) evaluated.merge(local);
  return valid;
}

bool evaluate_child(const Node& node, const Json& child, PathSegment segment, EvalContext& ctx) {
  ctx.path.push_back(std::move(segment));
  Evaluated ignored;
  const bool valid = evaluate(node, child, ctx, ignored);
  ctx.path.pop_back();
  return valid;
}

bool passes(const Node& node, const Json& instance, EvalContext& ctx, Evaluated& evaluated) {
  auto* const errors = ctx.errors;
  ctx.errors = nullptr;
  const bool valid = evaluate(node, instance, ctx, evaluated);
  ctx.errors = errors;
  return valid;
}

}  // namespace qel_exec_core::json_schema
