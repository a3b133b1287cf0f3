// The built-in catalogue of the local MCP servers the programs can start,
// and the lookup of their programs beside the running program.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_core::local_catalog {

struct LocalMcpCatalogEntry {
  std::string id;                 // lower case with hyphens, unique
  std::filesystem::path program;  // the platform's Python ("python3" on Linux), or a native program's base name
  std::vector<std::string> args;  // "-m" and the module for the Python servers
  std::chrono::nanoseconds call_timeout{};
  nlohmann::json default_config;  // holds `mcp_id` (= id) and `version`
};

// The seven rows, in their fixed order, owned by the caller.
std::vector<LocalMcpCatalogEntry> local_mcp_catalog();

// The event log of the infobase in the 1C server's registry under
// `cluster_data` (reg_1541/<infobase>/1Cv8Log) when exactly one infobase
// there has one; none otherwise, which auto-detection then settles.
std::optional<std::filesystem::path> registry_event_log(const std::filesystem::path& cluster_data);

// The first row with this id.
std::optional<LocalMcpCatalogEntry> find_catalog_entry(std::string_view id);

// The file name of a program: the name with the suffix, unless it ends with
// ".exe" already (in any letter case).
std::filesystem::path program_file_name(const std::filesystem::path& name, std::string_view suffix);

// Sets the folder of the executor's --program-dir once per process, made
// absolute at once; later calls are ignored.
void set_configured_program_dir(std::filesystem::path folder);

// The folder of the running program's file, then the configured program
// folder, each left out when unknown.
std::vector<std::filesystem::path> program_base_folders();

// The lookup over given base folders: each folder, its "bin" and its
// "python", in order and without repeats. A name with a separator or an
// absolute name comes back untouched, and so does a name found nowhere.
std::filesystem::path resolve_program_among(const std::filesystem::path& name,
                                            std::span<const std::filesystem::path> base_folders,
                                            std::string_view suffix);

// The path to start for a program name of the catalogue: found beside the
// running program, in the configured folder, or else in an absolute folder
// of PATH (never a relative one, never the current directory). A name found
// nowhere comes back unchanged, so that its start fails; never fails itself.
std::filesystem::path resolve_program(const std::filesystem::path& name);

}  // namespace qel_exec_core::local_catalog
