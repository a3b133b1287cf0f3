// Machine-scope data protection: the stand-in for Windows DPAPI with
// CRYPTPROTECT_LOCAL_MACHINE. Data is sealed with AES-256-GCM under a random
// 256-bit key kept in a file that only the accounts sharing the machine scope
// can read (machine_scope.hpp); the key is made on first use and never
// replaced, so every process of the machine that can read the key file can
// open what any of them sealed, and no other machine can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform::data_protection {

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;

// Overwrites what it hands back, so buffers of secrets leave no copy behind
// even when a vector grows.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: allocator rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

enum class ErrorKind {
  KeyUnavailable,  // the key file cannot be made or read
  NotProtected,    // the input is not a blob of ours
  NotAuthentic,    // a blob of ours that this machine's key does not open
  TooLarge,        // input of 2^32 bytes or more
  Crypto,          // the cipher itself failed
};

struct Error {
  ErrorKind kind = ErrorKind::Crypto;
  std::string message;  // English, names the key file where one is involved
};

// How failures name the facility and its two calls: on Windows DPAPI and
// CryptProtectData / CryptUnprotectData, here the key file's store.
struct Naming {
  std::string_view facility;
  std::string_view protect;
  std::string_view unprotect;
};
const Naming& naming();

// Inputs must be shorter than this.
inline constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 32;

// The program-data folder joined with "qel": where the machine key lives.
std::filesystem::path default_key_dir();

// The key file inside a key folder.
std::filesystem::path key_path(const std::filesystem::path& key_dir);

// Seals data; creates the machine key when the folder has none yet.
std::expected<Bytes, Error> protect(std::span<const std::uint8_t> data,
                                    const std::filesystem::path& key_dir = default_key_dir());

// Opens a sealed blob. Never creates a key: with no key nothing was sealed.
std::expected<Bytes, Error> unprotect(std::span<const std::uint8_t> blob,
                                      const std::filesystem::path& key_dir = default_key_dir());

}  // namespace qel_platform::data_protection
