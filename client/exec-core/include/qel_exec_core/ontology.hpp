// The ontology rules: which named things of a 1C installation are recognised
// in free text, and the canonical entity name each occurrence becomes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <qel_base/regex.hpp>

#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

namespace qel_exec_core::ontology {

// One extraction rule, ready to run.
struct CompiledPattern {
  std::string id;
  // Placeholder names of capture groups 1 to n, a final "_ru" removed.
  std::vector<std::string> captures;
  // In ascending byte order of key.
  std::vector<std::pair<std::string, std::string>> constants;
  std::string entity_type;
  std::string template_text;  // the canonical name template of the entity type
  qel_base::regex::Regex regex;
};

struct ExtractedEntity {
  std::string entity_type;
  std::string canonical_name;
  std::size_t offset = 0;  // byte offset of the match in the searched text
  friend bool operator==(const ExtractedEntity&, const ExtractedEntity&) = default;
};

namespace error {
struct Yaml {
  std::string message;
  friend bool operator==(const Yaml&, const Yaml&) = default;
};
struct Pattern {
  std::string rule;
  std::string source;
  friend bool operator==(const Pattern&, const Pattern&) = default;
};
struct UnknownEntityType {
  std::string rule;
  std::string entity_type;
  friend bool operator==(const UnknownEntityType&, const UnknownEntityType&) = default;
};
struct CaptureCount {
  std::string rule;
  std::size_t in_pattern = 0;  // capture groups of the pattern, the whole match not counted
  std::size_t declared = 0;    // names in `captures`
  friend bool operator==(const CaptureCount&, const CaptureCount&) = default;
};
struct UnknownPlaceholder {
  std::string rule;
  std::string placeholder;
  friend bool operator==(const UnknownPlaceholder&, const UnknownPlaceholder&) = default;
};
struct DuplicatePlaceholder {
  std::string rule;
  std::string placeholder;
  friend bool operator==(const DuplicatePlaceholder&, const DuplicatePlaceholder&) = default;
};
}  // namespace error

using OntologyError = std::variant<error::Yaml, error::Pattern, error::UnknownEntityType, error::CaptureCount,
                                   error::UnknownPlaceholder, error::DuplicatePlaceholder>;

// The variant's name and its fields, such as
// CaptureCount { rule: "r", in_pattern: 1, declared: 2 }.
std::string debug_text(const OntologyError& error);

// Reads one YAML document of rules and compiles its extraction rules in
// order; the first rule that fails is the error.
std::expected<std::vector<CompiledPattern>, OntologyError> parse_rules(std::string_view text);

// Compiles the rules built into the program and logs how many there are;
// the program stops when they do not compile, which is a fault of the build.
std::vector<CompiledPattern> load_builtin();

// Every occurrence found by every rule: rule by rule, each in text order.
std::vector<ExtractedEntity> extract_entities(const std::vector<CompiledPattern>& rules, std::string_view text);

// "{name}" in a template; group 1 is the name.
extern const anonymizer::regex_pack::BuiltinRegex PLACEHOLDER;

// The built-in rules, compiled on first use and shared by every thread.
class BuiltinOntology {
 public:
  const std::vector<CompiledPattern>& get() const;
  operator const std::vector<CompiledPattern>&() const { return get(); }
};

extern const BuiltinOntology BUILTIN_ONTOLOGY;

// The rule files built into the library (name, content).
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_rule_files();

}  // namespace qel_exec_core::ontology
