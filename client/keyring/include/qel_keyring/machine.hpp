// The machine-wide secret store: every secret of the machine in one file,
// secrets.dat in the program data directory, sealed by machine-scope data
// protection. The desktop program, the collector and the seeding tool share
// it: writers serialize through secrets.lock and replace the file whole;
// readers take no lock. Nothing is cached.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"

namespace qel_keyring {

namespace detail {
class ReadStreak;
}

inline constexpr std::size_t kMaxSecretLen = 32768;

// What the store waits with and where its key lives; tests replace these.
struct MachineStoreOptions {
  std::shared_ptr<const qel_platform::Clock> clock = qel_platform::system_clock();
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Folder of the machine key; empty means the data-protection default.
  std::filesystem::path key_dir;
};

class MachineKeyringStore final : public SecretStore {
 public:
  explicit MachineKeyringStore(std::filesystem::path path, MachineStoreOptions options = {});

  const std::filesystem::path& path() const { return path_; }

  // MachineKeyringStore { path: "…" }
  std::string debug_text() const override;
  bool same_account(std::string_view service, std::string_view first, std::string_view second) const override;
  bool same_entry(std::string_view first_service, std::string_view first_account, std::string_view second_service,
                  std::string_view second_account) const override;
  std::expected<void, KeyringError> set(std::string_view service, std::string_view account,
                                        std::string_view secret) override;
  std::expected<std::string, KeyringError> get(std::string_view service, std::string_view account) override;
  std::expected<void, KeyringError> remove(std::string_view service, std::string_view account) override;
  std::expected<bool, KeyringError> has(std::string_view service, std::string_view account) override;
  // Under the writers' lock, so that two processes end with one secret.
  std::expected<std::string, KeyringError> create_if_absent(std::string_view service, std::string_view account,
                                                            std::string_view secret) override;
  std::expected<std::vector<std::string>, KeyringError> all_secrets() override;
  // The stamps of the store file and of the machine key: every writer
  // replaces the file whole, so each write gives it a new one. "absent" for
  // either while there is none.
  std::string change_stamp() override;
  // One warning for a streak of failed reads, whatever reads the store.
  bool logs_read_failures() const override { return true; }

 private:
  std::filesystem::path path_;
  MachineStoreOptions options_;
  // Shared by copies of the handle: they read the same store.
  std::shared_ptr<detail::ReadStreak> streak_;
};

// secrets.dat in the program data directory; Backend when that directory
// is unknown.
std::expected<std::filesystem::path, KeyringError> default_store_path();

// A new handle over the default store path. Stops the program when the
// program data directory is unknown: the secrets would have nowhere to live.
SecretStoreHandle machine_store();

}  // namespace qel_keyring
