// A secret store that holds nothing, for tests and benchmarks whose
// profiles name no secret; tests override what their store holds.
#pragma once

#include <string>
#include <string_view>

#include "qel_keyring/secret_store.hpp"

namespace qel_keyring::testing {

class NoSecrets : public SecretStore {
 public:
  std::string debug_text() const override { return "NoSecrets"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  std::expected<void, KeyringError> set(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::expected<std::string, KeyringError> get(std::string_view service, std::string_view account) override {
    return std::unexpected(KeyringError{KeyringError::NotFound{std::string(service), std::string(account)}});
  }
  std::expected<void, KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, KeyringError> has(std::string_view, std::string_view) override { return false; }
};

}  // namespace qel_keyring::testing
