/*
 * Decides which database server, port and login an infobase uses when the profile has common
 * settings and the infobase may override them. The endpoint is put together from both, compared
 * with the common one, and any difference is kept as a reason text. With a reason, the common
 * login is not used: the infobase needs its own login and password or Windows authentication, else
 * it is refused with that text. `infobase_db_settings` runs the whole chain and builds the
 * settings, while `infobase_has_own_db` and `infobase_db_refusal` answer single questions with the
 * same steps.
 */
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"

#include <array>

#include <fmt/format.h>

#include "local_mcp_launcher/profile_text.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

namespace {

using namespace profile_text;
using qel_exec_core::db::dbms_kind_from_text;

constexpr std::string_view pg_id = "1c-db-pg";
constexpr std::string_view mssql_id = "1c-db-mssql";
constexpr std::string_view not_set = "(не задан)";

// The keys an infobase on another endpoint must not inherit.
constexpr std::array<std::string_view, 6> common_db_keys = {
    "db_user_alias", "db_password_alias", "db_auth_mode", "db_port", "odbc_driver", "db_trust_server_certificate"};

// Copies the text, so that the result no longer depends on the JSON it was read from.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string text_or_not_set(const std::optional<std::string>& text) { return text ? *text : std::string(not_set); }

std::string port_reason(std::string_view infobase_port, std::string_view common_port) {
  return fmt::format("порт СУБД {} отличается от общего {}", infobase_port, common_port);
}

// The infobase's endpoint against a common host, kind and port.
std::optional<std::string> compare_with_common(std::string_view mcp_id, const DbEndpoint& endpoint,
                                               std::string_view host, const std::optional<std::string>& kind,
                                               std::optional<std::uint64_t> common_port) {
  // Checked in the order server, kind, port; the first difference gives the reason and nothing
  // means the endpoints match.
  if (!equal_ignoring_ascii_case(endpoint.server, host)) {
    return fmt::format("сервер СУБД {} отличается от общего {}", endpoint.server, host);
  }
  if (!same_dbms_kind(endpoint.dbms, kind)) {
    return fmt::format("вид СУБД {} отличается от общего {}", text_or_not_set(endpoint.dbms), text_or_not_set(kind));
  }
  const auto default_port = catalog_default_port(mcp_id);
  if (common_port) {
    // A missing port on the infobase stands for the catalog's default. With a common port of 5433
    // and a default of 5432, an infobase without a port differs; one that names 5433 does not.
    const auto port = endpoint.port ? endpoint.port : default_port;
    if (!port) return port_reason(not_set, fmt::format("{}", *common_port));
    if (*port != *common_port) return port_reason(fmt::format("{}", *port), fmt::format("{}", *common_port));
    return std::nullopt;
  }
  // Without a common port the default takes its place: no port or the default itself matches,
  // another port differs, and with no default known a named port always differs.
  if (!endpoint.port) return std::nullopt;
  if (!default_port) return port_reason(fmt::format("{}", *endpoint.port), not_set);
  if (*endpoint.port != *default_port) {
    return port_reason(fmt::format("{}", *endpoint.port), fmt::format("{}", *default_port));
  }
  return std::nullopt;
}

// A login alone or a password alone is not enough; Windows authentication needs neither.
bool has_common_credentials(const Json& settings) {
  if (usable_member(settings, "db_user_alias") && usable_member(settings, "db_password_alias")) return true;
  return usable_member(settings, "db_auth_mode") == std::optional<std::string_view>("windows");
}

// The endpoint that every infobase with its own `db_server` shares, when
// they all agree on one.
std::optional<DbEndpoint> shared_infobase_endpoint(std::string_view mcp_id, const Json& settings) {
  const auto list = settings.find("infobases");
  if (list == settings.end() || !list->is_array()) return std::nullopt;
  const auto default_port = catalog_default_port(mcp_id);
  // Compares effective ports, so with a default of 5432 one infobase naming 5432 and another
  // naming none still agree.
  const auto port_of = [&](const DbEndpoint& e) { return e.port ? e.port : default_port; };
  std::optional<DbEndpoint> reference;
  for (const auto& entry : *list) {
    // Infobases without a server of their own have no say in what the shared endpoint is.
    if (!entry.is_object() || !usable_member(entry, "db_server")) continue;
    auto endpoint = common_db_endpoint(settings, entry);
    // One endpoint that cannot be worked out, for instance because its port is not a number, means
    // that no shared endpoint is assumed at all.
    if (!endpoint) return std::nullopt;
    if (!reference) {
      reference = std::move(*endpoint);
      continue;
    }
    if (!equal_ignoring_ascii_case(endpoint->server, reference->server) ||
        !same_dbms_kind(reference->dbms, endpoint->dbms) || port_of(*endpoint) != port_of(*reference)) {
      return std::nullopt;
    }
  }
  return reference;
}

bool windows_auth_of_entry(std::string_view mcp_id, const Json& entry) {
  return mcp_id == mssql_id && usable_member(entry, "db_auth_mode") == std::optional<std::string_view>("windows");
}

Json settings_copy(const Json& settings) { return settings.is_object() ? settings : Json::object(); }

// Lays the infobase's values over the settings. The caller must have checked that the entry has a
// usable `db_name`, as it is read without a test here.
InfobaseDbOutcome accepted_settings(std::string_view mcp_id, Json s, const Json& entry, const DbEndpoint& endpoint,
                                    bool own) {
  for (const auto* key : {"db_user_alias", "db_password_alias", "db_auth_mode", "odbc_driver"}) {
    if (const auto text = usable_member(entry, key)) s[key] = std::string(*text);
  }
  if (const auto trust = entry.find("db_trust_server_certificate"); trust != entry.end() && trust->is_boolean()) {
    s["db_trust_server_certificate"] = *trust;
  }
  // The settings may still hold a common "windows" mode when the endpoint is the same. An infobase
  // with its own login and no mode of its own would otherwise keep that mode.
  if (own && mcp_id == mssql_id && !usable_member(entry, "db_auth_mode")) s["db_auth_mode"] = "sql";
  s["db_host"] = endpoint.server;
  s["db_name"] = std::string(*usable_member(entry, "db_name"));
  if (endpoint.port) s["db_port"] = *endpoint.port;
  if (endpoint.dbms) {
    s["dbms_kind"] = *endpoint.dbms;
  } else {
    // The endpoint already falls back to the common kind, so this case means neither side has a
    // usable one; what is left under the key is removed.
    s.erase("dbms_kind");
  }
  return {InfobaseDbOutcome::Settings{std::move(s)}};
}

}  // namespace

