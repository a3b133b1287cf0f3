// The in-process MCP servers of the set-up step: registered in the shell's
// server registry before the window's commands, so that the assistant's
// first tool call already finds them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "qel_desktop/state.hpp"

namespace qel_desktop {

// `qel-metrics` over the commands' store as each call finds it; a store that
// does not open leaves the server out, with one warning naming `failure`.
void register_metrics_mcp(const ShellState& shell, const std::filesystem::path& metrics_path, const std::optional<std::string>& failure);

// `qel-reports` over the commands' store, or none.
void register_reports_mcp(const ShellState& shell);

}  // namespace qel_desktop
