// An in-memory secret store whose reads can be made to fail.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::testing {

// Secrets are held in a map keyed by service and account. The error set by fail_with affects get()
// alone; the other operations go on working on the map.
class FakeSecretStore final : public qel_keyring::SecretStore {
 public:
  // Stores a secret under a profile-style alias, split at the first "::". The separator must be
  // present: "a::b" has it at index 1, so the service is "a" and the account starts at index 3.
  void put(std::string_view alias, std::string secret) {
    const auto colon = alias.find("::");
    secrets_[{std::string(alias.substr(0, colon)), std::string(alias.substr(colon + 2))}] = std::move(secret);
  }
  // Every read fails with this error from now on.
  void fail_with(qel_keyring::KeyringError error) { failure_ = std::move(error); }
  int reads() const { return reads_; }

  std::string debug_text() const override { return "FakeSecretStore"; }
  // Names are compared exactly, and the service plays no part in the answer.
  bool same_account(std::string_view, std::string_view first, std::string_view second) const override {
    return first == second;
  }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  std::expected<void, qel_keyring::KeyringError> set(std::string_view service, std::string_view account,
                                                     std::string_view secret) override {
    secrets_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view service,
                                                            std::string_view account) override {
    // Counted before anything can go wrong, so failed reads and misses count too. Tests rely on
    // this to prove that no read was attempted.
    ++reads_;
    // Hands out a copy, so the error stays set for later reads.
    if (failure_) return std::unexpected(*failure_);
    const auto it = secrets_.find({std::string(service), std::string(account)});
    if (it == secrets_.end()) {
      return std::unexpected(
          qel_keyring::KeyringError{qel_keyring::KeyringError::NotFound{std::string(service), std::string(account)}});
    }
    return it->second;
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view service, std::string_view account) override {
    // Removing an entry that does not exist is a success as well.
    secrets_.erase({std::string(service), std::string(account)});
    return {};
  }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view service, std::string_view account) override {
    // Not counted as a read.
    return secrets_.contains({std::string(service), std::string(account)});
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::optional<qel_keyring::KeyringError> failure_;
  int reads_ = 0;
};

}  // namespace qel_exec_launcher::testing