// Two missing kinds are the same, one missing kind is a difference. Recognised names compare by
// what they mean, so different spellings of one kind match. Two unrecognised names match only as
// text, ignoring ASCII case, and a recognised one never matches an unrecognised one.
bool same_dbms_kind(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return !a && !b;
  const auto kind_a = dbms_kind_from_text(*a);
  const auto kind_b = dbms_kind_from_text(*b);
  if (kind_a) return kind_a == kind_b;
  return !kind_b && equal_ignoring_ascii_case(*a, *b);
}

// Builds the endpoint from the entry first and the common settings second, field by field. Fails
// when neither names a server or when the entry's port is present but not a non-negative integer.
std::expected<DbEndpoint, DbEndpointError> common_db_endpoint(const Json& settings, const Json& entry) {
  auto server = usable_member(entry, "db_server");
  if (!server) server = usable_member(settings, "db_host");
  if (!server) return std::unexpected(DbEndpointError::NoServer);
  auto dbms = usable_member(entry, "dbms");
  if (!dbms) dbms = usable_member(settings, "dbms_kind");

  std::optional<std::uint64_t> port;
  bool entry_gives_port = false;
  if (entry.is_object()) {
    if (const auto it = entry.find("db_port"); it != entry.end()) {
      // Null and a string of spaces count as "no port given", not as a wrong port.
      const bool blank =
          it->is_null() || (it->is_string() && qel_base::unicode::trim(it->get_ref<const std::string&>()).empty());
      if (!blank) {
        port = non_negative_integer(*it);
        if (!port) return std::unexpected(DbEndpointError::PortNotInteger);
        entry_gives_port = true;
      }
    }
  }
  // The common port belongs to the common kind of database. If the common kind is Postgres on 5433
  // and the entry names another kind without a port, the port stays empty.
  if (!entry_gives_port && same_dbms_kind(dbms, usable_member(settings, "dbms_kind"))) {
    port = non_negative_member(settings, "db_port");
  }
  return DbEndpoint{std::string(*server), owned(dbms), port};
}

