// The stable pseudonym under which this client contributes to the shared
// knowledge base, kept in the machine secret store.
#pragma once

#include <expected>
#include <qel_keyring/error.hpp>
#include <qel_keyring/secret_store.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "qel_platform/random.hpp"

namespace qel_exec_core::anonymizer::pseudonym_l3 {

// "pseudonym_" and 8 lower-case hex digits.
struct ContributorPseudonym {
  std::string value;
  friend bool operator==(const ContributorPseudonym&, const ContributorPseudonym&) = default;
};

// Why there is no pseudonym to contribute under. A malformed stored entry is
// left as it is, so no request goes out until someone mends or removes it.
class PseudonymError {
 public:
  struct Keyring {
    qel_keyring::KeyringError error;
  };
  struct InvalidPseudonym {
    std::string stored;
  };
  using Value = std::variant<Keyring, InvalidPseudonym>;

  explicit PseudonymError(Value value) : value_(std::move(value)) {}
  const Value& value() const { return value_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  // The store's own text, or "invalid pseudonym in keychain: <n> bytes
  // (expected pattern `pseudonym_<8hex>`)": never the stored text.
  std::string text() const;

 private:
  Value value_;
};

// "com.qel.<area>.l3.contributor_pseudonym".
std::string service_name(std::string_view area);

bool is_well_formed(std::string_view value);

// Reads the area's pseudonym (account "primary"), or makes one from 32 random
// bits and stores it when there is none; of two makers at once, the one
// stored first wins and both answer it. Store errors other than "not found"
// are passed on. Blocks on the store: asynchronous callers run it on the pool
// for blocking work.
std::expected<ContributorPseudonym, PseudonymError> load_or_create_pseudonym(qel_keyring::SecretStore& store,
                                                                             std::string_view area,
                                                                             qel_platform::Random& random);

}  // namespace qel_exec_core::anonymizer::pseudonym_l3
