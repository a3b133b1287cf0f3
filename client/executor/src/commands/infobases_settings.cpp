// What the refresh prepares before its phases run.
#include "commands/profile_text.hpp"
#include "commands/infobases.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::infobases {
namespace {

namespace log = qel_observability;

// One filled half is enough: a login without a password, or a password without a login, still
// yields a credential. None is returned just when both are empty.
std::optional<autodetect::Credential> credential(std::string login, std::string password) {
  if (login.empty() && password.empty()) return std::nullopt;
  return autodetect::Credential{std::move(login), std::move(password)};
}

// Bytes outside A to Z stay untouched, so UTF-8 text is not damaged.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// An empty text lets the caller go on without a secret: no alias, an alias that cannot be split,
// or no record under it. An error means the store itself could not be read, and
// connection_settings then stops.
Refreshed<std::string> read_alias_secret(const Value& object, std::string_view key, qel_keyring::SecretStore& store) {
  if (!object.is_object()) return std::string();
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::string();
  const auto split = qel_keyring::split_key(it->get_ref<const std::string&>());
  const auto missing = [&] {
    log::warn(kIpcTarget, "имя записи в профиле есть, а пароля по нему нет; шаг пойдёт без него", {{"alias_key", key}});
    return std::string();
  };
  if (!split) return missing();
  auto secret = store.get(split->first, split->second);
  if (secret) return *std::move(secret);
  // A missing record must be told apart from an unreadable store, or one stale alias would block
  // the whole refresh.
  if (secret.error().is<qel_keyring::KeyringError::NotFound>()) return missing();
  log::warn(kIpcTarget, "хранилище паролей не читается", {{"alias_key", key}, {"error", qel_keyring::error_display(secret.error())}});
  return std::unexpected(RefreshFailure{"profile", "хранилище паролей не читается — доступы к кластеру взять неоткуда"});
}

Refreshed<RunInput> connection_settings(const Value& extra, qel_keyring::SecretStore& store) {
  RunInput input;
  input.cluster_address = trimmed_text(extra, "cluster_address");
  // The address is checked first, so the secret store is not touched when there is no cluster to
  // ask.
  if (input.cluster_address.empty()) {
    return std::unexpected(RefreshFailure{"profile", "в профиле среды нет адреса кластера 1С — спросить список баз негде"});
  }
  // On success `out` is overwritten even by an empty secret. That is what allows `password` to be
  // reused after it was moved from, with no earlier password leaking into the next credential.
  const auto secret = [&](const Value& object, std::string_view key, std::string& out) {
    auto read = read_alias_secret(object, key, store);
    if (!read) return false;
    out = *std::move(read);
    return true;
  };
  const auto failed = std::unexpected(RefreshFailure{"profile", "хранилище паролей не читается — доступы к кластеру взять неоткуда"});
  std::string password;
  if (!secret(extra, "cluster_password_alias", password)) return failed;
  input.cluster_admin = credential(trimmed_text(extra, "cluster_admin_user"), std::move(password));
  if (!secret(extra, "infobase_password_alias", password)) return failed;
  input.infobase_admin = credential(trimmed_text(extra, "infobase_admin_user"), std::move(password));
  if (const auto list = extra.find("infobases"); list != extra.end() && list->is_array()) {
    for (const Value& entry : *list) {
      const auto own = qel_exec_core::profile_mcp::infobase_admin(entry);
      if (!own) continue;
      if (!secret(entry, "infobase_password_alias", password)) return failed;
      // The infobase is left out of infobase_admins, and admins_without_password_note later names
      // it to the user. Adding it with an empty password would hide that gap.
      if (password.empty()) {
        log::warn(kIpcTarget, "свой администратор базы задан, а пароля в хранилище нет; сведения о базе спросим под общим",
                  {{"infobase_id", trimmed_text(entry, "id")}});
        continue;
      }
      input.infobase_admins.push_back({trimmed_text(entry, "id"), own->user, std::move(password)});
    }
  }
  input.os.ssh_login = trimmed_text(extra, "ssh_user");
  if (!secret(extra, "ssh_key_alias", input.os.ssh_private_key)) return failed;
  input.os.winrm_login = trimmed_text(extra, "winrm_user");
  if (!secret(extra, "winrm_password_alias", input.os.winrm_password)) return failed;
  // The match is exact: "Windows" or another value leaves server_os unset.
  if (const std::string os = trimmed_text(extra, "server_os"); os == "windows" || os == "linux") input.server_os = os;
  return input;
}

autodetect::phases::server::DetailLimits infobase_list_phase(std::chrono::nanoseconds limit, const Value& extra) {
  autodetect::phases::server::DetailLimits limits;
  // Three quarters of the phase limit go to the details, and one request gets at most 10 seconds.
  // A limit of 30 s gives a budget of 22.5 s and 10 s per request; a limit of 8 s gives 6 s for
  // both.
  limits.budget = limit * 3 / 4;
  limits.per_request = std::min<std::chrono::nanoseconds>(limits.budget, std::chrono::seconds(10));
  if (const auto list = extra.find("infobases"); list != extra.end() && list->is_array()) {
    for (const Value& entry : *list) {
      // For these infobases merge_entry can fall back on stored database members, so missing
      // details cost less than for an infobase without them. Lower case makes two spellings of one
      // id the same text.
      if (!trimmed_text(entry, "dbms").empty()) limits.ask_last.insert(lower_ascii(trimmed_text(entry, "id")));
    }
  }
  return limits;
}

}  // namespace qel_executor::commands::infobases
