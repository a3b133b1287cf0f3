#include "qel_keyring/machine.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "qel_observability/file.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/data_protection.hpp"
#include "qel_platform/files.hpp"
#include "store_lock.hpp"
#include "read_streak.hpp"
#include "table.hpp"

namespace qel_keyring {
namespace {

constexpr std::string_view kTarget = "qel::keyring";
constexpr std::string_view kNoDataDir = "каталог данных программы неизвестен — хранилищу секретов негде лежать";

KeyringError not_found(std::string_view service, std::string_view account) {
  return KeyringError{KeyringError::NotFound{std::string(service), std::string(account)}};
}

}  // namespace

MachineKeyringStore::MachineKeyringStore(std::filesystem::path path, MachineStoreOptions options)
    : path_(std::move(path)), options_(std::move(options)), streak_(std::make_shared<detail::ReadStreak>()) {}

std::string MachineKeyringStore::debug_text() const {
  return fmt::format("MachineKeyringStore {{ path: {:?} }}", path_.string());
}

bool MachineKeyringStore::same_account(std::string_view, std::string_view first, std::string_view second) const {
  return first == second;
}

bool MachineKeyringStore::same_entry(std::string_view first_service, std::string_view first_account,
                                     std::string_view second_service, std::string_view second_account) const {
  return first_service == second_service && first_account == second_account;
}

std::expected<void, KeyringError> MachineKeyringStore::set(std::string_view service, std::string_view account,
                                                           std::string_view secret) {
  if (secret.size() > kMaxSecretLen) {
    return std::unexpected(KeyringError{KeyringError::TooLarge{secret.size(), kMaxSecretLen}});
  }
  auto held = detail::lock(path_, options_);
  if (!held) return std::unexpected(held.error());
  detail::LockGuard guard(std::move(*held));
  auto table = detail::read_table(path_, options_, *streak_);
  if (!table) return std::unexpected(table.error());
  table->put(service, account, secret);
  table->version = detail::kFormatVersion;
  if (auto written = detail::write_table(path_, *table, options_); !written) return written;
  qel_observability::debug(kTarget, "secret stored in machine store",
                           {{"service", service}, {"account", account}, {"len", secret.size()}, {"encrypted", true}});
  return {};
}

std::expected<std::string, KeyringError> MachineKeyringStore::get(std::string_view service, std::string_view account) {
  auto table = detail::read_table(path_, options_, *streak_);
  if (!table) return std::unexpected(table.error());
  const std::string* secret = table->find(service, account);
  if (secret == nullptr) return std::unexpected(not_found(service, account));
  qel_observability::debug(kTarget, "secret retrieved from machine store",
                           {{"service", service}, {"account", account}, {"len", secret->size()}});
  return *secret;
}

std::expected<void, KeyringError> MachineKeyringStore::remove(std::string_view service, std::string_view account) {
  auto held = detail::lock(path_, options_);
  if (!held) return std::unexpected(held.error());
  detail::LockGuard guard(std::move(*held));
  auto table = detail::read_table(path_, options_, *streak_);
  if (!table) return std::unexpected(table.error());
  if (!table->erase(service, account)) return std::unexpected(not_found(service, account));
  table->version = detail::kFormatVersion;
  if (auto written = detail::write_table(path_, *table, options_); !written) return written;
  qel_observability::debug(kTarget, "secret deleted from machine store", {{"service", service}, {"account", account}});
  return {};
}

std::expected<bool, KeyringError> MachineKeyringStore::has(std::string_view service, std::string_view account) {
  auto table = detail::read_table(path_, options_, *streak_);
  if (!table) return std::unexpected(table.error());
  const bool present = table->find(service, account) != nullptr;
  qel_observability::debug(kTarget, "secret presence checked in machine store",
                           {{"service", service}, {"account", account}, {"present", present}});
  return present;
}

std::expected<std::string, KeyringError> MachineKeyringStore::create_if_absent(std::string_view service,
                                                                              std::string_view account,
                                                                              std::string_view secret) {
  if (secret.size() > kMaxSecretLen) {
    return std::unexpected(KeyringError{KeyringError::TooLarge{secret.size(), kMaxSecretLen}});
  }
  auto held = detail::lock(path_, options_);
  if (!held) return std::unexpected(held.error());
  detail::LockGuard guard(std::move(*held));
  auto table = detail::read_table(path_, options_, *streak_);
  if (!table) return std::unexpected(table.error());
  if (const std::string* found = table->find(service, account); found != nullptr) return *found;
  table->put(service, account, secret);
  table->version = detail::kFormatVersion;
  if (auto written = detail::write_table(path_, *table, options_); !written) return std::unexpected(written.error());
  qel_observability::debug(kTarget, "secret created in machine store",
                           {{"service", service}, {"account", account}, {"len", secret.size()}, {"encrypted", true}});
  return std::string(secret);
}

std::expected<std::vector<std::string>, KeyringError> MachineKeyringStore::all_secrets() {
  auto table = detail::read_table(path_, options_, *streak_);
  if (!table) return std::unexpected(table.error());
  std::vector<std::string> secrets;
  for (const auto& [service, accounts] : table->entries) {
    for (const auto& [account, secret] : accounts) secrets.push_back(secret);
  }
  qel_observability::debug(kTarget, "secrets listed from machine store", {{"count", secrets.size()}});
  return secrets;
}

// A read needs the machine key as much as the file: a key that comes back
// after it could not be read is a change too.
std::string MachineKeyringStore::change_stamp() {
  const std::filesystem::path key = qel_platform::data_protection::key_path(detail::key_dir_of(options_));
  return qel_platform::files::file_stamp(path_).value_or("absent") + " " +
         qel_platform::files::file_stamp(key).value_or("absent");
}

std::expected<std::filesystem::path, KeyringError> default_store_path() {
  auto dir = qel_observability::program_data_dir();
  if (!dir) return std::unexpected(KeyringError{KeyringError::Backend{std::string(kNoDataDir)}});
  return *dir / "secrets.dat";
}

SecretStoreHandle machine_store() {
  auto path = default_store_path();
  if (!path) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoDataDir.size()), kNoDataDir.data());
    std::abort();
  }
  return std::make_shared<MachineKeyringStore>(std::move(*path));
}

}  // namespace qel_keyring
