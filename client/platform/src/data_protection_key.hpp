// The machine key file of data protection.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "qel_platform/data_protection.hpp"

namespace qel_platform::data_protection::detail {

inline constexpr std::size_t kKeySize = 32;

// Holds the key and wipes it when dropped.
class MachineKey {
 public:
  MachineKey() = default;
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;
  MachineKey(MachineKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), kKeySize); }
  MachineKey& operator=(MachineKey&&) = delete;
  ~MachineKey() { wipe(bytes_.data(), kKeySize); }

  std::array<std::uint8_t, kKeySize>& bytes() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

// Reads the existing key.
std::expected<MachineKey, Error> load_key(const std::filesystem::path& key_dir);

// Reads the key, making it first when the folder has none. Racing processes
// end up with the same key: a new key is linked into place, never renamed
// over an existing one.
std::expected<MachineKey, Error> load_or_create_key(const std::filesystem::path& key_dir);

}  // namespace qel_platform::data_protection::detail
