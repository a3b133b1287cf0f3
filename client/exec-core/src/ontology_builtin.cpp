/*
 * Supplies the rules built into the program, compiled once and shared by all callers. The embedded
 * text is found by file name and goes through parse_rules; a missing or inconsistent file goes to
 * stop with a message, as there is no error result for callers to handle.
 */
#include <algorithm>

#include <qel_observability/log.hpp>

#include "qel_exec_core/ontology.hpp"

namespace qel_exec_core::ontology {

namespace {

constexpr std::string_view kRulesFile = "ontology-rules.yaml";
constexpr std::string_view kInconsistent = "shared/schemas/ontology-rules.yaml must be consistent";

std::string_view builtin_rules_text() {
  const auto& files = embedded_rule_files();
  const auto file = std::ranges::find(files, kRulesFile, &std::pair<std::string_view, std::string_view>::first);
  if (file == files.end()) anonymizer::regex_pack::stop(std::string(kInconsistent) + ": not built into the program");
  return file->second;
}

}  // namespace

std::vector<CompiledPattern> load_builtin() {
  auto rules = parse_rules(builtin_rules_text());
  if (!rules) anonymizer::regex_pack::stop(std::string(kInconsistent) + ": " + debug_text(rules.error()));
  qel_observability::info("qel::ontology", "ontology rules loaded", {{"rules", rules->size()}});
  return std::move(*rules);
}

// The local static is filled on the first call, and C++ makes concurrent first callers wait for
// it.
const std::vector<CompiledPattern>& BuiltinOntology::get() const {
  static const std::vector<CompiledPattern> rules = load_builtin();
  return rules;
}

constinit const BuiltinOntology BUILTIN_ONTOLOGY;

}  // namespace qel_exec_core::ontology
