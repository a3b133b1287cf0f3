#include "commands/profile_text.hpp"
#include "commands/access_probe.hpp"

#include <fmt/format.h>

#include <variant>

#include "commands/access_status.hpp"
#include "commands/infobase_db_checks.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::access_check {
namespace {

namespace log = qel_observability;
namespace launch = qel_exec_launcher::local_mcp_launcher::launch_spec;
using qel_exec_core::db::DbmsKind;
using qel_exec_launcher::autodetect::mcp::ProbeKind;
using Kind = std::optional<DbmsKind>;

std::string trimmed(const std::optional<std::string>& text) { return text ? std::string(qel_base::unicode::trim(*text)) : std::string(); }

Value object_copy(const Value& value) { return value.is_object() ? value : Value::object(); }

void set_text_or_remove(Value& object, std::string_view key, const std::string& text) {
  if (text.empty()) object.erase(std::string(key));
  else object[std::string(key)] = text;
}

struct Launch {
  Value config;
  Value secrets;  // always an object
};

std::expected<Launch, std::string> launch_of(std::string_view mcp_id, const Value& settings, qel_keyring::SecretStore& store) {
  auto built = launch::build_launch_spec(mcp_id, settings, store);
  if (!built) return std::unexpected(launch::to_string(built.error()));
  Value secrets = built->secrets && built->secrets->is_object() ? *built->secrets : Value::object();
  return Launch{std::move(built->config), std::move(secrets)};
}

std::expected<Launch, std::string> rac_settings(const Value& settings, qel_keyring::SecretStore& store) {
  auto launch = launch_of("1c-rac", settings, store);
  if (!launch) {
    log::warn(kIpcTarget, "access.check: настройки переходника кластера не собрались", {{"error", launch.error()}});
    return std::unexpected("настройки переходника кластера не собрались");
  }
  return launch;
}

probes::ProbeRequest request_of(std::string_view mcp_id, std::string_view tool, Value config, Value args, Value secrets) {
  std::optional<Value> handed;
  if (!secrets.empty()) handed = std::move(secrets);
  return probes::ProbeRequest{ProbeKind::Tool, std::string(tool), std::string(mcp_id), std::move(config), std::move(args), std::move(handed)};
}

bool typed_pair(const std::optional<std::string>& login, const std::optional<std::string>& password) { return login && password; }

std::string entry_id(const Value& entry) { return trimmed_text(entry, "id"); }

// The external connection of a Windows server.
Plan admin_over_connection(const access_records::InfobaseAdmin& request, const Value& extra, qel_keyring::SecretStore& store) {
  const Value* entry = find_infobase(extra, request.infobase_id);
  if (entry == nullptr) return std::unexpected("базы нет в профиле среды");
  const auto version = platform_version_from_path(trimmed_text(extra, "platform_version"), trimmed_text(extra, "platform_path"));
  if (!version) return std::unexpected("версию платформы 1С определить не удалось: в профиле нет её версии или пути к платформе");
  Value settings = object_copy(extra);
  qel_exec_core::profile_mcp::copy_infobase_admin(settings, *entry);
  const Value user = settings.value("infobase_admin_user", Value());
  const Value alias = settings.value("infobase_password_alias", Value());
  for (const char* key : {"onec_user", "onec_password_alias", "onec_service_password_alias"}) settings.erase(key);
  settings["server_os"] = "windows";
  const bool typed = typed_pair(request.login, request.password);
  if (!typed) {
    settings["onec_user"] = user;
    settings["onec_password_alias"] = alias;
  }
  auto launch = launch_of("1d-er", settings, store);
  if (!launch) return std::unexpected("настройки внешнего соединения 1С не собрались");
  if (typed) {
    launch->config["onec_user"] = trimmed(request.login);
    launch->secrets["onec_password"] = *request.password;
  }
  auto probe = request_of("1d-er", "test.connect_infobase", std::move(launch->config),
                          Value{{"infobase_id", entry_id(*entry)}, {"platform_version", *version}}, Value::object());
  probe.secrets = std::move(launch->secrets);
  return probe;
}

std::expected<std::string, std::string> cluster_of_profile(const Value& extra, std::string_view missing_id) {
  std::string id = trimmed_text(extra, "cluster_id");
  if (id.empty()) return std::unexpected(std::string(missing_id));
  if (trimmed_text(extra, "cluster_address").empty()) return std::unexpected("в профиле среды нет адреса кластера 1С");
  return id;
}

// The cluster's details of the infobase, asked as its administrator.
Plan admin_over_cluster(const access_records::InfobaseAdmin& request, const Value& extra, qel_keyring::SecretStore& store) {
  const auto cluster = cluster_of_profile(extra, "в профиле среды нет идентификатора кластера — спросить сведения о базе негде");
  if (!cluster) return std::unexpected(cluster.error());
  if (typed_pair(request.login, request.password)) {
    Value settings = object_copy(extra);
    settings.erase("infobase_password_alias");
    set_text_or_remove(settings, "infobase_admin_user", trimmed(request.login));
    auto launch = rac_settings(settings, store);
    if (!launch) return std::unexpected(launch.error());
    launch->secrets["infobase_password"] = *request.password;
    return request_of("1c-rac", "infobase_info", std::move(launch->config), Value{{"cluster_id", *cluster}, {"infobase_id", request.infobase_id}},
                      std::move(launch->secrets));
  }
  const Value* entry = find_infobase(extra, request.infobase_id);
  if (entry == nullptr) return std::unexpected(fmt::format("базы {} нет в профиле среды", request.infobase_id));
  Value settings = object_copy(extra);
  qel_exec_core::profile_mcp::copy_infobase_admin(settings, *entry);
  if (trimmed_text(settings, "infobase_admin_user").empty()) return std::unexpected("администратор базы 1С не задан — ни свой у базы, ни по умолчанию");
  auto launch = rac_settings(settings, store);
  if (!launch) return std::unexpected(launch.error());
  if (!launch->secrets.contains("infobase_password")) return std::unexpected("пароль администратора базы 1С не задан");
  return request_of("1c-rac", "infobase_info", std::move(launch->config), Value{{"cluster_id", *cluster}, {"infobase_id", entry_id(*entry)}},
                    std::move(launch->secrets));
}

Plan admin_probe(const access_records::InfobaseAdmin& request, const Value& extra, qel_keyring::SecretStore& store) {
  if (access_status::windows_server(extra)) return admin_over_connection(request, extra, store);
  return admin_over_cluster(request, extra, store);
}

Kind kind_of_text(std::string_view text) { return qel_exec_core::db::dbms_kind_from_text(text); }

Kind infobase_dbms_kind(const Value& extra, const Value& entry) {
  std::string text = trimmed_text(entry, "dbms");
  if (text.empty()) text = trimmed_text(extra, "dbms_kind");
  return kind_of_text(text);
}

std::string db_settings_error_text(const launch::InfobaseDbOutcome& outcome) {
  struct Text {
    std::string operator()(const launch::InfobaseDbOutcome::NoOwnDb&) const { return "у базы не задано имя базы данных"; }
    std::string operator()(const launch::InfobaseDbOutcome::NoServer&) const { return "у базы не задан сервер СУБД, и общего сервера в профиле нет"; }
    std::string operator()(const launch::InfobaseDbOutcome::PortNotInteger&) const { return "у базы порт СУБД задан не целым числом"; }
    std::string operator()(const launch::InfobaseDbOutcome::Refused& v) const { return v.reason; }
    std::string operator()(const launch::InfobaseDbOutcome::IncompleteOwnCredentials& v) const {
      return fmt::format("неполные собственные учётные данные СУБД на сервере {}", v.server);
    }
    std::string operator()(const launch::InfobaseDbOutcome::Settings&) const { return {}; }
  };
  return std::visit(Text{}, outcome.value);
}

std::expected<Value, std::string> resolved_db_settings(std::string_view mcp_id, const Value& extra, const Value& entry) {
  auto outcome = launch::infobase_db_settings(mcp_id, extra, entry);
  if (auto* settings = std::get_if<launch::InfobaseDbOutcome::Settings>(&outcome.value)) return std::move(settings->settings);
  return std::unexpected(db_settings_error_text(outcome));
}

// The typed connection over the stored entry, checked as the settings
// command would check it.
std::expected<Value, std::string> merged_connection(const access_records::ConnectionDraft& draft, const Value& extra, const Value& entry) {
  Kind kind;
  if (const std::string dbms = trimmed(draft.dbms); !dbms.empty()) {
    kind = kind_of_text(dbms);
    if (!kind) return std::unexpected("вид СУБД не распознан: ожидается SQL Server или PostgreSQL");
  } else {
    kind = kind_of_text(trimmed_text(extra, "dbms_kind"));
  }
  Value merged = object_copy(entry);
  for (const char* key : {"dbms", "db_server", "db_port", "db_name", "odbc_driver", "db_auth_mode", "db_trust_server_certificate"}) merged.erase(key);
  if (const std::string dbms = trimmed(draft.dbms); !dbms.empty()) merged["dbms"] = dbms;
  if (const std::string server = trimmed(draft.db_server); !server.empty()) {
    if (!infobase_db::valid_connection_text(server, 255)) return std::unexpected("сервер СУБД длиннее 255 знаков или содержит запрещённые знаки: ; { } =");
    merged["db_server"] = server;
  }
  if (!draft.db_port.is_null()) {
    const bool whole = draft.db_port.is_number_integer();
    const auto port = whole ? (draft.db_port.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(draft.db_port.get<std::uint64_t>(), 70000))
                                                                  : draft.db_port.get<std::int64_t>())
                            : 0;
    if (port < 1 || port > 65535) return std::unexpected("порт СУБД — целое число от 1 до 65535");
    merged["db_port"] = port;
  }
  if (const std::string name = trimmed(draft.db_name); !name.empty()) {
    if (!infobase_db::valid_connection_text(name, 128)) {
      return std::unexpected("имя базы данных пустое, длиннее 128 знаков или содержит запрещённые знаки: ; { } =");
    }
    merged["db_name"] = name;
  }
  if (const std::string driver = trimmed(draft.odbc_driver); !driver.empty()) {
    auto checked = infobase_db::validate_odbc_driver(driver, kind);
    if (!checked) return std::unexpected(checked.error().detail);
    merged["odbc_driver"] = *checked;
  }
  if (const std::string mode = trimmed(draft.db_auth_mode); !mode.empty()) {
    auto checked = infobase_db::validate_auth_mode(mode, kind);
    if (!checked) return std::unexpected(checked.error().detail);
    merged["db_auth_mode"] = *checked;
  }
  if (draft.db_trust_server_certificate) merged["db_trust_server_certificate"] = *draft.db_trust_server_certificate;
  if (!infobase_db::same_db_endpoint(entry, merged)) {
    // A saved account is never tried against another server.
    merged.erase("db_user_alias");
    merged.erase("db_password_alias");
  }
  return merged;
}

