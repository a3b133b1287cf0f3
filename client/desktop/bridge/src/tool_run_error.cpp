/*
 * Puts a failed tool run into one line of words by handing the variant inside ToolRunError to a
 * visitor with one overload per kind of failure. Launch and mask errors bring the text of their
 * own layer's to_string, the others are worded here. A new alternative in the variant needs an
 * overload here, or std::visit does not compile.
 */
#include "qel_desktop/bridge/tool_run_error.hpp"

#include <fmt/format.h>

namespace qel_desktop::bridge {

namespace {

struct Text {
  std::string operator()(const ToolRunError::PreludeDeadline&) const { return "client-side prelude deadline expired"; }
  std::string operator()(const ToolRunError::Launch& e) const {
    return qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(e.error);
  }
  std::string operator()(const ToolRunError::MaskFailed& e) const {
    return "contour 2 mask failed: " + qel_exec_core::anonymizer::to_string(e.error);
  }
  std::string operator()(const ToolRunError::MaskImpossible& e) const {
    return fmt::format("contour 2 mask impossible: mcp '{}' declares no outputSchema for tool '{}'", e.mcp_id,
                       e.tool_name);
  }
  std::string operator()(const ToolRunError::ResultTooLarge& e) const {
    // An empty size means the line was given up before it was read whole, as call_failure reports
    // it, so there is no byte count to print.
    if (!e.bytes) return "tool result refused unread: its line was over the 64 MiB the host reads";
    return fmt::format("tool result of {} bytes refused unmasked: over the 16 MiB a result may have", *e.bytes);
  }
  std::string operator()(const ToolRunError::ToolFailed& e) const {
    // The newline goes in only when both parts have text, so a failure with one of them gets no
    // stray line break.
    const std::string_view between = e.text.empty() || e.structured.empty() ? "" : "\n";
    return fmt::format("tool `{}` of mcp `{}` failed: {}{}{}", e.tool_name, e.mcp_id, e.text, between, e.structured);
  }
  std::string operator()(const ToolRunError::Declined& e) const {
    return fmt::format("user declined tool `{}` of mcp `{}`", e.tool_name, e.mcp_id);
  }
  std::string operator()(const ToolRunError::UnknownTool&) const { return "tool not listed by its mcp"; }
};

}  // namespace

std::string to_string(const ToolRunError& error) { return std::visit(Text{}, error.value); }

}  // namespace qel_desktop::bridge
