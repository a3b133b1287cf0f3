/*
 * Applies compiled rules to a text and returns an entity for each match whose declared groups all
 * took part. The name is built by filling the rule's template, first from constants and then from
 * captured text.
 */
#include <qel_observability/log.hpp>

#include "qel_exec_core/ontology.hpp"

namespace qel_exec_core::ontology {

namespace {

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. Otherwise a value that contains its own
  // placeholder, such as "{a}" put in for "{a}", would be replaced without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string braced(std::string_view name) {
  std::string out = "{";
  out.append(name).append("}");
  return out;
}

// The canonical name of one match; none when a declared group took no part.
std::optional<std::string> canonical_name(const CompiledPattern& rule, const qel_base::regex::Captures& captures,
                                          std::string_view text) {
  std::string name = rule.template_text;
  for (const auto& [key, value] : rule.constants) replace_every(name, braced(key), value);
  for (std::size_t i = 0; i < rule.captures.size(); ++i) {
    // Group 0 is the whole match, so the first declared capture is group 1.
    const auto group = captures.get(i + 1);
    if (!group) return std::nullopt;
    replace_every(name, braced(rule.captures[i]), group->in(text));
  }
  return name;
}

}  // namespace

// Entities come out rule by rule and, within a rule, match by match, so they are not sorted by
// position across rules. Repeated names are kept.
std::vector<ExtractedEntity> extract_entities(const std::vector<CompiledPattern>& rules, std::string_view text) {
  std::vector<ExtractedEntity> entities;
  for (const CompiledPattern& rule : rules) {
    auto matches = rule.regex.captures_all(text);
    if (!matches) {
      // Links are a convenience: a rule the engine gives up on finds nothing here.
      qel_observability::warn("qel::ontology", "ontology: rule search gave up; its entities are skipped",
                              {{"rule", rule.id}, {"error", matches.error().message}});
      continue;
    }
    for (const qel_base::regex::Captures& captures : *matches) {
      auto name = canonical_name(rule, captures, text);
      if (name) entities.push_back({rule.entity_type, std::move(*name), captures.whole().start});
    }
  }
  return entities;
}

}  // namespace qel_exec_core::ontology