std::optional<std::uint64_t> catalog_default_port(std::string_view mcp_id) {
  const auto row = qel_exec_core::local_catalog::find_catalog_entry(mcp_id);
  if (!row) return std::nullopt;
  return non_negative_member(row->default_config, "port");
}

// Whatever is not recognised as Postgres, a missing kind included, goes to the other server id.
std::string db_mcp_id(const Json& settings, const Json& entry) {
  auto text = usable_member(entry, "dbms");
  if (!text) text = usable_member(settings, "dbms_kind");
  const bool postgres = text && dbms_kind_from_text(*text) == DbmsKind::Postgres;
  return std::string(postgres ? pg_id : mssql_id);
}

// Returns why the endpoint differs from the one the common login belongs to, or nothing if it is
// the same. The common `db_host` defines that endpoint when present.
std::optional<std::string> db_endpoint_difference(std::string_view mcp_id, const Json& settings,
                                                  const DbEndpoint& endpoint) {
  const auto common_port = non_negative_member(settings, "db_port");
  if (const auto host = usable_member(settings, "db_host")) {
    return compare_with_common(mcp_id, endpoint, *host, owned(usable_member(settings, "dbms_kind")), common_port);
  }
  // Neither a common host nor a common login exists, so there is nothing this infobase could
  // share.
  if (!has_common_credentials(settings)) {
    return fmt::format("сервер СУБД {} задан только у базы, а общего пароля к СУБД нет", endpoint.server);
  }
  // With a common login but no common host, the login can be tied to a server only if the
  // infobases that name one all name the same endpoint.
  const auto shared = shared_infobase_endpoint(mcp_id, settings);
  if (!shared) return "базы стоят на разных серверах СУБД, и общий пароль к СУБД не привязан ни к одному из них";
  auto kind = owned(usable_member(settings, "dbms_kind"));
  if (!kind) kind = shared->dbms;
  return compare_with_common(mcp_id, endpoint, shared->server, kind, common_port);
}

// Half a pair, a login without a password or the reverse, is reported as incomplete even when the
// endpoint matches. Otherwise the entry is accepted if it has its own pair, uses Windows
// authentication where that is supported, or has no `reason` against it.
OwnCredentialsVerdict check_own_db_credentials(std::string_view mcp_id, const Json& entry, std::string_view server,
                                               std::optional<std::string> reason) {
  const bool user = usable_member(entry, "db_user_alias").has_value();
  const bool password = usable_member(entry, "db_password_alias").has_value();
  if (user != password) return {OwnCredentialsVerdict::Incomplete{std::string(server)}};
  const bool own = user && password;
  if (own || windows_auth_of_entry(mcp_id, entry) || !reason) return {OwnCredentialsVerdict::Accepted{own}};
  return {OwnCredentialsVerdict::Refused{std::move(*reason)}};
}

// Works on a copy, so the profile's settings stay as they are whatever the outcome.
InfobaseDbOutcome infobase_db_settings(std::string_view mcp_id, const Json& settings, const Json& entry) {
  Json s = settings_copy(settings);
  if (!entry.is_object() || !usable_member(entry, "db_name")) return {InfobaseDbOutcome::NoOwnDb{}};
  const auto endpoint = common_db_endpoint(s, entry);
  if (!endpoint) {
    if (endpoint.error() == DbEndpointError::NoServer) return {InfobaseDbOutcome::NoServer{}};
    return {InfobaseDbOutcome::PortNotInteger{}};
  }
  auto reason = db_endpoint_difference(mcp_id, s, *endpoint);
  if (reason) {
    // Removed before the entry's own values are laid over, so that a common login is not sent to a
    // different server.
    for (const auto key : common_db_keys) s.erase(std::string(key));
  }
  auto verdict = check_own_db_credentials(mcp_id, entry, endpoint->server, std::move(reason));
  if (auto* incomplete = std::get_if<OwnCredentialsVerdict::Incomplete>(&verdict.value)) {
    return {InfobaseDbOutcome::IncompleteOwnCredentials{std::move(incomplete->server)}};
  }
  if (auto* refused = std::get_if<OwnCredentialsVerdict::Refused>(&verdict.value)) {
    qel_observability::info("qel::mcp", "infobase has different DB endpoint without own credentials",
                            {{"mcp_id", mcp_id},
                             {"infobase_id", usable_member(entry, "id").value_or("(без id)")},
                             {"db_server", endpoint->server}});
    return {InfobaseDbOutcome::Refused{std::move(refused->reason)}};
  }
  // The two other verdicts have returned above, so `get` cannot throw here.
  const bool own = std::get<OwnCredentialsVerdict::Accepted>(verdict.value).own;
  return accepted_settings(mcp_id, std::move(s), entry, *endpoint, own);
}