Plan db_probe(const access_records::InfobaseDb& request, const Value& extra, qel_keyring::SecretStore& store) {
  const Value* entry = find_infobase(extra, request.infobase_id);
  if (entry == nullptr) return std::unexpected(fmt::format("базы {} нет в профиле среды", request.infobase_id));
  Value settings = object_copy(*entry);
  if (request.connection) {
    auto merged = merged_connection(*request.connection, extra, *entry);
    if (!merged) return std::unexpected(merged.error());
    settings = *std::move(merged);
  }
  const Kind kind = infobase_dbms_kind(extra, settings);
  if (!kind) return std::unexpected("у базы не указан вид СУБД");
  const bool mssql = *kind == DbmsKind::Mssql;
  const std::string_view mcp_id = mssql ? "1c-db-mssql" : "1c-db-pg";
  const std::string_view tool = mssql ? "test.connect_mssql" : "test.connect_db";
  if (!typed_pair(request.login, request.password)) {
    if (!(mssql && access_status::read_auth_mode(extra, settings)) && !access_status::read_db_user(extra, settings).user) {
      return std::unexpected("учётная запись СУБД не задана — ни своя у базы, ни по умолчанию");
    }
    auto resolved = resolved_db_settings(mcp_id, extra, settings);
    if (!resolved) return std::unexpected(resolved.error());
    auto launch = launch_of(mcp_id, *resolved, store);
    if (!launch) {
      log::warn(kIpcTarget, "access.check: настройки переходника СУБД не собрались", {{"error", launch.error()}});
      return std::unexpected("настройки переходника СУБД не собрались — пароль в хранилище не найден или профиль неполон");
    }
    return request_of(mcp_id, tool, std::move(launch->config), Value::object(), std::move(launch->secrets));
  }
  if (mssql && trimmed_text(settings, "db_auth_mode") == "windows") {
    return std::unexpected("вход в СУБД этой базы настроен по учётной записи Windows — пароль при нём не используется");
  }
  settings["db_user_alias"] = trimmed(request.login);
  // A placeholder: the typed password itself never enters the settings.
  settings["db_password_alias"] = "проверка";
  auto resolved = resolved_db_settings(mcp_id, extra, settings);
  if (!resolved) return std::unexpected(resolved.error());
  if (!qel_exec_core::local_catalog::find_catalog_entry(mcp_id)) return std::unexpected("переходника к этой СУБД нет");
  auto probe = request_of(mcp_id, tool, launch::db_check_spec(*kind, *resolved), Value::object(), Value::object());
  probe.secrets = Value{{"password", *request.password}};
  return probe;
}

