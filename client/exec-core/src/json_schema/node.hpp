// The compiled form: one Node per subschema, each holding its keywords, and
// the registry that owns every node and resolves references between them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qel_exec_core/json_schema.hpp"

namespace qel_exec_core::json_schema {

// What the keywords of one schema evaluated of the instance's own members
// and items; `unevaluatedProperties` and `unevaluatedItems` read it.
struct Evaluated {
  std::set<std::string> properties;
  bool all_properties = false;
  std::set<std::size_t> items;
  bool all_items = false;

  void merge(const Evaluated& other);
  bool has_property(const std::string& name) const { return all_properties || properties.contains(name); }
  bool has_item(std::size_t index) const { return all_items || items.contains(index); }
};

struct Resource;

struct EvalContext {
  // Null while only validity matters (inside `not`, `anyOf`, …).
  std::vector<ValidationError>* errors = nullptr;
  std::vector<PathSegment> path;
  // Resources entered so far, outermost first; `$dynamicRef` searches it.
  std::vector<const Resource*> dynamic_scope;
  std::size_t depth = 0;

  void report(std::string keyword, const std::string& location, std::vector<std::string> allowed_types = {},
              std::vector<std::string> properties = {}) const;
};

class Keyword {
 public:
  virtual ~Keyword() = default;
  // True when the instance passes; records what it evaluated in `evaluated`.
  virtual bool evaluate(const Json& instance, EvalContext& ctx, Evaluated& evaluated) const = 0;
};

struct Node {
  std::optional<bool> boolean;  // set for the schemas `true` and `false`
  std::vector<std::unique_ptr<Keyword>> keywords;
  const Resource* resource = nullptr;
  std::string location;  // absolute URI with a JSON-pointer fragment
};

struct Resource {
  std::string uri;
  const Json* raw = nullptr;
  std::map<std::string, const Node*> dynamic_anchors;
};

// Evaluates `node` against `instance`; on success merges its annotations
// into `evaluated`.
bool evaluate(const Node& node, const Json& instance, EvalContext& ctx, Evaluated& evaluated);
// Evaluates `node` against a member or item of the current instance.
bool evaluate_child(const Node& node, const Json& child, PathSegment segment, EvalContext& ctx);
// Evaluates without reporting errors.
bool passes(const Node& node, const Json& instance, EvalContext& ctx, Evaluated& evaluated);

class Registry {
 public:
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Json>> documents;
  std::unordered_map<std::string, std::unique_ptr<Resource>> resources;
  // "uri#/pointer" and "uri#anchor" → node.
  std::unordered_map<std::string, const Node*> index;
  const Node* root = nullptr;
};

}  // namespace qel_exec_core::json_schema
