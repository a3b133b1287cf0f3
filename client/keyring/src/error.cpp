#include "qel_keyring/error.hpp"

#include <fmt/format.h>

namespace qel_keyring {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string error_display(const KeyringError& error) {
  return std::visit(
      Overloaded{
          [](const KeyringError::NotFound& e) {
            return fmt::format("no credential found for service='{}' account='{}'", e.service, e.account);
          },
          [](const KeyringError::TooLarge& e) { return fmt::format("secret too large: {} bytes (max {})", e.len, e.max); },
          [](const KeyringError::SecretServiceUnavailable&) {
            return std::string("secret-service unavailable; requires desktop session (gnome-keyring or KWallet)");
          },
          [](const KeyringError::StoreUnreadable& e) {
            return fmt::format("machine secret store at {} is unreadable: {}", e.path, e.detail);
          },
          [](const KeyringError::Backend& e) { return fmt::format("keyring backend error: {}", e.source); },
      },
      error.value);
}

std::string error_debug(const KeyringError& error) {
  return std::visit(
      Overloaded{
          [](const KeyringError::NotFound& e) {
            return fmt::format("NotFound {{ service: {:?}, account: {:?} }}", e.service, e.account);
          },
          [](const KeyringError::TooLarge& e) { return fmt::format("TooLarge {{ len: {}, max: {} }}", e.len, e.max); },
          [](const KeyringError::SecretServiceUnavailable& e) {
            return fmt::format("SecretServiceUnavailable {{ source: {:?} }}", e.source);
          },
          [](const KeyringError::StoreUnreadable& e) {
            return fmt::format("StoreUnreadable {{ path: {:?}, detail: {:?} }}", e.path, e.detail);
          },
          [](const KeyringError::Backend& e) { return fmt::format("Backend {{ source: {:?} }}", e.source); },
      },
      error.value);
}

}  // namespace qel_keyring