bool version_piece(std::string_view candidate, std::string& out) {
  const std::string_view text = qel_base::unicode::trim(candidate);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos || text.substr(0, dot) != "8") return false;
  const std::string_view rest = text.substr(dot + 1);
  const std::string_view second = rest.substr(0, rest.find('.'));
  if (second != "3" && second != "5") return false;
  out = fmt::format("8.{}", second);
  return true;
}

struct Visit {
  const Value& extra;
  qel_keyring::SecretStore& store;
  Plan operator()(const access_records::Cluster& c) const { return cluster_probe(extra, store, c.login, c.password); }
  Plan operator()(const access_records::InfobaseAdmin& a) const { return admin_probe(a, extra, store); }
  Plan operator()(const access_records::InfobaseDb& d) const { return db_probe(d, extra, store); }
};

}  // namespace

Plan build_probe(const access_records::CheckRequest& request, const Value& extra, qel_keyring::SecretStore& store) {
  return std::visit(Visit{extra, store}, request);
}

Plan cluster_probe(const Value& extra, qel_keyring::SecretStore& store, const std::optional<std::string>& login,
                   const std::optional<std::string>& password) {
  const auto cluster = cluster_of_profile(extra, "в профиле среды нет идентификатора кластера — учётку проверить не на чем");
  if (!cluster) return std::unexpected(cluster.error());
  Value settings = object_copy(extra);
  settings.erase("infobase_password_alias");
  settings.erase("infobase_admin_user");
  if (login) set_text_or_remove(settings, "cluster_admin_user", trimmed(login));
  if (password) settings.erase("cluster_password_alias");
  const bool admin_known = !trimmed_text(settings, "cluster_admin_user").empty();
  if (password && !password->empty() && !admin_known) {
    return std::unexpected("логин администратора кластера не задан — без него пароль кластеру не передаётся");
  }
  auto launch = rac_settings(settings, store);
  if (!launch) return std::unexpected(launch.error());
  if (password) launch->secrets["cluster_password"] = *password;
  // Without an administrator the cluster is asked without credentials.
  if (!admin_known) launch->secrets.erase("cluster_password");
  return request_of("1c-rac", "infobase_list", std::move(launch->config), Value{{"cluster_id", *cluster}}, std::move(launch->secrets));
}

const Value* find_infobase(const Value& extra, std::string_view id) {
  if (!extra.is_object()) return nullptr;
  const auto list = extra.find("infobases");
  if (list == extra.end() || !list->is_array()) return nullptr;
  for (const Value& entry : *list) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("id");
    if (it == entry.end() || !it->is_string()) continue;
    if (qel_exec_launcher::autodetect::phases::equals_ignoring_ascii_case(it->get_ref<const std::string&>(), id)) return &entry;
  }
  return nullptr;
}

std::optional<std::string> platform_version_from_path(std::string_view version, std::string_view path) {
  std::string out;
  if (!version.empty() && version_piece(version, out)) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = path.find_first_of("\\/", start);
    if (version_piece(path.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start), out)) return out;
    if (stop == std::string_view::npos) return std::nullopt;
    start = stop + 1;
  }
}

}  // namespace qel_executor::commands::access_check
