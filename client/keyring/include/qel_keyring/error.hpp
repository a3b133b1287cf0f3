// The failure of a secret-store operation.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace qel_keyring {

struct KeyringError {
  // The store holds no secret for the pair; absence, not a fault.
  struct NotFound {
    std::string service;
    std::string account;
  };
  struct TooLarge {
    std::size_t len = 0;
    std::size_t max = 0;
  };
  // A desktop-session secret service is out of reach; the machine store
  // never answers this.
  struct SecretServiceUnavailable {
    std::string source;
  };
  // The store file is there but cannot be decrypted or understood.
  struct StoreUnreadable {
    std::string path;
    std::string detail;
  };
  // Any other failure: file system, lock, data protection, the store itself.
  struct Backend {
    std::string source;  // the carried error's display text
    // The file modes refused this account: it is outside the group that
    // shares the machine's secrets.
    bool outside_group = false;
  };

  std::variant<NotFound, TooLarge, SecretServiceUnavailable, StoreUnreadable, Backend> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// "no credential found for service='…' account='…'" and the other fixed
// texts that callers put into their own messages and logs.
std::string error_display(const KeyringError& error);

// The variant and its fields, e.g. TooLarge { len: 5, max: 4 }.
std::string error_debug(const KeyringError& error);

}  // namespace qel_keyring
