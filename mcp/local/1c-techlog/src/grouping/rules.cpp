/*
 * The embedded rule text is looked up by name, built through load_rules on the first call of
 * rules(), and kept for the life of the process. A refused text is reported on stderr and ends the
 * program, so callers of rules() have no error to handle. The kind names serve both the reading of
 * rules and the error texts.
 */
#include "grouping/rules.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "embedded.hpp"

namespace qel_techlog_server::grouping {
namespace {

// Indexed by the enum's value, so the names must stay in the order of OperationKind.
constexpr std::array<std::string_view, 5> kind_names = {"form_open", "posting", "report", "background", "other"};
constexpr std::string_view embedded_rules_name = "operation-rules.yaml";

// Merges the lambdas into one visitor; an alternative of the variant that no lambda accepts fails
// to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string_view embedded_rules_text() {
  for (const auto& [name, text] : embedded_rules()) {
    if (name == embedded_rules_name) return text;
  }
  return {};
}

Rules build_or_stop() {
  auto built = load_rules(embedded_rules_text());
  if (!built) {
    const auto text = "rules/operation-rules.yaml must be consistent: " + rules_error_text(built.error()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::abort();
  }
  return std::move(*built);
}

}  // namespace

std::string_view operation_kind_name(OperationKind kind) { return kind_names.at(static_cast<std::size_t>(kind)); }

std::optional<OperationKind> operation_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i] == name) return static_cast<OperationKind>(i);
  }
  return std::nullopt;
}

std::string rules_error_text(const RulesError& error) {
  return std::visit(
      Overloaded{[](const rules_error::Yaml& e) { return "Yaml(" + e.message + ")"; },
                 [](const rules_error::Version&) { return std::string("Version"); },
                 [](const rules_error::EntryKindWithoutCondition& e) {
                   return "EntryKindWithoutCondition(" + std::string(operation_kind_name(e.kind)) + ")";
                 }},
      error);
}

const Rules& rules() {
  static const Rules built = build_or_stop();
  return built;
}

std::string rules_version(const Rules& rules) { return std::to_string(rules.version); }

}  // namespace qel_techlog_server::grouping
