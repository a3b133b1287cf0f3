// The operation rule set built into the program: which calls belong to an
// infobase, which are service calls, which open and close a hold, and how an
// operation gets its key and kind.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_techlog_server::grouping {

// The order is also the order in which kinds sort.
enum class OperationKind : std::uint8_t { form_open, posting, report, background, other };

std::string_view operation_kind_name(OperationKind kind);
std::optional<OperationKind> operation_kind_from_name(std::string_view name);

struct InfobaseRules {
  std::string process;
  std::vector<std::string> service_marks;
};

struct CallRules {
  std::vector<std::string> service_applications;
  std::vector<std::string> config_interfaces;
  std::vector<std::string> session_interfaces;
};

struct HoldRules {
  std::vector<std::string> open;
  std::vector<std::string> close;
};

struct PrefixRule {
  std::string prefix;
  OperationKind kind = OperationKind::other;
};

struct ObjectWriteRule {
  std::string prefix;
  OperationKind kind = OperationKind::other;
  std::string wrapper_func;
  std::string module;
  std::vector<std::string> object_kinds;
};

struct EntryKindRule {
  OperationKind kind = OperationKind::other;
  std::optional<std::string> action;
  std::optional<std::string> target_prefix;
};

struct EntryPointRule {
  std::string exec_code;
  std::vector<EntryKindRule> kinds;  // the first match wins
  OperationKind default_kind = OperationKind::other;
};

struct TableRules {
  std::vector<std::string> service;
  std::string unknown;
};

struct ReadRule {
  std::string prefix;
  OperationKind kind = OperationKind::other;
  std::vector<std::string> calls;
};

struct KeyRules {
  PrefixRule background_job;
  ObjectWriteRule object_write;
  EntryPointRule entry_point;
  TableRules tables;
  PrefixRule query;
  ReadRule read;
  PrefixRule call;
};

struct Rules {
  std::uint32_t version = 0;
  InfobaseRules infobase;
  CallRules calls;
  HoldRules holds;
  KeyRules keys;
};

namespace rules_error {
struct Yaml {
  std::string message;  // with the line and column of the offending node
};
struct Version {};
struct EntryKindWithoutCondition {
  OperationKind kind;
};
}  // namespace rules_error

using RulesError = std::variant<rules_error::Yaml, rules_error::Version, rules_error::EntryKindWithoutCondition>;

// The variant's name and what it carries.
std::string rules_error_text(const RulesError& error);

// Builds a rule set from YAML text with every consistency check.
std::expected<Rules, RulesError> load_rules(std::string_view yaml_text);

// The embedded rule set, built on first use under a once-guard; a broken set
// ends the process, since it is a defect of the built program.
const Rules& rules();

// Decimal digits of the version.
std::string rules_version(const Rules& rules);

}  // namespace qel_techlog_server::grouping
