// Turns schema documents into nodes of a Registry and links the references
// between them once every document they need is compiled.
#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_schema/node.hpp"

namespace qel_exec_core::json_schema {

// The base URI of a document that names none; it never shows in locations.
inline constexpr std::string_view document_base = "qel-schema://document/root";

template <class T>
using Expected = std::expected<T, CompileError>;

inline std::unexpected<CompileError> compile_error(std::string message) {
  return std::unexpected(CompileError{std::move(message)});
}

// Where a subschema sits: its JSON pointer from the root of every enclosing
// resource, innermost last, so that a pointer through an embedded resource
// still finds it.
struct Scope {
  std::vector<std::pair<std::string, std::string>> bases;  // (resource URI, pointer)

  const std::string& base() const { return bases.back().first; }
  Scope child(std::initializer_list<std::string_view> segments) const;
};

class Compiler {
 public:
  Compiler(Registry& registry, const DocumentLoader& loader) : registry_(registry), loader_(loader) {}

  // Compiles a whole document retrieved from `uri`.
  Expected<const Node*> compile_document(const Json& document, const std::string& uri);
  // `schema` must live in one of the registry's documents.
  Expected<const Node*> compile(const Json& schema, const Scope& scope);
  Expected<const Node*> subschema(const Json& schema, const Scope& parent, std::initializer_list<std::string_view> segments) {
    return compile(schema, parent.child(segments));
  }

  // Asks for the node at an absolute URI; `on_resolved` gets it (null when it
  // cannot be found) once link() runs.
  void add_reference(std::string uri, std::function<void(const Node*)> on_resolved);
  void add_anchor(const Scope& scope, const std::string& name, const Node& node, bool dynamic);
  Expected<void> link();

 private:
  Expected<const Node*> resolve(const std::string& uri);
  Expected<const Node*> compile_at_pointer(const Resource& resource, const std::string& pointer);
  Expected<Scope> enter_resource(const Json& schema, const Scope& scope);

  struct Pending {
    std::string uri;
    std::function<void(const Node*)> on_resolved;
  };
  Registry& registry_;
  const DocumentLoader& loader_;
  std::vector<Pending> pending_;
};

// The vocabularies, each adding its keywords of `schema` to `node`.
Expected<void> add_core_keywords(Compiler& compiler, const Json& schema, const Scope& scope, Node& node);
Expected<void> add_applicator_keywords(Compiler& compiler, const Json& schema, const Scope& scope, Node& node);
Expected<void> add_validation_keywords(const Json& schema, Node& node);
Expected<void> add_unevaluated_keywords(Compiler& compiler, const Json& schema, const Scope& scope, Node& node);

inline std::string keyword_location(const Node& node, std::string_view keyword) {
  return node.location + "/" + std::string(keyword);
}

}  // namespace qel_exec_core::json_schema
