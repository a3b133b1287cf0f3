// The key, kind and key rule of a run, from its first call, its code stacks
// and its SDBL texts, by the key rules of the rule set in their order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "grouping/operations_run.hpp"
#include "grouping/rules.hpp"

namespace qel_techlog_server::grouping::operations::keys {

// "<module path> : <line> : <code>", the path optionally behind an
// extension name and a blank.
struct CodeLine {
  std::optional<std::string_view> extension;
  std::string_view module_path;  // empty for code run by Выполнить
};

// "<action> : <target>".
struct PlatformAction {
  std::string_view action;
  std::string_view target;
};

using SplitLine = std::variant<std::monostate, CodeLine, PlatformAction>;

// The line with its leading tabs already skipped.
SplitLine split_code_line(std::string_view line);

// The first table after FROM in the texts, without its number and skipping
// service tables; the rule set's stand-in when there is none.
std::string_view first_from_table(std::span<const std::string_view> sdbl_texts, const TableRules& tables);

struct RunKey {
  std::string key;
  std::optional<std::string> extension;
  OperationKind kind = OperationKind::other;
  OperationRule rule = OperationRule::call;
};

RunKey run_key(const run::RunContext& run);

}  // namespace qel_techlog_server::grouping::operations::keys
