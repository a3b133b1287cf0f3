#include "qel_exec_core/local_catalog.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "qel_platform/known_folders.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_core::local_catalog {

namespace {

using Json = nlohmann::json;
using std::chrono::seconds;

LocalMcpCatalogEntry python_server(std::string id, std::string module, seconds timeout, Json config) {
  return {std::move(id), std::string(qel_platform::process::python_program()), {"-m", std::move(module)}, timeout,
          std::move(config)};
}

LocalMcpCatalogEntry native_server(std::string id, seconds timeout, Json config) {
  std::string program = "qel-mcp-" + id;
  return {std::move(id), std::move(program), {}, timeout, std::move(config)};
}

// Set from the executor's command line; read by every lookup after that.
struct ConfiguredFolder {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
};

ConfiguredFolder& configured_folder() {
  static ConfiguredFolder state;
  return state;
}

bool ends_with_exe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::ranges::transform(tail, tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".exe";
}

bool is_program_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::vector<std::filesystem::path> candidate_folders(std::span<const std::filesystem::path> base_folders) {
  std::vector<std::filesystem::path> out;
  const auto add = [&out](std::filesystem::path folder) {
    if (std::ranges::find(out, folder) == out.end()) out.push_back(std::move(folder));
  };
  for (const auto& base : base_folders) {
    add(base);
    add(base / "bin");
    add(base / "python");
  }
  return out;
}

Json eventlog_config() {
  Json config{{"mcp_id", "1c-eventlog"}, {"version", "0.1.0"}};
#ifdef _WIN32
  config["eventlog_path"] = "C:/Program Files/1cv8/srvinfo/srv/InfoBase/1Cv8Log";
#else
  if (auto path = registry_event_log(qel_platform::example_cluster_data())) config["eventlog_path"] = path->string();
#endif
  return config;
}

}  // namespace

std::optional<std::filesystem::path> registry_event_log(const std::filesystem::path& cluster_data) {
  std::error_code ec;
  std::optional<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(cluster_data / "reg_1541", ec)) {
    std::error_code dir_ec;
    const auto log = entry.path() / "1Cv8Log";
    if (!std::filesystem::is_directory(log, dir_ec)) continue;
    if (found) return std::nullopt;
    found = log;
  }
  return found;
}

std::vector<LocalMcpCatalogEntry> local_mcp_catalog() {
  std::vector<LocalMcpCatalogEntry> rows;
  rows.reserve(7);
  rows.push_back(python_server("1c-rac", "qel_mcp_1c_rac", seconds{30},
                               {{"mcp_id", "1c-rac"},
                                {"version", "0.0.0"},
                                {"rac_path", "rac.exe"},
                                {"cluster_host", "localhost"},
                                {"cluster_port", 1545}}));
  rows.push_back(native_server("1c-eventlog", seconds{30}, eventlog_config()));
  rows.push_back(native_server("1c-techlog", seconds{30},
                               {{"mcp_id", "1c-techlog"},
                                {"version", "0.1.0"},
                                {"techlog_dir", "/var/1c/techlog"},
                                {"index_db_path", "/var/cache/qel/techlog.duckdb"}}));
  rows.push_back(python_server("1c-db-pg", "qel_mcp_1c_db_pg", seconds{30},
                               {{"mcp_id", "1c-db-pg"},
                                {"version", "0.1.0"},
                                {"host", "localhost"},
                                {"port", 5432},
                                {"database", "v8db"},
                                {"user", "qel_readonly"},
                                {"application_name", "qel-mcp-1c-db-pg"}}));
  rows.push_back(python_server("1c-db-mssql", "qel_mcp_1c_db_mssql", seconds{30},
                               {{"mcp_id", "1c-db-mssql"},
                                {"version", "0.1.0"},
                                {"host", "localhost"},
                                {"port", 1433},
                                {"database", "v8db"},
                                {"auth_mode", "sql"},
                                {"user", "qel_monitor"},
                                {"trust_server_certificate", false}}));
  rows.push_back(python_server("1d-er", "qel_mcp_1c_os", seconds{60},
                               {{"mcp_id", "1d-er"},
                                {"version", "0.2.0"},
                                {"server_os", "linux"},
                                {"ssh_host", "localhost"},
                                {"ssh_port", 22},
                                {"ssh_user", "qel_monitor"},
                                {"ssh_key_keychain_alias", "qel/1d-er/default"},
                                {"ssh_known_hosts_path", "~/.config/qel/known_hosts/1d-er"}}));
  rows.push_back(
      python_server("1c-metadata", "qel_mcp_1c_metadata", seconds{30},
                    {{"mcp_id", "1c-metadata"}, {"version", "0.1.0"}, {"dump_root", "/var/1c/metadata-dump"}}));
  return rows;
}

std::optional<LocalMcpCatalogEntry> find_catalog_entry(std::string_view id) {
  auto rows = local_mcp_catalog();
  const auto it = std::ranges::find(rows, id, &LocalMcpCatalogEntry::id);
  if (it == rows.end()) return std::nullopt;
  return std::move(*it);
}

std::filesystem::path program_file_name(const std::filesystem::path& name, std::string_view suffix) {
  std::string text = name.string();
  if (!ends_with_exe(text)) text += suffix;
  return text;
}

void set_configured_program_dir(std::filesystem::path folder) {
  // Fixed at the start, so that a later change of the current directory
  // never moves where programs are looked for.
  std::error_code ec;
  if (auto absolute = std::filesystem::absolute(folder, ec); !ec) folder = std::move(absolute);
  auto& state = configured_folder();
  std::lock_guard lock(state.mutex);
  if (!state.folder) state.folder = std::move(folder);
}

std::vector<std::filesystem::path> program_base_folders() {
  std::vector<std::filesystem::path> out;
  if (const auto self = qel_platform::process::current_executable(); self && self->has_parent_path()) {
    out.push_back(self->parent_path());
  }
  auto& state = configured_folder();
  std::lock_guard lock(state.mutex);
  if (state.folder) out.push_back(*state.folder);
  return out;
}

std::filesystem::path resolve_program_among(const std::filesystem::path& name,
                                            std::span<const std::filesystem::path> base_folders,
                                            std::string_view suffix) {
  const std::string text = name.string();
  if (text.find_first_of("/\\") != std::string::npos || name.is_absolute()) return name;
  const auto file_name = program_file_name(name, suffix);
  for (const auto& folder : candidate_folders(base_folders)) {
    auto candidate = folder / file_name;
    if (is_program_file(candidate)) return candidate;
  }
  return name;
}

std::filesystem::path resolve_program(const std::filesystem::path& name) {
  const auto folders = program_base_folders();
  const auto suffix = qel_platform::process::executable_suffix();
  auto found = resolve_program_among(name, folders, suffix);
  if (found != name || name.has_parent_path()) return found;
  // Then the absolute folders of PATH: the path to start is always a full
  // one, never a bare name left to whatever comes first.
  const auto file_name = program_file_name(name, suffix).string();
  if (auto on_path = qel_platform::process::find_on_search_path(file_name, qel_platform::process::process_search_path())) {
    return *std::move(on_path);
  }
  return name;
}

}  // namespace qel_exec_core::local_catalog
