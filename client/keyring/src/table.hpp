// The store file's content: one sealed blob of compact JSON
// {"version":1,"entries":{service:{account:secret}}}.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "qel_keyring/error.hpp"
#include "qel_keyring/machine.hpp"
#include "read_streak.hpp"

namespace qel_keyring::detail {

inline constexpr std::uint32_t kFormatVersion = 1;

using Accounts = std::map<std::string, std::string>;

// The whole table in memory; its secrets are zeroed when it is dropped.
struct Table {
  std::uint32_t version = 0;
  std::map<std::string, Accounts> entries;

  Table() = default;
  Table(Table&&) = default;
  Table& operator=(Table&&) = delete;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table();

  const std::string* find(std::string_view service, std::string_view account) const;
  // Adds or replaces; a replaced secret is zeroed first.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  // Removes the account and a service left without accounts; false when absent.
  bool erase(std::string_view service, std::string_view account);
};

// The folder of the machine key the options name.
std::filesystem::path key_dir_of(const MachineStoreOptions& options);

// Reads, opens and parses the store file; an absent file is an empty
// table with format number 0. Its failures are logged as `streak` says.
std::expected<Table, KeyringError> read_table(const std::filesystem::path& store_path, const MachineStoreOptions& options,
                                              ReadStreak& streak);

// Replaces the store file whole through a temporary file and a rename.
std::expected<void, KeyringError> write_table(const std::filesystem::path& store_path, const Table& table,
                                              const MachineStoreOptions& options);

// "<store file name>.<pid>.<nanoseconds>.tmp" beside the store: the name
// every program writing the store gives its temporary file, so that each
// sweeps the others' leftovers.
std::filesystem::path temp_path(const std::filesystem::path& store_path, const qel_platform::Clock& clock);

// The compact JSON text of the table; Backend when a text is not UTF-8.
std::expected<std::string, KeyringError> encode_table(const Table& table);

}  // namespace qel_keyring::detail
