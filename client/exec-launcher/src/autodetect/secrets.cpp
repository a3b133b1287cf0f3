/*
 * Writes probe secrets to the keychain and removes those that no outcome ended up using. A stored
 * secret is noted in the run's ledger, its alias is handed out once an outcome carries it, and
 * closing the ledger deletes the rest. Closing happens once; a secret noted later is deleted on
 * the spot, so a late probe leaves nothing behind as long as the delete succeeds.
 */
#include "qel_exec_launcher/autodetect/secrets.hpp"

#include <fmt/format.h>


#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect {

namespace log = qel_observability;

namespace {
constexpr std::string_view kSecretsTarget = "qel::autodetect";
}

// Returns the alias under which the secret can be found again, or nothing if it is empty or the
// write failed. For "1d-er" and "ssh" the account is "qel/1d-er/ssh", so storing again for the
// same label, id and purpose addresses the same entry.
std::optional<std::string> store_secret(std::string_view label, qel_keyring::SecretStore& store,
                                        std::string_view mcp_id, std::string_view purpose, std::string_view secret) {
  if (secret.empty()) return std::nullopt;
  const std::string service = fmt::format("com.qel.{}.mcp-{}", label, mcp_id);
  const std::string account = fmt::format("qel/{}/{}", mcp_id, purpose);
  if (auto written = store.set(service, account, secret); !written) {
    log::warn(kSecretsTarget, "keychain write failed; secret passed via _meta only",
              {{"mcp_id", mcp_id}, {"error", qel_keyring::error_display(written.error())}});
    return std::nullopt;
  }
  return qel_keyring::key_of(service, account);
}

nlohmann::json cluster_secrets(std::string_view cluster_password, std::string_view infobase_password) {
  return {{"cluster_password", cluster_password}, {"infobase_password", infobase_password}};
}

void remove_secret(qel_keyring::SecretStore& store, std::string_view alias) {
  const auto key = qel_keyring::split_key(alias);
  if (!key) return;
  auto removed = store.remove(key->first, key->second);
  // An entry that is already gone is the wanted state and is not logged. Other failures are logged
  // and not passed on.
  if (!removed && !removed.error().is<qel_keyring::KeyringError::NotFound>()) {
    log::warn(kSecretsTarget, "keychain delete of an unused probe secret failed",
              {{"alias", alias}, {"error", qel_keyring::error_display(removed.error())}});
  }
}

bool SecretLedger::note(qel_keyring::SecretStoreHandle store, std::string alias) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      stored_.emplace_back(std::move(store), std::move(alias));
      return true;
    }
  }
  // Reached only when the ledger is closed, with `store` and `alias` not yet moved from. The
  // keychain call is made after the mutex is released.
  remove_secret(*store, alias);
  return false;
}

// Must come before the sweep to have an effect: an alias handed out after closing may already be
// deleted.
void SecretLedger::hand_out(const std::vector<std::string>& aliases) {
  std::lock_guard lock(mutex_);
  handed_out_.insert(aliases.begin(), aliases.end());
}

void SecretLedger::close_and_sweep() {
  std::vector<std::pair<qel_keyring::SecretStoreHandle, std::string>> unused;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    for (auto& entry : stored_) {
      if (!handed_out_.contains(entry.second)) unused.push_back(std::move(entry));
    }
    stored_.clear();
  }
  for (const auto& [store, alias] : unused) remove_secret(*store, alias);
  if (!unused.empty()) log::info(kSecretsTarget, "unused probe secrets removed from the keychain", {{"count", unused.size()}});
}

}  // namespace qel_exec_launcher::autodetect
