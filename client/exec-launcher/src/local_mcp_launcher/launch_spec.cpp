#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"

#include <fmt/format.h>

#include "local_mcp_launcher/path_text.hpp"
#include "local_mcp_launcher/profile_text.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/known_folders.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

namespace {

using namespace profile_text;
using qel_exec_core::db::dbms_kind_from_text;
using Done = std::expected<void, LaunchError>;

constexpr std::string_view dump_reason =
    "выгрузка конфигурации не настроена — путь к ней не задан в мастере настройки (поле «Путь к выгрузке»); "
    "инструменты метаданных не будут работать, пока путь не указан";

// One build: the profile settings P, the server settings C and the secrets S.
struct Build {
  std::string_view mcp_id;
  const Json& p;
  SecretStore& store;
  Json c;
  Json s = Json::object();
  std::vector<std::string> aliases;

  void text(std::string_view key, std::string_view target) {
    if (const auto* value = nonempty_string_member(p, key)) c[target] = *value;
  }
  void number(std::string_view key, std::string_view target) {
    if (const auto it = p.find(key); it != p.end() && it->is_number()) c[target] = *it;
  }
  Done secret(std::string_view alias_key, std::string_view name) {
    auto value = load_alias_secret(mcp_id, p, alias_key, store);
    if (!value) return std::unexpected(std::move(value.error()));
    if (const auto* alias = nonempty_string_member(p, alias_key)) aliases.emplace_back(*alias);
    if (*value) s[name] = std::move(**value);
    return {};
  }
  Done absolute_path(std::string_view key, std::string_view example, std::string_view target) {
    auto path = check_absolute_path(mcp_id, p, key, example);
    if (!path) return std::unexpected(std::move(path.error()));
    if (*path) c[target] = std::move(**path);
    return {};
  }
};

Done rac_rules(Build& b) {
  b.text("rac_path", "rac_path");
  b.text("cluster_admin_user", "cluster_admin_user");
  b.text("infobase_admin_user", "infobase_admin_user");
  if (const auto* address = nonempty_string_member(b.p, "cluster_address")) {
    const auto split = qel_exec_core::split_host_port(*address, 1545);
    b.c["cluster_host"] = split.host;
    b.c["cluster_port"] = split.port;
  }
  if (auto done = b.secret("cluster_password_alias", "cluster_password"); !done) return done;
  return b.secret("infobase_password_alias", "infobase_password");
}

Done eventlog_rules(Build& b) {
  const auto example = fmt::format("{}/reg_1541/<база>/1Cv8Log", qel_platform::example_cluster_data());
  if (auto done = b.absolute_path("eventlog_path", example, "eventlog_path"); !done) return done;
  // Without a path the server could only refuse its start.
  if (b.c.contains("eventlog_path")) return {};
  return std::unexpected(LaunchError{LaunchError::NotConfigured{
      std::string(b.mcp_id), "не задан каталог журнала регистрации, а на сервере 1С нет одного журнала, который можно взять"}});
}

Done techlog_rules(Build& b) {
  if (const auto dir = techlog_dir_from_extra(b.p)) {
    const auto example = fmt::format("{}/1c_techlog", qel_platform::example_data_root());
    if (auto done = b.absolute_path(dir->key, example, "techlog_dir"); !done) return done;
  }
  auto index = check_absolute_path(b.mcp_id, b.p, "index_db_path", index_db_path_example());
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index) {
    b.c["index_db_path"] = std::move(**index);
    return {};
  }
  const auto fallback = default_index_db_path();
  if (!fallback) {
    qel_observability::warn("qel::mcp", "local MCP skipped: client data directory is unavailable",
                            {{"mcp_id", b.mcp_id}});
    return std::unexpected(LaunchError{LaunchError::DataDirUnavailable{std::string(b.mcp_id)}});
  }
  b.c["index_db_path"] = path_text(*fallback);
  return {};
}

Done pg_rules(Build& b) {
  b.text("db_host", "host");
  b.number("db_port", "port");
  b.text("db_name", "database");
  b.text("db_user_alias", "user");
  return b.secret("db_password_alias", "password");
}

Done mssql_rules(Build& b) {
  copy_db_settings(b.p, b.c);
  const auto mode = b.c.find("auth_mode");
  if (mode != b.c.end() && *mode == "windows") return {};
  return b.secret("db_password_alias", "password");
}

// A port of 1 to 65535, as a number or as decimal text.
bool valid_onec_port(const Json& value, std::uint16_t& port) {
  if (const auto number = non_negative_integer(value)) {
    if (*number < 1 || *number > 65535) return false;
    port = static_cast<std::uint16_t>(*number);
    return true;
  }
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > 65535) return false;
  }
  port = static_cast<std::uint16_t>(number);
  return port != 0;
}

void onec_server_rule(Build& b) {
  std::uint16_t port = 0;
  const auto it = b.p.find("onec_cluster_port");
  const bool port_ok = it != b.p.end() && valid_onec_port(*it, port);
  const auto host = usable_member(b.p, "onec_cluster_host");
  if (port_ok && host) {
    b.c["onec_server"] = fmt::format("{}:{}", *host, port);
  } else {
    b.c["onec_server_missing_field"] = port_ok ? "onec_cluster_host" : "onec_cluster_port";
  }
}

void infobase_list_rule(Build& b) {
  const auto list = b.p.find("infobases");
  if (list == b.p.end() || !list->is_array()) return;
  Json out = Json::array();
  for (const auto& entry : *list) {
    const auto* id = nonempty_string_member(entry, "id");
    const auto* name = nonempty_string_member(entry, "name");
    if (id && name) out.push_back({{"id", *id}, {"name", *name}});
  }
  b.c["onec_infobases"] = std::move(out);
}

