// The profile tools as a tool caller sees them, and what such a caller may
// write: only descriptive facts in a few members of `extra`. Addresses,
// ports, accounts, databases, paths and secret aliases are filled in by a
// person in the window.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace qel_exec_core::profile_mcp::model_gate {

// None of them names a program, a path to run or a secret alias; the three
// that steer behaviour take only the values of the value rule.
inline constexpr std::array<std::string_view, 8> writable_extra_keys = {
    "env_name",      "platform_version", "config_kind",        "bsp_version",
    "feature_notes", "server_os",        "server_access_kind", "dbms_kind",
};

// The longest value the gate lets through, in Unicode scalar values.
inline constexpr std::size_t max_value_chars = 4096;

// profile.get, profile.set and profile.commit, with their Russian descriptions.
std::vector<mcp_host::ToolDescriptor> tool_list();

mcp_host::ToolDescriptor tool_descriptor(std::string name, std::string description, nlohmann::json input_schema);

// Every top-level key but `extra`, then the keys of an object `extra` that
// are not writable; each group in ascending order.
std::vector<std::string> closed_keys(const nlohmann::json& arguments);

// The keys of an object `extra` whose values fail the value rule.
std::vector<std::string> invalid_value_keys(const nlohmann::json& arguments);

// The ClosedToModel list: the first ten keys, each cut to 64 characters,
// and "и ещё N" for the rest.
std::vector<std::string> shown_closed_keys(const std::vector<std::string>& keys);

// The InvalidArguments detail naming all failing keys.
std::string invalid_values_text(const std::vector<std::string>& keys);

// The compiled schema of a tool, built on first use; null for a name
// without one.
const tool_args::InputValidator* input_schemas(std::string_view tool);

}  // namespace qel_exec_core::profile_mcp::model_gate
