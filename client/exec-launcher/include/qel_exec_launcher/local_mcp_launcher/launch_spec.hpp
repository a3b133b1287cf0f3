// The launch description of one local server: its catalogue row, the
// settings it receives as `qel_config` (the row's defaults overlaid with the
// committed profile) and the secrets it receives as `qel_secrets` (read from
// the secret store through the profile's aliases).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_core/mcp_host/host.hpp"
#include "qel_exec_core/mcp_host/job.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_error.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

using Json = nlohmann::json;
using qel_exec_core::local_catalog::LocalMcpCatalogEntry;
using qel_keyring::SecretStore;

struct LaunchSpec {
  LocalMcpCatalogEntry entry;                            // id, program, arguments and call timeout of the server
  std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment
  Json config;                                           // sent as qel_config
  std::optional<Json> secrets;                           // sent as qel_secrets; holds only secrets found
  std::shared_ptr<qel_exec_core::mcp_host::job::SharedJob> background_job;
  // The secret store entries ("<service>::<account>") the profile names for
  // its secrets, found or not: a change of one of them restarts the server.
  std::vector<std::string> secret_aliases;
  std::shared_ptr<qel_exec_core::mcp_host::PackageWarnings> package_warnings;
};

// Refuses a server that cannot work with this profile: another DBMS, no
// configuration dump, a path that is not absolute, no data directory.
std::expected<LaunchSpec, LaunchError> build_launch_spec(std::string_view mcp_id, const Json& settings,
                                                         SecretStore& store);

// The secret the profile names under `alias_key`; none when the profile
// names none, or names one the store does not hold (logged).
std::expected<std::optional<std::string>, LaunchError> load_alias_secret(std::string_view mcp_id, const Json& settings,
                                                                         std::string_view alias_key,
                                                                         SecretStore& store);

// The key's text trimmed, when the value is an object whose key is a
// string that is not blank.
std::optional<std::string_view> usable_text_field(const Json& value, std::string_view key);

// Whether a path is absolute: by Windows rules (a drive and a separator, a
// UNC, device or verbatim path) or by the rules of this machine.
bool is_absolute_path(std::string_view path);

// The trimmed path under `key` when it is absolute; none when the key is not
// set; NotConfigured, logged, for a relative path.
std::expected<std::optional<std::string>, LaunchError> check_absolute_path(std::string_view mcp_id,
                                                                           const Json& settings, std::string_view key,
                                                                           std::string_view example);

struct TechlogDir {
  std::string key;  // "techlog_dir", or its older name "techlog_path"
  std::string dir;  // trimmed
  friend bool operator==(const TechlogDir&, const TechlogDir&) = default;
};

std::optional<TechlogDir> techlog_dir_from_extra(const Json& settings);

// techlog/techlog.duckdb in the program data directory.
std::optional<std::filesystem::path> default_index_db_path();
// An absolute path of this system that texts asking for `index_db_path` give.
std::string index_db_path_example();

// The settings of a DBMS server for a one-off connection check; no secret.
Json db_check_spec(qel_exec_core::db::DbmsKind kind, const Json& connection);

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
