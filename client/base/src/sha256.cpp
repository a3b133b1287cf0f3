#include "qel_base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "qel_base/hex.hpp"

namespace qel_base::sha256 {
namespace {

// EVP calls fail only when memory runs out or the library is broken; there is
// no digest to return then.
void check(int ok, const char* what) {
  if (ok != 1) {
    std::fprintf(stderr, "fatal: OpenSSL %s failed\n", what);
    std::abort();
  }
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

struct Hasher::State {
  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) check(0, "EVP_MD_CTX_new");
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  EVP_MD_CTX* ctx;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
  check(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::uint8_t> bytes) {
  check(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

void Hasher::update(std::string_view bytes) { update(as_bytes(bytes)); }

Digest Hasher::finish() {
  Digest out{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(state_->ctx, out.data(), &len), "EVP_DigestFinal_ex");
  check(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
  return out;
}

Digest digest(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned int len = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr), "EVP_Digest");
  return out;
}

Digest digest(std::string_view bytes) { return digest(as_bytes(bytes)); }

std::string hex_digest(std::span<const std::uint8_t> bytes) { return hex::encode(digest(bytes)); }

std::string hex_digest(std::string_view bytes) { return hex::encode(digest(bytes)); }

}  // namespace qel_base::sha256