Done os_rules(Build& b) {
  const auto os = b.p.find("server_os");
  const std::string server_os =
      os != b.p.end() && os->is_string() ? qel_base::unicode::to_lower(os->get_ref<const std::string&>()) : "linux";
  b.c["server_os"] = server_os;
  if (server_os != "windows") {
    b.text("ssh_host", "ssh_host");
    b.number("ssh_port", "ssh_port");
    b.text("ssh_user", "ssh_user");
    return b.secret("ssh_key_alias", "ssh_private_key");
  }
  b.text("winrm_host", "winrm_host");
  b.number("winrm_port", "winrm_port");
  b.text("winrm_user", "winrm_user");
  b.text("winrm_auth_mode", "winrm_auth_mode");
  onec_server_rule(b);
  b.text("onec_user", "onec_user");
  infobase_list_rule(b);
  if (auto done = b.secret("winrm_password_alias", "winrm_password"); !done) return done;
  if (auto done = b.secret("onec_password_alias", "onec_password"); !done) return done;
  return b.secret("onec_service_password_alias", "onec_service_password");
}

Done metadata_rules(Build& b) {
  b.text("dump_root", "dump_root");
  return {};
}

Done apply_rules(Build& b) {
  const auto id = b.mcp_id;
  if (id == "1c-rac") return rac_rules(b);
  if (id == "1c-eventlog") return eventlog_rules(b);
  if (id == "1c-techlog") return techlog_rules(b);
  if (id == "1c-db-pg") return pg_rules(b);
  if (id == "1c-db-mssql") return mssql_rules(b);
  if (id == "1d-er") return os_rules(b);
  return metadata_rules(b);
}

// The DBMS a DBMS server serves; none for the other servers.
std::optional<DbmsKind> served_dbms(std::string_view mcp_id) {
  if (mcp_id == "1c-db-pg") return DbmsKind::Postgres;
  if (mcp_id == "1c-db-mssql") return DbmsKind::Mssql;
  return std::nullopt;
}

Done check_dbms(std::string_view mcp_id, const Json& p) {
  const auto served = served_dbms(mcp_id);
  const auto kind_text = p.find("dbms_kind");
  if (!served || kind_text == p.end() || !kind_text->is_string()) return {};
  const auto environment = dbms_kind_from_text(kind_text->get_ref<const std::string&>());
  if (!environment || environment == served) return {};
  const bool postgres = *environment == DbmsKind::Postgres;
  qel_observability::warn("qel::mcp", "local MCP skipped: serves another dbms than the environment",
                          {{"mcp_id", mcp_id},
                           {"env_dbms", postgres ? "PostgreSQL" : "Microsoft SQL Server"},
                           {"applicable_mcp_id", postgres ? "1c-db-pg" : "1c-db-mssql"}});
  return std::unexpected(LaunchError{LaunchError::DbmsMismatch{std::string(mcp_id), *environment}});
}

Done check_dump(std::string_view mcp_id, const Json& p) {
  if (mcp_id != "1c-metadata" || usable_member(p, "dump_root")) return {};
  qel_observability::warn("qel::mcp", "local MCP skipped: configuration dump path is not set in the profile",
                          {{"mcp_id", mcp_id}, {"profile_field", "dump_root"}});
  return std::unexpected(LaunchError{LaunchError::NotConfigured{std::string(mcp_id), std::string(dump_reason)}});
}

}  // namespace

std::expected<LaunchSpec, LaunchError> build_launch_spec(std::string_view mcp_id, const Json& settings,
                                                         SecretStore& store) {
  auto row = qel_exec_core::local_catalog::find_catalog_entry(mcp_id);
  if (!row) return std::unexpected(LaunchError{LaunchError::UnknownMcp{std::string(mcp_id)}});
  const Json p = settings.is_object() ? settings : Json::object();
  if (auto done = check_dbms(mcp_id, p); !done) return std::unexpected(std::move(done.error()));
  if (auto done = check_dump(mcp_id, p); !done) return std::unexpected(std::move(done.error()));

  Build build{row->id, p, store, row->default_config.is_object() ? row->default_config : Json::object()};
  if (auto done = apply_rules(build); !done) return std::unexpected(std::move(done.error()));

  LaunchSpec plan{std::move(*row), {}, std::move(build.c), std::nullopt, nullptr, std::move(build.aliases)};
  if (!build.s.empty()) plan.secrets = std::move(build.s);
  return plan;
}

Json db_check_spec(DbmsKind kind, const Json& connection) {
  const std::string_view mcp_id = kind == DbmsKind::Mssql ? "1c-db-mssql" : "1c-db-pg";
  const auto row = qel_exec_core::local_catalog::find_catalog_entry(mcp_id);
  Json config = row && row->default_config.is_object() ? row->default_config : Json::object();
  const Json fields = connection.is_object() ? connection : Json::object();
  if (kind == DbmsKind::Mssql) {
    copy_db_settings(fields, config);
    return config;
  }
  const auto copy_text = [&](std::string_view key, std::string_view target) {
    if (const auto* value = nonempty_string_member(fields, key)) config[target] = *value;
  };
  copy_text("db_host", "host");
  if (const auto port = fields.find("db_port"); port != fields.end() && port->is_number()) config["port"] = *port;
  copy_text("db_name", "database");
  copy_text("db_user_alias", "user");
  return config;
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
