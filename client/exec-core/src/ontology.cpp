/*
 * Turns the text of a rules file into compiled extraction rules, or into the first error found.
 * parse_rules has the YAML read into plain definitions, then compile_rule checks each pattern
 * against the entity type it produces and joins the two into one CompiledPattern. The checks make
 * sure that each placeholder of a name template has a source before a rule is used on text.
 * debug_text renders an error for messages.
 */
#include "qel_exec_core/ontology.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ontology_yaml.hpp"

namespace qel_exec_core::ontology {

// Matches a lower-case name in braces, as in "{kind}", with the bare name in group 1. "{Kind}" or
// "{}" does not match and stays plain text in the template.
constinit const anonymizer::regex_pack::BuiltinRegex PLACEHOLDER{R"re(\{([a-z][a-z0-9_]*)\})re",
                                                                 "PLACEHOLDER regex must compile"};

namespace {

using anonymizer::regex_pack::stop;

// A capture ending in "_ru" holds the Russian word as the name needs it and
// fills the placeholder named without the ending.
std::string placeholder_name(std::string capture) {
  // "name_ru" becomes "name", while a capture without the ending is kept as it is.
  if (capture.size() >= 3 && capture.ends_with("_ru")) capture.resize(capture.size() - 3);
  return capture;
}

// The placeholders of a template, left to right.
std::vector<std::string> placeholders_of(std::string_view name_template) {
  std::vector<std::string> names;
  auto matches = PLACEHOLDER.get().captures_all(name_template);
  // Templates are checked UTF-8 and the expression is too simple to hit a limit.
  if (!matches) stop("PLACEHOLDER regex must search a template: " + matches.error().message);
  for (const auto& captures : *matches) {
    const auto name = captures.get(1);
    if (!name) stop("PLACEHOLDER regex has group 1");
    names.emplace_back(name->in(name_template));
  }
  return names;
}

// The entity type is looked up first because the later placeholder check needs its template. Each
// failure carries the rule's id, so the message points to the rule at fault.
std::expected<CompiledPattern, OntologyError> compile_rule(const PatternDef& rule,
                                                           const std::vector<EntityTypeDef>& entity_types) {
  const auto type = std::ranges::find(entity_types, rule.produces, &EntityTypeDef::name);
  if (type == entity_types.end()) return std::unexpected(error::UnknownEntityType{rule.id, rule.produces});

  auto regex = qel_base::regex::Regex::compile(rule.pattern);
  if (!regex) return std::unexpected(error::Pattern{rule.id, regex.error().message});
  // Extraction pairs the name at index i with regex group i + 1, so the counts must agree: a
  // pattern with two groups and one declared capture is refused. Groups that are not meant as
  // captures have to be non-capturing.
  if (regex->capture_count() != rule.captures.size()) {
    return std::unexpected(error::CaptureCount{rule.id, regex->capture_count(), rule.captures.size()});
  }

  std::vector<std::string> captures;
  for (const std::string& capture : rule.captures) captures.push_back(placeholder_name(capture));
  // The comparison uses the shortened names, so a constant "kind" also clashes with a capture
  // declared as "kind_ru". Without this refusal two sources would compete for one placeholder.
  for (const auto& [key, value] : rule.constants) {
    if (std::ranges::find(captures, key) != captures.end()) {
      return std::unexpected(error::DuplicatePlaceholder{rule.id, key});
    }
  }
  // Only the template's needs are checked here; a capture or constant that the template does not
  // use is accepted.
  for (const std::string& name : placeholders_of(type->canonical_name_template)) {
    if (std::ranges::find(captures, name) == captures.end() && !rule.constants.contains(name)) {
      return std::unexpected(error::UnknownPlaceholder{rule.id, name});
    }
  }
  return CompiledPattern{rule.id,
                         std::move(captures),
                         {rule.constants.begin(), rule.constants.end()},
                         rule.produces,
                         type->canonical_name_template,
                         std::move(*regex)};
}

// A text as a Rust-style debug string: quoted, with quotes and backslashes escaped.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// One overload for each error alternative, as std::visit requires; a new alternative without one
// does not compile.
struct DebugText {
  std::string operator()(const error::Yaml& e) const { return fmt::format("Yaml({})", e.message); }
  std::string operator()(const error::Pattern& e) const {
    return fmt::format("Pattern {{ rule: {}, source: {} }}", quoted_text(e.rule), quoted_text(e.source));
  }
  std::string operator()(const error::UnknownEntityType& e) const {
    return fmt::format("UnknownEntityType {{ rule: {}, entity_type: {} }}", quoted_text(e.rule), quoted_text(e.entity_type));
  }
  std::string operator()(const error::CaptureCount& e) const {
    return fmt::format("CaptureCount {{ rule: {}, in_pattern: {}, declared: {} }}", quoted_text(e.rule), e.in_pattern,
                       e.declared);
  }
  std::string operator()(const error::UnknownPlaceholder& e) const {
    return fmt::format("UnknownPlaceholder {{ rule: {}, placeholder: {} }}", quoted_text(e.rule), quoted_text(e.placeholder));
  }
  std::string operator()(const error::DuplicatePlaceholder& e) const {
    return fmt::format("DuplicatePlaceholder {{ rule: {}, placeholder: {} }}", quoted_text(e.rule), quoted_text(e.placeholder));
  }
};

}  // namespace

std::string debug_text(const OntologyError& error) { return std::visit(DebugText{}, error); }

// All or nothing: the first rule that fails ends the reading, and the rules compiled before it are
// dropped. The result keeps the order of the file.
std::expected<std::vector<CompiledPattern>, OntologyError> parse_rules(std::string_view text) {
  auto file = read_rules_file(text);
  if (!file) return std::unexpected(error::Yaml{file.error()});
  std::vector<CompiledPattern> rules;
  for (const PatternDef& rule : file->extraction_patterns) {
    auto compiled = compile_rule(rule, file->entity_types);
    if (!compiled) return std::unexpected(compiled.error());
    rules.push_back(std::move(*compiled));
  }
  return rules;
}

}  // namespace qel_exec_core::ontology
