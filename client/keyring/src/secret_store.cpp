// The read-then-write form of creating an absent entry, and the listing and
// change stamp a store without them answers.
#include "qel_keyring/secret_store.hpp"

namespace qel_keyring {

std::expected<std::string, KeyringError> SecretStore::create_if_absent(std::string_view service,
                                                                      std::string_view account,
                                                                      std::string_view secret) {
  auto found = get(service, account);
  if (found) return std::move(*found);
  if (!found.error().is<KeyringError::NotFound>()) return std::unexpected(std::move(found.error()));
  if (auto written = set(service, account, secret); !written) return std::unexpected(std::move(written.error()));
  return std::string(secret);
}

std::expected<std::vector<std::string>, KeyringError> SecretStore::all_secrets() {
  return std::unexpected(KeyringError{KeyringError::Backend{"хранилище не перечисляет свои секреты"}});
}

std::string SecretStore::change_stamp() { return {}; }

}  // namespace qel_keyring
