/*
 * Checks the arguments of a tool call against the tool's compiled input schema and turns validator
 * errors into a short list of issues. Schemas are compiled into a map in advance; at call time the
 * guard receives a validator, or null when there is nothing to check against. Raw errors are
 * sorted by keyword into extra field, missing field, wrong type or another schema rule, then
 * stripped of repeats. The guard logs a refusal and returns it as the error.
 */
#include "qel_exec_core/tool_args.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qel_observability/log.hpp"

namespace qel_exec_core::tool_args {

namespace {

// Bounds the refusal and also the search for repeats, which compares each new issue with those
// already kept.
constexpr std::size_t max_issues = 100;

// In this order when several types are allowed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> type_names = {{
    {"array", "массив"},
    {"boolean", "логическое значение"},
    {"integer", "целое число"},
    {"null", "null"},
    {"number", "число"},
    {"object", "объект"},
    {"string", "строка"},
}};

// Array positions become decimal text, so the name of the fourth item in `items` gives "items",
// "3", "name", later joined as "items.3.name".
std::vector<std::string> path_segments(const json_schema::ValidationError& error) {
  std::vector<std::string> segments;
  for (const auto& segment : error.instance_path) {
    if (const auto* name = std::get_if<std::string>(&segment)) {
      segments.push_back(*name);
    } else {
      segments.push_back(fmt::format("{}", std::get<std::size_t>(segment)));
    }
  }
  return segments;
}

std::string allowed_types(const std::vector<std::string>& types) {
  std::vector<std::string_view> names;
  // Walks the table, not `types`, which fixes the order and drops names the table lacks:
  // {"string","null"} gives "null или строка".
  for (const auto& [type, name] : type_names) {
    if (std::ranges::find(types, type) != types.end()) names.push_back(name);
  }
  return fmt::format("{}", fmt::join(names, " или "));
}

// The keyword a SchemaRule issue names: the validator's own, except where
// several keywords make one rule.
std::string rule_name(const std::string& keyword) {
  if (keyword == "$dynamicRef") return "$ref";
  // With one shared name, failures of both limits at the same path are equal for same_as and are
  // reported once.
  if (keyword == "minContains" || keyword == "maxContains") return "contains";
  return keyword;
}

void append_issues(const json_schema::ValidationError& error, std::vector<ArgIssue>& out) {
  const auto segments = path_segments(error);
  if (error.keyword == "additionalProperties" || error.keyword == "unevaluatedProperties") {
    // One error can list several properties, and each becomes its own issue: path "extra" with "a"
    // and "b" gives "extra.a" and "extra.b".
    for (const auto& name : error.properties) out.push_back({ArgIssueKind::ExtraField, property_path(segments, name), ""});
  } else if (error.keyword == "required" || error.keyword == "dependentRequired") {
    // Only the first name is used, and "?" fills in when the error carries none, since `front` on
    // an empty list is undefined.
    const std::string name = error.properties.empty() ? "?" : error.properties.front();
    out.push_back({ArgIssueKind::MissingField, property_path(segments, name), ""});
  } else if (error.keyword == "type") {
    out.push_back({ArgIssueKind::WrongType, fmt::format("{}", fmt::join(segments, ".")), allowed_types(error.allowed_types)});
  } else {
    out.push_back({ArgIssueKind::SchemaRule, fmt::format("{}", fmt::join(segments, ".")), rule_name(error.keyword)});
  }
}

}  // namespace

// `detail` takes part only for the two kinds where it carries information: one path may break two
// different schema rules, and both should stay.
bool ArgIssue::same_as(const ArgIssue& other) const {
  if (kind != other.kind || path != other.path) return false;
  return (kind != ArgIssueKind::WrongType && kind != ArgIssueKind::SchemaRule) || detail == other.detail;
}

// There are three outcomes: an error text when the schema doesn't compile, nullopt when there is
// nothing to check, and otherwise a validator. The bare-object test is an exact comparison, so a
// schema with even one more keyword is compiled.
std::expected<std::optional<std::shared_ptr<const InputValidator>>, std::string> compile_schema(const Json& schema) {
  if (!schema.is_object() || schema.empty() || schema == Json{{"type", "object"}}) return std::nullopt;
  auto validator = InputValidator::compile(schema);
  if (!validator) return std::unexpected(validator.error().message);
  return std::make_shared<const InputValidator>(std::move(*validator));
}

void add_tool_schema(ToolSchemas& schemas, std::string_view server_id, const std::string& tool, const Json& schema) {
  auto compiled = compile_schema(schema);
  if (!compiled) {
    qel_observability::warn("qel::mcp", "tool inputSchema does not compile; its arguments are not checked",
                            {{"mcp_id", server_id}, {"tool", tool}, {"error", compiled.error()}});
    return;
  }
  // A later validator for the same tool replaces the earlier one. A schema that fails or needs no
  // check leaves an existing entry as it was.
  if (*compiled) schemas.insert_or_assign(tool, std::move(**compiled));
}

std::optional<ToolArgsRejection> check_arguments(const InputValidator& validator, std::string_view tool, const Json& args) {
  std::vector<json_schema::ValidationError> errors;
  // `_meta` is removed from a copy, so the caller's arguments keep it. Otherwise a schema with
  // additionalProperties false would refuse each call that carries it. A `_meta` deeper inside is
  // still validated.
  if (args.is_object() && args.contains("_meta")) {
    Json without_meta = args;
    without_meta.erase("_meta");
    errors = validator.validate(without_meta);
  } else {
    errors = validator.validate(args);
  }

  std::vector<ArgIssue> issues;
  std::vector<ArgIssue> found;
  for (const auto& error : errors) {
    found.clear();
    append_issues(error, found);
    for (auto& issue : found) {
      // This break leaves only the inner loop; the same test after that loop stops the remaining
      // errors. Issues keep the order in which the validator reported them.
      if (issues.size() == max_issues) break;
      const bool seen = std::ranges::any_of(issues, [&](const ArgIssue& taken) { return taken.same_as(issue); });
      if (!seen) issues.push_back(std::move(issue));
    }
    if (issues.size() == max_issues) break;
  }
  if (issues.empty()) return std::nullopt;
  return ToolArgsRejection{.tool = std::string(tool), .issues = std::move(issues)};
}

// Success means either that the arguments fit or that there was no validator. The adapter is not
// called from here, so the caller has to stop on an error. The log gets field paths, not argument
// values.
std::expected<void, ToolArgsRejection> guard_with_validator(const InputValidator* validator, std::string_view server_id,
                                                            std::string_view tool, const Json& args) {
  if (validator == nullptr) return {};
  auto rejection = check_arguments(*validator, tool, args);
  if (!rejection) return {};
  qel_observability::warn("qel::mcp", "tool arguments do not match inputSchema; adapter not called",
                          {{"mcp_id", server_id},
                           {"tool", tool},
                           {"fields", fmt::format("{}", fmt::join(rejection_fields(*rejection), ", "))}});
  return std::unexpected(std::move(*rejection));
}

}  // namespace qel_exec_core::tool_args
