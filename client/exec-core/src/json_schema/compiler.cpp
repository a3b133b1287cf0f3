/*
 * Compiles schema documents into nodes kept in registry_, in two stages. compile indexes a node
 * under its addresses and adds its keywords, while references are queued through add_reference.
 * link then resolves the queue, loading or compiling what is still unknown, and hands each target
 * to its callback. It has to run after compiling, because until then the references have no
 * target.
 */
#include "json_schema/compiler.hpp"

#include "json_schema/uri.hpp"

namespace qel_exec_core::json_schema {

Scope Scope::child(std::initializer_list<std::string_view> segments) const {
  Scope next = *this;
  // The pointer grows under each enclosing base, not just the innermost, so a schema inside an
  // embedded resource stays reachable from the outer document as well. child({"properties", "a"})
  // turns "" into "/properties/a".
  for (auto& [uri, pointer] : next.bases) {
    for (const auto segment : segments) pointer += "/" + escape_pointer_token(segment);
  }
  return next;
}

Expected<const Node*> Compiler::compile_document(const Json& document, const std::string& uri) {
  // Resources point into this copy, so it is held on the heap by the registry and the caller's
  // document may go away.
  const Json& stored = *registry_.documents.emplace_back(std::make_unique<Json>(document));
  auto& resource = registry_.resources[uri];
  if (!resource) resource = std::make_unique<Resource>(Resource{.uri = uri, .raw = &stored, .dynamic_anchors = {}});
  return compile(stored, Scope{.bases = {{uri, ""}}});
}

// Opens a new base when the schema has an $id, resolved against the current base and stripped of
// its fragment. A URI already registered keeps its first resource.
Expected<Scope> Compiler::enter_resource(const Json& schema, const Scope& scope) {
  const auto id = schema.find("$id");
  if (id == schema.end()) return scope;
  if (!id->is_string()) return compile_error("$id must be a string");
  const auto resolved = resolve_uri(scope.base(), id->get_ref<const std::string&>());
  if (!resolved) return compile_error(resolved.error());
  auto uri = split_fragment(*resolved).first;
  auto& resource = registry_.resources[uri];
  if (!resource) resource = std::make_unique<Resource>(Resource{.uri = uri, .raw = &schema, .dynamic_anchors = {}});
  Scope next = scope;
  next.bases.emplace_back(std::move(uri), "");
  return next;
}

Expected<const Node*> Compiler::compile(const Json& schema, const Scope& outer) {
  // The registry owns the node through a pointer, so its address holds while further nodes are
  // added during the recursion.
  auto& node = *registry_.nodes.emplace_back(std::make_unique<Node>());
  if (schema.is_boolean()) node.boolean = schema.get<bool>();
  if (!schema.is_boolean() && !schema.is_object()) return compile_error("a schema must be an object or a boolean");

  Scope scope = outer;
  if (schema.is_object()) {
    auto entered = enter_resource(schema, outer);
    if (!entered) return std::unexpected(entered.error());
    scope = std::move(*entered);
  }
  // Throws when the base is not registered, so a caller must have registered the resource before
  // passing its scope.
  node.resource = registry_.resources.at(scope.base()).get();
  const std::string_view base = scope.base();
  node.location = std::string(base.starts_with(document_base) ? base.substr(document_base.size()) : base) + "#" +
                  scope.bases.back().second;
  // Indexed before the keywords are compiled. An address already taken keeps its first node.
  for (const auto& [uri, pointer] : scope.bases) registry_.index.try_emplace(uri + "#" + pointer, &node);
  if (node.boolean) return &node;

  // Unevaluated keywords come last: they read what all the others evaluated.
  Expected<void> done = add_core_keywords(*this, schema, scope, node);
  if (done) done = add_applicator_keywords(*this, schema, scope, node);
  if (done) done = add_validation_keywords(schema, node);
  if (done) done = add_unevaluated_keywords(*this, schema, scope, node);
  if (!done) return std::unexpected(done.error());
  return &node;
}

void Compiler::add_reference(std::string uri, std::function<void(const Node*)> on_resolved) {
  pending_.push_back({std::move(uri), std::move(on_resolved)});
}

// Anchors share the index with pointers, under "uri#name". A dynamic one is also noted on its
// resource, by name.
void Compiler::add_anchor(const Scope& scope, const std::string& name, const Node& node, bool dynamic) {
  registry_.index.try_emplace(scope.base() + "#" + name, &node);
  if (dynamic) registry_.resources.at(scope.base())->dynamic_anchors.try_emplace(name, &node);
}

Expected<void> Compiler::link() {
  // Resolving may compile further documents, which add references of their own.
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const auto target = resolve(pending_[i].uri);
    if (!target) return std::unexpected(target.error());
    pending_[i].on_resolved(*target);
  }
  pending_.clear();
  return {};
}

// An error means that compiling failed. An unknown target is a null node, not an error, and link
// passes it on to the callback.
Expected<const Node*> Compiler::resolve(const std::string& uri) {
  auto [base, fragment] = split_fragment(uri);
  if (!registry_.resources.contains(base) && loader_) {
    if (const auto document = loader_(base)) {
      if (auto compiled = compile_document(*document, base); !compiled) return compiled;
    }
  }
  const auto resource = registry_.resources.find(base);
  if (resource == registry_.resources.end()) return nullptr;
  if (const auto known = registry_.index.find(base + "#" + fragment); known != registry_.index.end()) {
    return known->second;
  }
  // Compiling here also indexes the pointer, so a second reference to it finds the same node.
  if (fragment.starts_with('/')) return compile_at_pointer(*resource->second, fragment);
  return nullptr;
}

// A pointer may name a subschema that no keyword we know leads to (inside an
// unknown keyword, say); it is compiled on first reference.
Expected<const Node*> Compiler::compile_at_pointer(const Resource& resource, const std::string& pointer) {
  const Json* at = resource.raw;
  for (const auto& token : pointer_tokens(pointer)) {
    if (at->is_object()) {
      const auto member = at->find(token);
      if (member == at->end()) return nullptr;
      at = &*member;
    } else if (at->is_array() && !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
               token.size() < 10 && std::stoul(token) < at->size()) {
      at = &(*at)[std::stoul(token)];
    } else {
      return nullptr;
    }
  }
  return compile(*at, Scope{.bases = {{resource.uri, pointer}}});
}

}  // namespace qel_exec_core::json_schema
