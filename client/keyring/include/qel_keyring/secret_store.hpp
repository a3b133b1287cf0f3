// The interface every caller reads, writes, deletes and tests secrets
// through. Operations block and may be called from any thread at once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_keyring/error.hpp"

namespace qel_keyring {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Diagnostic text of the store object.
  virtual std::string debug_text() const = 0;
  // Whether two account texts name the same account of the service.
  virtual bool same_account(std::string_view service, std::string_view first, std::string_view second) const = 0;
  // Whether two pairs name the same entry.
  virtual bool same_entry(std::string_view first_service, std::string_view first_account,
                          std::string_view second_service, std::string_view second_account) const = 0;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, KeyringError> set(std::string_view service, std::string_view account,
                                                std::string_view secret) = 0;
  // NotFound when the entry is absent.
  virtual std::expected<std::string, KeyringError> get(std::string_view service, std::string_view account) = 0;
  // The delete operation; NotFound when the entry is absent.
  virtual std::expected<void, KeyringError> remove(std::string_view service, std::string_view account) = 0;
  virtual std::expected<bool, KeyringError> has(std::string_view service, std::string_view account) = 0;
  // Stores the secret only while the entry is absent and answers the secret
  // the entry holds afterwards: the given one, or the one another writer
  // stored first. This form reads, then writes; a store that serialises its
  // writers across processes makes the two one step.
  virtual std::expected<std::string, KeyringError> create_if_absent(std::string_view service,
                                                                    std::string_view account,
                                                                    std::string_view secret);
  // Every secret the store holds, for a mask that must hide them all
  // wherever they turn up. Backend from a store that cannot list its
  // entries (one that only stands in for a store in a test).
  virtual std::expected<std::vector<std::string>, KeyringError> all_secrets();
  // A cheap text that differs after any program changed the store, so that
  // a mask can follow the store without reading it whole each time; empty
  // from a store that cannot tell.
  virtual std::string change_stamp();
  // Whether the store logs its failed reads itself, one warning for a
  // streak of them: a caller then tells of the failures it meets at debug
  // level, so that the program warns once.
  virtual bool logs_read_failures() const { return false; }
};

using SecretStoreHandle = std::shared_ptr<SecretStore>;

struct AliasLookup {
  enum class Kind {
    Found,           // secret holds the value
    NoAlias,         // no alias, or an empty one
    MalformedAlias,  // not "<service>::<account>"
    NotStored,       // well formed, but the store has no such entry
  };
  Kind kind = Kind::NoAlias;
  std::string secret;
};

// Resolves an alias to its secret in one call; fails only with the store's
// errors other than NotFound.
std::expected<AliasLookup, KeyringError> get_by_key(SecretStore& store, std::optional<std::string_view> alias);

}  // namespace qel_keyring
