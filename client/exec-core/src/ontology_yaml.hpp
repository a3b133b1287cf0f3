// The rules file as YAML gives it, before any rule is compiled.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_core::ontology {

struct EntityTypeDef {
  std::string name;
  std::string canonical_name_template;
};

struct PatternDef {
  std::string id;
  std::string pattern;
  std::vector<std::string> captures;
  std::string produces;
  std::map<std::string, std::string> constants;
};

struct RulesFile {
  std::vector<EntityTypeDef> entity_types;
  std::vector<PatternDef> extraction_patterns;
};

// Exactly one document; a key given twice anywhere, a missing required key
// or a value of the wrong kind fails with the reader's message. Keys that
// are not read are ignored.
std::expected<RulesFile, std::string> read_rules_file(std::string_view text);

}  // namespace qel_exec_core::ontology
