// The ten tool documents of `1d-evid`, read once per process, and the tables
// derived from them: what each destructive tool asks the user, and the
// compiled argument checkers.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_args.hpp"
#include "qel_exec_core/tool_invoke.hpp"

namespace qel_exec_wiki::wiki_mcp {

inline constexpr std::string_view kServerId = "1d-evid";
inline constexpr std::array<std::string_view, 10> kToolNames{
    "wiki.search",         "wiki.read",          "wiki.write", "wiki.lint",
    "wiki.list_proposals", "wiki.apply_proposal", "wiki.reject_proposal", "wiki.undo",
    "wiki.submit_contribution", "wiki.deep_anonymize_preview"};

// True when `pointer` (into the tool's arguments) is one of its texts,
// where values restored from pseudonyms may stand.
bool is_text(std::string_view tool, std::string_view pointer);

// In the order of kToolNames.
const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tool_list();
const qel_exec_core::tool_invoke::DestructiveMap& destructive_map();
// What a call is checked against before it reaches the server, its values
// restored: the input schemas without the length, pattern and format of
// the texts, which judged on a restored value would tell how long it is
// and what it holds.
const qel_exec_core::tool_args::ToolSchemas& input_validators();
// Those rules alone, which the server checks the arguments against as the
// service wrote them; a tool whose texts have none has no entry.
const qel_exec_core::tool_args::ToolSchemas& text_rule_validators();
// A copy of the tool's "outputSchema"; none for an unknown name.
std::optional<nlohmann::json> output_schema_of(std::string_view tool);

}  // namespace qel_exec_wiki::wiki_mcp
