/*
 * Seals bytes with AES-256-GCM under a machine key from the key folder and opens such blobs again.
 * protect writes the header, draws a nonce and encrypts the data behind it; unprotect checks the
 * blob's shape, decrypts, and returns the plaintext only once the tag has matched. Both go through
 * start, which sets the key, the nonce and the authenticated header, and then through update,
 * which feeds the data. The two directions share the layout constants, so a change to those
 * affects writing and reading together.
 */
#include "qel_platform/data_protection.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "data_protection_key.hpp"
#include "qel_platform/known_folders.hpp"
#include "qel_platform/random.hpp"

namespace qel_platform::data_protection {
namespace {

// Blob: magic, format version, nonce, tag, then the ciphertext. Magic and
// version are authenticated as additional data.
constexpr std::array<std::uint8_t, 4> kMagic{'Q', 'E', 'L', 'P'};
// unprotect refuses any other number, so raising it makes existing blobs unreadable unless the old
// format is still handled.
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kAadSize = kMagic.size() + 1;
// 5 + 12 + 16 = 33 bytes, which is also the whole blob for an empty input.
constexpr std::size_t kHeaderSize = kAadSize + kNonceSize + kTagSize;
// EVP takes int lengths; larger inputs go through in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Error crypto_error(const char* step) { return Error{ErrorKind::Crypto, fmt::format("AES-256-GCM {} failed", step)}; }

bool update(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  // An empty input makes no call and succeeds. A size of 2^30 + 5 goes through as one piece of
  // 2^30 and one of 5.
  while (size > 0) {
    const int piece = static_cast<int>(std::min(size, kChunk));
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, piece)
                           : EVP_DecryptUpdate(ctx, out, &written, in, piece);
    if (ok != 1) return false;
    in += piece;
    out += written;
    size -= static_cast<std::size_t>(piece);
  }
  return true;
}

// Starts a GCM context with the key, the nonce and the header as AAD.
std::expected<CipherCtx, Error> start(bool encrypt, const detail::MachineKey& key, const std::uint8_t* nonce,
                                      const std::uint8_t* aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::unexpected(crypto_error("context"));
  // No nonce length is set, because OpenSSL's default for GCM is 12 bytes, equal to kNonceSize;
  // another size would have to be set first.
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce)
                         : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce);
  if (ok != 1) return std::unexpected(crypto_error("set-up"));
  int ignored = 0;
  // A null output marks the input as additional data: covered by the tag but not encrypted. It has
  // to come before the first data.
  const int aad_ok = encrypt ? EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, aad, static_cast<int>(kAadSize))
                             : EVP_DecryptUpdate(ctx.get(), nullptr, &ignored, aad, static_cast<int>(kAadSize));
  if (aad_ok != 1) return std::unexpected(crypto_error("set-up"));
  return ctx;
}

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
  // Unlike a plain memset on memory about to be freed, this call is not optimized away.
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

std::filesystem::path default_key_dir() { return program_data() / "qel"; }

std::filesystem::path key_path(const std::filesystem::path& key_dir) { return key_dir / "machine.key"; }

std::expected<Bytes, Error> protect(std::span<const std::uint8_t> data, const std::filesystem::path& key_dir) {
  // Checked before the key is touched, so an oversized input cannot cause a key to be created.
  if (data.size() >= kMaxInput) {
    return std::unexpected(Error{ErrorKind::TooLarge, fmt::format("input of {} bytes is too large", data.size())});
  }
  auto key = detail::load_or_create_key(key_dir);
  if (!key) return std::unexpected(key.error());

  Bytes blob(kHeaderSize + data.size());
  std::ranges::copy(kMagic, blob.begin());
  blob[kMagic.size()] = kVersion;
  // The nonce takes bytes 5 to 16, the tag 17 to 32, and the ciphertext starts at 33.
  std::uint8_t* nonce = blob.data() + kAadSize;
  std::uint8_t* tag = nonce + kNonceSize;
  std::uint8_t* body = tag + kTagSize;
  // Drawn anew for each blob: repeating a nonce under the same key would break both the secrecy
  // and the authenticity GCM gives.
  system_random()->fill(std::span(nonce, kNonceSize));

  auto ctx = start(true, *key, nonce, blob.data());
  if (!ctx) return std::unexpected(ctx.error());
  int ignored = 0;
  std::array<std::uint8_t, kTagSize> tail{};  // GCM writes nothing at the end
  // The order matters: the tag exists only after the final step, and it is then written into its
  // place before the ciphertext.
  if (!update(ctx->get(), true, data.data(), data.size(), body) || EVP_EncryptFinal_ex(ctx->get(), tail.data(), &ignored) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  return blob;
}

std::expected<Bytes, Error> unprotect(std::span<const std::uint8_t> blob, const std::filesystem::path& key_dir) {
  // The size test comes first, so that reading the magic and the version stays within the blob.
  if (blob.size() < kHeaderSize || !std::ranges::equal(blob.first(kMagic.size()), kMagic) ||
      blob[kMagic.size()] != kVersion) {
    return std::unexpected(Error{ErrorKind::NotProtected, "the data is not a protected blob"});
  }
  if (blob.size() - kHeaderSize >= kMaxInput) {
    return std::unexpected(Error{ErrorKind::TooLarge, fmt::format("blob of {} bytes is too large", blob.size())});
  }
  auto key = detail::load_key(key_dir);
  if (!key) return std::unexpected(key.error());

  const std::uint8_t* nonce = blob.data() + kAadSize;
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer and the blob is read-only.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(nonce + kNonceSize, kTagSize, tag.begin());
  const auto body = blob.subspan(kHeaderSize);

  auto ctx = start(false, *key, nonce, blob.data());
  if (!ctx) return std::unexpected(ctx.error());
  Bytes plain(body.size());
  int ignored = 0;
  std::array<std::uint8_t, kTagSize> tail{};  // GCM writes nothing at the end
  if (!update(ctx->get(), false, body.data(), body.size(), plain.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return std::unexpected(crypto_error("decryption"));
  }
  // The tag is compared here, so plain holds unverified bytes until this succeeds. A different key
  // and a changed nonce, tag or ciphertext all end in the same NotAuthentic error.
  if (EVP_DecryptFinal_ex(ctx->get(), tail.data(), &ignored) != 1) {
    return std::unexpected(Error{ErrorKind::NotAuthentic,
                                 fmt::format("the blob does not open with the machine key {}", key_path(key_dir).string())});
  }
  return plain;
}

const Naming& naming() {
  static const Naming named{"linux machine key store", "protect", "unprotect"};
  return named;
}

}  // namespace qel_platform::data_protection
