/*
 * Decides from the profile and the keychain whether database series can be collected, giving
 * either a ready poll configuration or the reason they are off. Checks run from the cheapest fact
 * to the keychain read: profile, DBMS kind, address, sign-in mode, user, password. The first one
 * that fails ends the run, so the reason names the earliest obstacle. That reason is later turned
 * into a Russian sentence for the user.
 */
#include <limits>

#include "collector/profile/keys.hpp"
#include "qel_executor/collector/profile/profile.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::profile {
namespace {

namespace log = qel_observability;
using Kind = DbDisabledReason::Kind;

std::uint16_t port_of(const nlohmann::json& profile, DbmsKind kind) {
  const auto it = profile.find("db_port");
  if (it != profile.end() && it->is_number_integer()) {
    // The JSON library keeps signed and unsigned integers apart, so each is range-checked in its
    // own type before narrowing. Without the check, 70000 would wrap to 4464.
    if (it->is_number_unsigned()) {
      const auto port = it->get<std::uint64_t>();
      if (port <= std::numeric_limits<std::uint16_t>::max()) return static_cast<std::uint16_t>(port);
    } else {
      const auto port = it->get<std::int64_t>();
      if (port >= 0 && port <= std::numeric_limits<std::uint16_t>::max()) return static_cast<std::uint16_t>(port);
    }
  }
  // Reached when the port is missing, not an integer or out of range. A port written as the string
  // "5433" also ends here. These are the usual ports of SQL Server and PostgreSQL.
  return kind == DbmsKind::Mssql ? 1433 : 5432;
}

bool flag_of(const nlohmann::json& profile, std::string_view key) {
  const auto it = profile.find(key);
  // Only a JSON true counts; a missing key, the string "true" or the number 1 gives false.
  return it != profile.end() && it->is_boolean() && it->get<bool>();
}

// Step 8: the password under the alias, or why DB series are off.
std::expected<std::string, DbDisabledReason> password_of(qel_keyring::SecretStore& secrets, std::string_view alias,
                                                         const std::string& account) {
  const auto found = qel_keyring::get_by_key(secrets, alias);
  if (!found) {
    log::warn(kLogTarget, "keychain read failed; db series disabled",
              {{"error", qel_keyring::error_display(found.error())}});
    return std::unexpected(DbDisabledReason{Kind::SecretStoreUnreadable, account});
  }
  switch (found->kind) {
    case qel_keyring::AliasLookup::Kind::Found:
      return found->secret;
    case qel_keyring::AliasLookup::Kind::NotStored:
      log::warn(kLogTarget, "db password not in keychain; db series disabled");
      return std::unexpected(DbDisabledReason{Kind::PasswordMissing, account});
    case qel_keyring::AliasLookup::Kind::MalformedAlias:
    case qel_keyring::AliasLookup::Kind::NoAlias:
      // Both kinds leave the switch to share the malformed alias report below it.
      break;
  }
  log::warn(kLogTarget, "db_password_alias is not `<service>::<account>`; db series disabled");
  return std::unexpected(DbDisabledReason{Kind::BadPasswordAlias, account});
}

}  // namespace

// Any kind other than Mssql is named postgres, so a new DBMS kind would need its own branch here
// and in port_of.
std::string_view family_name(DbmsKind kind) { return kind == DbmsKind::Mssql ? "mssql" : "postgres"; }

std::expected<DbPollConfig, DbDisabledReason> db_config(const std::optional<nlohmann::json>& profile,
                                                        qel_keyring::SecretStore& secrets,
                                                        std::chrono::nanoseconds statement_timeout) {
  if (!profile) return std::unexpected(DbDisabledReason{Kind::ProfileUnread, {}});
  const auto kind_text = non_empty_text(*profile, "dbms_kind");
  // Missing text and text that names no known kind both end as an empty kind, and so share one
  // reason.
  const auto kind = kind_text ? qel_exec_core::db::dbms_kind_from_text(*kind_text) : std::nullopt;
  if (!kind) {
    log::info(kLogTarget, "no known dbms_kind in profile; db series disabled");
    return std::unexpected(DbDisabledReason{Kind::NoKind, {}});
  }
  auto host = non_empty_text(*profile, "db_host");
  auto database = non_empty_text(*profile, "db_name");
  if (!host || !database) {
    log::info(kLogTarget, "db_host or db_name missing in profile; db series disabled",
              {{"family", family_name(*kind)}});
    return std::unexpected(DbDisabledReason{Kind::NoAddress, {}});
  }
  DbPollConfig config{
      .host = std::move(*host),
      .database = std::move(*database),
      .user = std::nullopt,
      .password = std::nullopt,
      .statement_timeout = statement_timeout,
      .port = port_of(*profile, *kind),
      .kind = *kind,
      .trust_server_certificate = flag_of(*profile, "db_trust_server_certificate"),
  };
  // With Windows sign-in the configuration goes back without user or password, so neither is asked
  // of the profile and the keychain is not read. The mode is ignored for other DBMS kinds.
  if (*kind == DbmsKind::Mssql && qel_exec_core::json_text_field(*profile, "db_auth_mode") == "windows") {
    return config;
  }
  config.user = non_empty_text(*profile, "db_user_alias");
  if (!config.user) {
    log::info(kLogTarget, "db_user_alias missing in profile; db series disabled", {{"family", family_name(*kind)}});
    return std::unexpected(DbDisabledReason{Kind::NoUser, {}});
  }
  const auto alias = non_empty_text(*profile, "db_password_alias");
  // Having no alias is not an error: the configuration keeps its user and an empty password. An
  // alias that is given must lead to a password, or the series are turned off.
  if (!alias) return config;
  auto password = password_of(secrets, *alias, *config.user);
  if (!password) return std::unexpected(std::move(password.error()));
  config.password = std::move(*password);
  return config;
}

// The cases supply a fragment without a full stop, because the last line adds the common opening
// and the stop. The account is filled in for the three password reasons alone; elsewhere it is
// empty and not used.
std::string db_series_reason(const DbDisabledReason& reason) {
  std::string text;
  switch (reason.kind) {
    case Kind::ProfileUnread:
      text = "профиль среды не прочитан — база клиента была занята или ответила ошибкой";
      break;
    case Kind::NoKind:
      text = "в профиле среды не указан вид СУБД";
      break;
    case Kind::NoAddress:
      text = "в профиле среды нет адреса сервера или имени базы";
      break;
    case Kind::NoUser:
      text = "в профиле среды нет учётной записи для чтения";
      break;
    case Kind::BadPasswordAlias:
      text = "ссылка на пароль учётной записи «" + reason.account + "» записана неверно";
      break;
    case Kind::PasswordMissing:
      text = "не задан пароль учётной записи «" + reason.account + "»";
      break;
    case Kind::SecretStoreUnreadable:
      text = "хранилище ключей не читается, пароль учётной записи «" + reason.account + "» взять неоткуда";
      break;
  }
  return "Показатели СУБД не собираются: " + text + ".";
}

}  // namespace qel_executor::collector::profile
