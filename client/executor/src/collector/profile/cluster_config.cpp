/*
 * Builds the settings for polling the cluster from the environment profile and the keychain. The
 * address decides whether there is any polling at all; the two admin logins are optional extras,
 * looked up by the same routine with different key names and messages. A login that cannot be
 * obtained leaves its field empty and does not stop the configuration.
 */
#include "collector/profile/keys.hpp"
#include "qel_executor/collector/profile/profile.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::profile {

namespace log = qel_observability;

const LoginKeys kClusterLoginKeys{
    .user_key = "cluster_admin_user",
    .alias_key = "cluster_password_alias",
    .bad_alias = "cluster_password_alias is not `<service>::<account>`; rac without admin",
    .not_in_keychain = "cluster admin password not in keychain; rac without admin",
    .store_failed = "keychain read failed; rac without admin",
};

const LoginKeys kAgentLoginKeys{
    .user_key = "agent_admin_user",
    .alias_key = "agent_password_alias",
    .bad_alias = "agent_password_alias is not `<service>::<account>`; agent version without admin",
    .not_in_keychain = "agent admin password not in keychain; agent version without admin",
    .store_failed = "keychain read failed; agent version without admin",
};

// An empty result covers both a login that was not configured and one that failed. The log tells
// them apart, since a missing user or alias returns silently and the other cases warn.
std::optional<AdminLogin> admin_login(const nlohmann::json& profile, qel_keyring::SecretStore& secrets,
                                      const LoginKeys& keys) {
  auto user = non_empty_text(profile, keys.user_key);
  const auto alias = non_empty_text(profile, keys.alias_key);
  if (!user || !alias) return std::nullopt;
  // The alias is split before the store is touched, so a malformed one never causes a keychain
  // read.
  const auto parts = qel_keyring::split_key(*alias);
  if (!parts) {
    log::warn(kLogTarget, keys.bad_alias);
    return std::nullopt;
  }
  auto secret = secrets.get(parts->first, parts->second);
  if (secret) return AdminLogin{std::move(*user), std::move(*secret)};
  // A password that was never stored gets its own message; other store errors are logged with
  // their text.
  if (secret.error().is<qel_keyring::KeyringError::NotFound>()) {
    log::warn(kLogTarget, keys.not_in_keychain);
  } else {
    log::warn(kLogTarget, keys.store_failed, {{"error", qel_keyring::error_display(secret.error())}});
  }
  return std::nullopt;
}

std::optional<ClusterPollConfig> cluster_config(const nlohmann::json& profile, qel_keyring::SecretStore& secrets) {
  const auto address = non_empty_text(profile, "cluster_address");
  if (!address) {
    log::info(kLogTarget, "no cluster_address in profile; cluster series disabled");
    return std::nullopt;
  }
  auto split = qel_exec_core::split_host_port(*address, 1545);
  ClusterPollConfig config;
  // The bare program name, looked for along the search path: rac.exe on
  // Windows, rac on Linux.
  config.rac_path = non_empty_text(profile, "rac_path")
                        .value_or("rac" + std::string(qel_platform::process::executable_suffix()));
  config.host = std::move(split.host);
  // Reading port after host has been moved out is fine, as the move affects that one member.
  config.port = split.port;
  config.cluster_login = admin_login(profile, secrets, kClusterLoginKeys);
  config.agent_login = admin_login(profile, secrets, kAgentLoginKeys);
  return config;
}

}  // namespace qel_executor::collector::profile
