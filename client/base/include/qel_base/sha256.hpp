// SHA-256 digests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qel_base::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest digest(std::span<const std::uint8_t> bytes);
Digest digest(std::string_view bytes);

// 64 lower-case hex digits of the digest.
std::string hex_digest(std::span<const std::uint8_t> bytes);
std::string hex_digest(std::string_view bytes);

// HMAC-SHA-256 under one key, kept ready: each digest costs two SHA-256
// runs over the message and the inner digest, not a new key set-up.
class Hmac {
 public:
  explicit Hmac(std::span<const std::uint8_t> key);
  ~Hmac();
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  // Safe to call from any number of threads at once.
  Digest digest(std::string_view bytes) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// For input that arrives in pieces (files, streams).
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Ends the digest; the hasher starts over afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qel_base::sha256
