// The check of a tool's arguments against its input schema before the tool
// is called: arguments that do not match never reach the server, and the
// caller gets a Russian refusal naming the wrong fields.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/json_schema.hpp"

namespace qel_exec_core::tool_args {

using Json = nlohmann::json;

// The compiled input schema of one tool, shared read-only.
using InputValidator = json_schema::Validator;

enum class ArgIssueKind { ExtraField, WrongType, MissingField, SchemaRule };

struct ArgIssue {
  ArgIssueKind kind = ArgIssueKind::SchemaRule;
  // Dotted path of the field concerned; empty for the arguments as a whole.
  std::string path;
  // WrongType: the allowed types in Russian; SchemaRule: the keyword.
  std::string detail;

  // Two issues are the same finding; `detail` counts only where it has one.
  bool same_as(const ArgIssue& other) const;
  friend bool operator==(const ArgIssue&, const ArgIssue&) = default;
};

struct ToolArgsRejection {
  std::string tool;
  std::vector<ArgIssue> issues;  // 1 to 100, distinct, in the validator's order
  friend bool operator==(const ToolArgsRejection&, const ToolArgsRejection&) = default;
};

// The Russian display text, passed on to users unchanged.
std::string to_string(const ToolArgsRejection& rejection);
// The paths of the first ten issues, cut short, for the log.
std::vector<std::string> rejection_fields(const ToolArgsRejection& rejection);

// The first 64 characters, control characters shown as "?".
std::string take_chars(std::string_view text);
std::string describe_location(std::string_view path);
std::string property_path(const std::vector<std::string>& segments, std::string_view name);

// None for a schema that checks nothing beyond "an object"; else the
// validator, or the compile error's text.
std::expected<std::optional<std::shared_ptr<const InputValidator>>, std::string> compile_schema(const Json& schema);

// Tool name → validator; a tool without an entry is not checked.
using ToolSchemas = std::unordered_map<std::string, std::shared_ptr<const InputValidator>>;

// Compiles one tool's schema into `schemas`; a schema that does not compile
// is logged and leaves the tool unchecked.
void add_tool_schema(ToolSchemas& schemas, std::string_view server_id, const std::string& tool, const Json& schema);

// `tools`: a server's tool descriptors, each with `name` and `input_schema`.
template <class Tools>
ToolSchemas compile_tool_schemas(std::string_view server_id, const Tools& tools) {
  ToolSchemas schemas;
  schemas.reserve(std::size(tools));
  for (const auto& tool : tools) add_tool_schema(schemas, server_id, tool.name, tool.input_schema);
  return schemas;
}

// None when the arguments pass. A top-level "_meta" member is the call's
// meta block, not an argument, and is left out of the check.
std::optional<ToolArgsRejection> check_arguments(const InputValidator& validator, std::string_view tool, const Json& args);

// The check with the refusal logged; a null validator lets everything pass.
std::expected<void, ToolArgsRejection> guard_with_validator(const InputValidator* validator, std::string_view server_id,
                                                            std::string_view tool, const Json& args);

// What guard_arguments needs of a server's adapter: its tool's validator,
// null when the tool is not checked.
template <class Adapter>
concept ValidatorSource = requires(Adapter& adapter, std::string tool) {
  { adapter.input_validator(tool) } -> std::same_as<boost::asio::awaitable<std::shared_ptr<const InputValidator>>>;
};

// The step before every adapter call; the adapter's tool is never called here.
template <ValidatorSource Adapter>
boost::asio::awaitable<std::expected<void, ToolArgsRejection>> guard_arguments(Adapter& adapter, std::string server_id,
                                                                               std::string tool, Json args) {
  const auto validator = co_await adapter.input_validator(tool);
  co_return guard_with_validator(validator.get(), server_id, tool, args);
}

}  // namespace qel_exec_core::tool_args
