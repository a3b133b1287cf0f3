/*
 * Computes SHA-256 digests and HMACs through OpenSSL's EVP interface. Data can be fed in pieces to
 * a hasher, passed whole to the free functions, or authenticated with a key whose pads are
 * absorbed once and then reused. The keyed path copies its prepared contexts into a per-thread
 * working context, so the stored ones stay unchanged between messages. A failed OpenSSL call ends
 * the process, so callers get no error to handle.
 */
#include "qel_base/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "qel_base/hex.hpp"

namespace qel_base::sha256 {
namespace {

// EVP calls fail only when memory runs out or the library is broken; there is
// no digest to return then.
void check(int ok, const char* what) {
  // EVP functions report success as 1, so other values count as failure.
  if (ok != 1) {
    std::fprintf(stderr, "fatal: OpenSSL %s failed\n", what);
    std::abort();
  }
}

// The span refers to the caller's characters without copying them, so it must not outlive them.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

struct Hasher::State {
  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) check(0, "EVP_MD_CTX_new");
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  // The state owns a raw context; a copy would free the same pointer twice.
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
  // A finalised context has to be initialised again before it takes more data. Doing so here lets
  // the same hasher start on a new message right after finish.
  check(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
  return out;
}

struct Hmac::State {
  // The digest contexts with the key's inner and outer pads absorbed.
  EVP_MD_CTX* inner = EVP_MD_CTX_new();
  EVP_MD_CTX* outer = EVP_MD_CTX_new();
  State() {
    if (inner == nullptr || outer == nullptr) check(0, "EVP_MD_CTX_new");
  }
  ~State() {
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

namespace {

constexpr std::size_t kBlock = 64;

void absorb_pad(EVP_MD_CTX* ctx, const std::array<std::uint8_t, kBlock>& key, std::uint8_t pad) {
  std::array<std::uint8_t, kBlock> block{};
  // The key must already fill the block, padded with zeros. Past the end of a short key the block
  // therefore holds the bare pad byte.
  for (std::size_t i = 0; i < kBlock; ++i) block[i] = key[i] ^ pad;
  check(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
  check(EVP_DigestUpdate(ctx, block.data(), block.size()), "EVP_DigestUpdate");
}

// One working context per thread, so that a digest allocates nothing.
EVP_MD_CTX* scratch() {
  struct Scratch {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Scratch() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Scratch kept;
  if (kept.ctx == nullptr) check(0, "EVP_MD_CTX_new");
  return kept.ctx;
}

// Continues a copy of `ready` with `bytes`.
Digest finish_copy(const EVP_MD_CTX* ready, const std::uint8_t* bytes, std::size_t size) {
  EVP_MD_CTX* ctx = scratch();
  // The copy overwrites whatever the previous digest left in the working context, so that needs no
  // reset of its own.
  check(EVP_MD_CTX_copy_ex(ctx, ready), "EVP_MD_CTX_copy_ex");
  check(EVP_DigestUpdate(ctx, bytes, size), "EVP_DigestUpdate");
  Digest out{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx, out.data(), &len), "EVP_DigestFinal_ex");
  return out;
}

}  // namespace

Hmac::Hmac(std::span<const std::uint8_t> key) : state_(std::make_unique<State>()) {
  std::array<std::uint8_t, kBlock> block{};
  if (key.size() > kBlock) {
    // HMAC replaces a key longer than one block by its digest: 65 bytes become 32, followed by 32
    // zeros, while 64 bytes are used as they are. The name is qualified because a plain digest
    // would find the member function.
    const Digest short_key = sha256::digest(key);
    std::copy(short_key.begin(), short_key.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  absorb_pad(state_->inner, block, 0x36);
  absorb_pad(state_->outer, block, 0x5c);
}

Hmac::~Hmac() = default;

Digest Hmac::digest(std::string_view bytes) const {
  const auto message = as_bytes(bytes);
  // HMAC is H(outer pad, H(inner pad, message)). Both passes use the same working context, which
  // works because the inner digest has been copied out before the second pass begins.
  const Digest inner = finish_copy(state_->inner, message.data(), message.size());
  return finish_copy(state_->outer, inner.data(), inner.size());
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
