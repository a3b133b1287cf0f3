// Reads the keywords of one schema and compiles the subschemas they hold.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json_schema/compiler.hpp"

namespace qel_exec_core::json_schema {

using Nodes = std::vector<const Node*>;

// Shared front end for adding keywords: look up a value, compile its subschemas under a scope that
// matches their place, then add a Keyword holding the nodes. It keeps only references, so the
// compiler, schema, scope and node must outlive it.
class Reader {
 public:
  Reader(Compiler& compiler, const Json& schema, const Scope& scope, Node& node)
      : compiler_(compiler), schema_(schema), scope_(scope), node_(node) {}

  const Json* find(std::string_view keyword) const {
    const auto it = schema_.find(keyword);
    return it == schema_.end() ? nullptr : &*it;
  }

  // A null node means the keyword is absent, which is not an error; callers have to check for the
  // error first and for null second.
  Expected<const Node*> single(std::string_view keyword) const {
    const Json* value = find(keyword);
    if (value == nullptr) return nullptr;
    return compiler_.subschema(*value, scope_, {keyword});
  }

  // An absent keyword gives an empty list, while an empty array is an error, so an empty result
  // can only mean absence.
  Expected<Nodes> list(std::string_view keyword) const {
    const Json* value = find(keyword);
    if (value == nullptr) return Nodes{};
    if (!value->is_array() || value->empty()) {
      return compile_error(std::string(keyword) + " must be a non-empty array of schemas");
    }
    Nodes nodes;
    for (std::size_t i = 0; i < value->size(); ++i) {
      // The index becomes the last pointer segment: the second schema under a keyword k sits at
      // k/1.
      auto node = compiler_.subschema((*value)[i], scope_, {keyword, std::to_string(i)});
      if (!node) return std::unexpected(node.error());
      nodes.push_back(*node);
    }
    return nodes;
  }

  Expected<std::map<std::string, const Node*>> map(std::string_view keyword) const {
    std::map<std::string, const Node*> nodes;
    const Json* value = find(keyword);
    if (value == nullptr) return nodes;
    if (!value->is_object()) return compile_error(std::string(keyword) + " must be an object of schemas");
    for (auto it = value->begin(); it != value->end(); ++it) {
      auto node = compiler_.subschema(it.value(), scope_, {keyword, it.key()});
      if (!node) return std::unexpected(node.error());
      nodes.emplace(it.key(), *node);
    }
    return nodes;
  }

  std::string location(std::string_view keyword) const { return keyword_location(node_, keyword); }
  void add(std::unique_ptr<Keyword> keyword) const { node_.keywords.push_back(std::move(keyword)); }

 private:
  Compiler& compiler_;
  const Json& schema_;
  const Scope& scope_;
  Node& node_;
};

}  // namespace qel_exec_core::json_schema
