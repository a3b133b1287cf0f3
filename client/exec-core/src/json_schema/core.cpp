// Core vocabulary: identifiers, anchors, definitions and references.
#include "json_schema/compiler.hpp"
#include "json_schema/uri.hpp"

namespace qel_exec_core::json_schema {

namespace {

// The target is unknown at construction: add_core_keywords registers a callback with the compiler,
// and set_target runs only when link() hands over the node. Evaluation must therefore wait until
// linking is done.
class Ref final : public Keyword {
 public:
  explicit Ref(std::string location) : location_(std::move(location)) {}
  void set_target(const Node* target) { target_ = target; }
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (target_ == nullptr) {
      ctx.report("$ref", location_);
      return false;
    }
    // The caller's Evaluated goes straight to the target, so members and items the target
    // evaluates count for the unevaluated keywords beside the reference.
    return json_schema::evaluate(*target_, instance, ctx, evaluated);
  }

 private:
  std::string location_;
  const Node* target_ = nullptr;
};

// Resolves like $ref, unless the target it finds statically carries a
// $dynamicAnchor of the fragment's name: then the outermost resource of the
// dynamic scope with that anchor wins.
class DynamicRef final : public Keyword {
 public:
  DynamicRef(std::string location, std::string anchor) : location_(std::move(location)), anchor_(std::move(anchor)) {}
  void set_target(const Node* target) {
    target_ = target;
    // Without an anchor name, or without a target, dynamic_ stays false and pick() returns target_
    // as a plain reference would.
    if (target == nullptr || anchor_.empty()) return;
    const auto& anchors = target->resource->dynamic_anchors;
    const auto found = anchors.find(anchor_);
    // The name must lead to this very node: an anchor of the same name on another node of the
    // resource leaves the reference static.
    dynamic_ = found != anchors.end() && found->second == target;
  }
  bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const override {
    if (target_ == nullptr) {
      ctx.report("$dynamicRef", location_);
      return false;
    }
    return json_schema::evaluate(*pick(ctx), instance, ctx, evaluated);
  }

 private:
  const Node* pick(const EvalContext& ctx) const {
    if (!dynamic_) return target_;
    // The scope runs from outermost to innermost, so the first hit wins. If resources A, B and C
    // were entered in that order and both B and C have the anchor, B's node is used.
    for (const Resource* resource : ctx.dynamic_scope) {
      if (const auto found = resource->dynamic_anchors.find(anchor_); found != resource->dynamic_anchors.end()) {
        return found->second;
      }
    }
    return target_;
  }

  std::string location_;
  std::string anchor_;
  const Node* target_ = nullptr;
  bool dynamic_ = false;
};

Expected<std::string> resolved_reference(const Json& value, std::string_view keyword, const Scope& scope) {
  if (!value.is_string()) return compile_error(std::string(keyword) + " must be a string");
  auto resolved = resolve_uri(scope.base(), value.get_ref<const std::string&>());
  if (!resolved) return compile_error(resolved.error());
  return std::move(*resolved);
}

Expected<void> add_anchors(Compiler& compiler, const Json& schema, const Scope& scope, const Node& node) {
  for (const auto& [keyword, dynamic] : {std::pair{"$anchor", false}, std::pair{"$dynamicAnchor", true}}) {
    const auto anchor = schema.find(keyword);
    if (anchor == schema.end()) continue;
    if (!anchor->is_string()) return compile_error(std::string(keyword) + " must be a string");
    compiler.add_anchor(scope, anchor->get<std::string>(), node, dynamic);
  }
  return {};
}

// Adds no keyword to the node: definitions are compiled so that references can reach them, and one
// that fails to compile fails the whole schema even if nothing refers to it.
Expected<void> add_definitions(Compiler& compiler, const Json& schema, const Scope& scope) {
  const auto defs = schema.find("$defs");
  if (defs == schema.end()) return {};
  if (!defs->is_object()) return compile_error("$defs must be an object");
  for (auto it = defs->begin(); it != defs->end(); ++it) {
    if (auto done = compiler.subschema(it.value(), scope, {"$defs", it.key()}); !done) {
      return std::unexpected(done.error());
    }
  }
  return {};
}

}  // namespace

Expected<void> add_core_keywords(Compiler& compiler, const Json& schema, const Scope& scope, Node& node) {
  if (auto done = add_anchors(compiler, schema, scope, node); !done) return done;
  if (auto done = add_definitions(compiler, schema, scope); !done) return done;

  if (const auto ref = schema.find("$ref"); ref != schema.end()) {
    auto uri = resolved_reference(*ref, "$ref", scope);
    if (!uri) return std::unexpected(uri.error());
    // The callback keeps a reference to the keyword object, not to its slot in the vector. The
    // object sits on the heap behind a unique_ptr, so it stays put when node.keywords grows, but
    // it must still exist when link() runs.
    auto& keyword = static_cast<Ref&>(*node.keywords.emplace_back(std::make_unique<Ref>(keyword_location(node, "$ref"))));
    compiler.add_reference(std::move(*uri), [&keyword](const Node* target) { keyword.set_target(target); });
  }
  if (const auto ref = schema.find("$dynamicRef"); ref != schema.end()) {
    auto uri = resolved_reference(*ref, "$dynamicRef", scope);
    if (!uri) return std::unexpected(uri.error());
    auto fragment = split_fragment(*uri).second;
    // A fragment such as "/$defs/a" is a JSON pointer, not an anchor name, so it is cleared and
    // the reference stays static; "item" would be kept as the anchor to look up.
    if (fragment.starts_with('/')) fragment.clear();
    auto& keyword = static_cast<DynamicRef&>(*node.keywords.emplace_back(
        std::make_unique<DynamicRef>(keyword_location(node, "$dynamicRef"), std::move(fragment))));
    compiler.add_reference(std::move(*uri), [&keyword](const Node* target) { keyword.set_target(target); });
  }
  return {};
}

}  // namespace qel_exec_core::json_schema
