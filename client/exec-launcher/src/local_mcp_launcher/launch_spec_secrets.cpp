#include <fmt/format.h>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

std::expected<std::optional<std::string>, LaunchError> load_alias_secret(std::string_view mcp_id, const Json& settings,
                                                                         std::string_view alias_key,
                                                                         SecretStore& store) {
  if (!settings.is_object()) return std::nullopt;
  const auto it = settings.find(alias_key);
  if (it == settings.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  const auto& alias = it->get_ref<const std::string&>();
  const auto key = qel_keyring::split_key(alias);
  if (!key) {
    return std::unexpected(LaunchError{LaunchError::SecretUnavailable{
        std::string(mcp_id), fmt::format("alias `{}` is not in `<service>::<account>` form", alias)}});
  }
  auto secret = store.get(key->first, key->second);
  if (secret) {
    // A stored secret may show up in any output of the program's, not only
    // in what this server answers: the program-wide mask learns it. Typed
    // ones never get here and stay with their own call's mask.
    qel_exec_core::anonymizer::adapter_log_mask::register_stored_secrets({*secret});
    return std::move(*secret);
  }
  if (secret.error().is<qel_keyring::KeyringError::NotFound>()) {
    qel_observability::warn("qel::mcp",
                            "secret alias present in profile but not found in keychain; launching without it",
                            {{"mcp_id", mcp_id}, {"alias_key", alias_key}});
    return std::nullopt;
  }
  return std::unexpected(
      LaunchError{LaunchError::SecretUnavailable{std::string(mcp_id), qel_keyring::error_display(secret.error())}});
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
