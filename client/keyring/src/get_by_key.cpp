#include "qel_keyring/alias.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_keyring {

std::expected<AliasLookup, KeyringError> get_by_key(SecretStore& store, std::optional<std::string_view> alias) {
  if (!alias || alias->empty()) return AliasLookup{AliasLookup::Kind::NoAlias, {}};
  const auto parts = split_key(*alias);
  if (!parts) return AliasLookup{AliasLookup::Kind::MalformedAlias, {}};
  auto secret = store.get(parts->first, parts->second);
  if (secret) return AliasLookup{AliasLookup::Kind::Found, std::move(*secret)};
  if (secret.error().is<KeyringError::NotFound>()) return AliasLookup{AliasLookup::Kind::NotStored, {}};
  return std::unexpected(std::move(secret.error()));
}

}  // namespace qel_keyring