// Does not require a `db_name`, unlike the two functions around it. An endpoint that cannot be
// worked out counts as not own.
bool infobase_has_own_db(const Json& settings, const Json& entry) {
  if (!settings.is_object()) return false;
  const auto endpoint = common_db_endpoint(settings, entry);
  if (!endpoint) return false;
  return db_endpoint_difference(db_mcp_id(settings, entry), settings, *endpoint).has_value();
}

// Gives the refusal text without building settings. No text does not mean the entry is usable: a
// missing server, a wrong port and an incomplete login also return nothing, and
// `infobase_db_settings` tells those apart.
std::optional<std::string> infobase_db_refusal(const Json& settings, const Json& entry) {
  if (!settings.is_object() || !entry.is_object() || !usable_member(entry, "db_name")) return std::nullopt;
  const auto endpoint = common_db_endpoint(settings, entry);
  if (!endpoint) return std::nullopt;
  const auto mcp_id = db_mcp_id(settings, entry);
  auto verdict =
      check_own_db_credentials(mcp_id, entry, endpoint->server, db_endpoint_difference(mcp_id, settings, *endpoint));
  if (auto* refused = std::get_if<OwnCredentialsVerdict::Refused>(&verdict.value)) return std::move(refused->reason);
  return std::nullopt;
}

// Renames the profile's keys to those of the database server's settings. A key that is missing or
// of the wrong type leaves the target untouched. The password alias is not among the keys copied.
void copy_db_settings(const Json& settings, Json& server_settings) {
  const auto copy_text = [&](std::string_view from, std::string_view to) {
    if (const auto* text = nonempty_string_member(settings, from)) server_settings[to] = *text;
  };
  const auto copy_kind = [&](std::string_view from, std::string_view to, bool (Json::*is_kind)() const noexcept) {
    if (const auto it = settings.find(from); it != settings.end() && ((*it).*is_kind)()) server_settings[to] = *it;
  };
  if (!settings.is_object()) return;
  copy_text("db_host", "host");
  // Only a JSON number passes; a port written as a string is left out.
  copy_kind("db_port", "port", &Json::is_number);
  copy_text("db_name", "database");
  copy_text("db_user_alias", "user");
  copy_text("db_auth_mode", "auth_mode");
  copy_text("odbc_driver", "odbc_driver");
  copy_kind("db_trust_server_certificate", "trust_server_certificate", &Json::is_boolean);
}

// An unknown kind is not ruled out: only Postgres is, whatever the mode says.
bool uses_windows_auth(std::optional<DbmsKind> kind, const Json& settings) {
  if (kind == DbmsKind::Postgres || !settings.is_object()) return false;
  const auto it = settings.find("db_auth_mode");
  return it != settings.end() && it->is_string() &&
         qel_base::unicode::trim(it->get_ref<const std::string&>()) == "windows";
}

// For the two database servers only. The session's infobase comes first with its own alias, and
// the common alias serves when it has none.
std::optional<std::string> infobase_password_alias(std::optional<std::string_view> session_infobase,
                                                   std::string_view mcp_id, const Json& settings) {
  if (mcp_id != pg_id && mcp_id != mssql_id) return std::nullopt;
  if (session_infobase) {
    if (const auto* entry = infobase_by_exact_id(settings, *session_infobase)) {
      if (const auto alias = usable_member(*entry, "db_password_alias")) return std::string(*alias);
    }
  }
  return owned(usable_member(settings, "db_password_alias"));
}

// The pointer leads into `settings` and must not outlive it; null means the settings are not an
// object or hold no such infobase.
const Json* infobase_entry(const Json& settings, std::string_view id) {
  if (!settings.is_object()) return nullptr;
  return qel_exec_core::profile_mcp::find_infobase(settings, id);
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
