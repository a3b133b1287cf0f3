#include "qel_exec_launcher/local_mcp_launcher/session_spec.hpp"

#include <array>

#include <fmt/format.h>

#include "local_mcp_launcher/profile_text.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/known_folders.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

namespace {

using namespace profile_text;

struct AliasRow {
  std::string_view purpose;
  std::string_view alias_key;
  std::span<const std::string_view> servers;
};

constexpr std::array<std::string_view, 2> db_servers = {"1c-db-pg", "1c-db-mssql"};
constexpr std::array<std::string_view, 1> rac_server = {"1c-rac"};
constexpr std::array<std::string_view, 1> os_server = {"1d-er"};

constexpr std::array<AliasRow, 7> alias_rows = {{
    {"db-password", "db_password_alias", db_servers},
    {"cluster-password", "cluster_password_alias", rac_server},
    {"infobase-password", "infobase_password_alias", rac_server},
    {"winrm-password", "winrm_password_alias", os_server},
    {"onec-password", "onec_password_alias", os_server},
    {"onec-service-password", "onec_service_password_alias", os_server},
    {"ssh-key", "ssh_key_alias", os_server},
}};

constexpr std::string_view hint = "— задайте их на экране «Что нужно»";

LaunchError not_configured(std::string_view mcp_id, std::string reason) {
  return LaunchError{LaunchError::NotConfigured{std::string(mcp_id), std::move(reason)}};
}

void log_configured(std::string_view mcp_id, std::string_view infobase, std::string_view db_server) {
  qel_observability::info("qel::mcp", "session MCP configured for infobase",
                          {{"mcp_id", mcp_id}, {"infobase_id", infobase}, {"db_server", db_server}});
}

bool only_infobase(const Json& p) {
  const auto list = p.find("infobases");
  return list != p.end() && list->is_array() && list->size() == 1;
}

std::expected<LaunchSpec, LaunchError> eventlog_spec(std::string_view mcp_id, Json p, SecretStore& store,
                                                     std::string_view infobase, const Json& entry,
                                                     const std::optional<std::filesystem::path>& registry_log) {
  if (const auto path = usable_member(entry, "eventlog_path")) {
    p["eventlog_path"] = std::string(*path);
  } else if (registry_log && only_infobase(p)) {
    p["eventlog_path"] = registry_log->string();
  } else {
    return std::unexpected(
        not_configured(mcp_id, fmt::format("у базы {} не задан каталог журнала регистрации", infobase)));
  }
  auto plan = build_launch_spec(mcp_id, p, store);
  if (plan) log_configured(mcp_id, infobase, usable_member(entry, "db_server").value_or("(не задан)"));
  return plan;
}

// The hint that points the user to the screen where credentials are set.
bool wants_hint(const Json& p, const Json& entry) {
  if (const auto it = entry.find("in_reports"); it != entry.end() && *it == false) return true;
  auto dbms = usable_member(entry, "dbms");
  if (!dbms) dbms = usable_member(p, "dbms_kind");
  return dbms && qel_exec_core::db::dbms_kind_from_text(*dbms) == DbmsKind::Mssql;
}

std::string with_hint(std::string reason, bool hinted) {
  if (hinted) reason += fmt::format(" {}", hint);
  return reason;
}

struct RefusalText {
  std::string_view mcp_id;
  std::string_view infobase;
  const Json& p;
  const Json& entry;

  std::string operator()(const InfobaseDbOutcome::NoOwnDb&) const {
    return fmt::format("у базы {} не задано имя базы данных", infobase);
  }
  std::string operator()(const InfobaseDbOutcome::NoServer&) const {
    return fmt::format("у базы {} не задан сервер СУБД, и общего сервера в профиле нет", infobase);
  }
  std::string operator()(const InfobaseDbOutcome::PortNotInteger&) const {
    return fmt::format("у базы {} порт СУБД задан не целым числом", infobase);
  }
  std::string operator()(const InfobaseDbOutcome::Refused& r) const {
    const bool hinted = infobase_db_refusal(p, entry).has_value() && wants_hint(p, entry);
    return with_hint(fmt::format("у базы {} {}, а своих учётных данных у базы нет", infobase, r.reason), hinted);
  }
  std::string operator()(const InfobaseDbOutcome::IncompleteOwnCredentials& r) const {
    return with_hint(
        fmt::format("у базы {} неполные собственные учётные данные СУБД на сервере {}", infobase, r.server),
        wants_hint(p, entry));
  }
  std::string operator()(const InfobaseDbOutcome::Settings&) const { return {}; }
};

std::expected<LaunchSpec, LaunchError> db_spec(std::string_view mcp_id, const Json& p, SecretStore& store,
                                               std::string_view infobase, const Json& entry) {
  auto outcome = infobase_db_settings(mcp_id, p, entry);
  auto* settings = std::get_if<InfobaseDbOutcome::Settings>(&outcome.value);
  if (settings == nullptr) {
    return std::unexpected(not_configured(mcp_id, std::visit(RefusalText{mcp_id, infobase, p, entry}, outcome.value)));
  }
  const Json& s = settings->settings;
  const bool windows =
      mcp_id == "1c-db-mssql" && usable_member(entry, "db_auth_mode") == std::optional<std::string_view>("windows");
  const bool own_password =
      usable_member(entry, "db_user_alias") && usable_member(entry, "db_password_alias") && !windows;
  auto plan = build_launch_spec(mcp_id, s, store);
  if (!plan) return plan;
  const std::string host = qel_exec_core::json_text_field(s, "db_host").value_or("");
  if (own_password && (!plan->secrets || !plan->secrets->contains("password"))) {
    return std::unexpected(not_configured(
        mcp_id, fmt::format("у базы {} на сервере {} не найден собственный пароль СУБД", infobase, host)));
  }
  log_configured(mcp_id, infobase, host);
  return plan;
}

}  // namespace

std::expected<LaunchSpec, LaunchError> build_session_spec(std::string_view mcp_id, const Json& settings,
                                                          SecretStore& store, std::string_view session_infobase) {
  std::optional<std::filesystem::path> registry_log;
  if (mcp_id == "1c-eventlog") registry_log = qel_exec_core::local_catalog::registry_event_log(qel_platform::example_cluster_data());
  return build_session_spec(mcp_id, settings, store, session_infobase, registry_log);
}

std::expected<LaunchSpec, LaunchError> build_session_spec(std::string_view mcp_id, const Json& settings,
                                                          SecretStore& store, std::string_view session_infobase,
                                                          const std::optional<std::filesystem::path>& registry_log) {
  const bool infobase_bound = mcp_id == "1c-db-pg" || mcp_id == "1c-db-mssql" || mcp_id == "1c-eventlog";
  if (!infobase_bound) return build_launch_spec(mcp_id, settings, store);
  const Json* entry = infobase_by_exact_id(settings, session_infobase);
  if (entry == nullptr) {
    return std::unexpected(
        not_configured(mcp_id, fmt::format("база {} отсутствует в профиле среды", session_infobase)));
  }
  if (mcp_id == "1c-eventlog") return eventlog_spec(mcp_id, settings, store, session_infobase, *entry, registry_log);
  return db_spec(mcp_id, settings, store, session_infobase, *entry);
}

std::span<const std::string_view> servers_for_alias_key(std::string_view alias_key) {
  for (const auto& row : alias_rows) {
    if (row.alias_key == alias_key) return row.servers;
  }
  return {};
}

std::optional<std::string_view> alias_key_for_purpose(std::string_view purpose) {
  for (const auto& row : alias_rows) {
    if (row.purpose == purpose) return row.alias_key;
  }
  return std::nullopt;
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
