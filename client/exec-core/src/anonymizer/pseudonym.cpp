/*
 * Makes pseudonyms from a keyed SHA-256 HMAC of the real value, so one value in one category gets
 * the same pseudonym as long as the key stays. The key is a process-wide atomic pointer that
 * starts out random. install_installation_key() swaps in the key from the secret store, so it has
 * to run before any pseudonym that should be the same in the next run.
 */
#include "qel_exec_core/anonymizer/pseudonym.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <qel_base/hex.hpp>
#include <qel_base/sha256.hpp>
#include <qel_observability/log.hpp>

namespace qel_exec_core::anonymizer::pseudonym {

namespace {

// Halved below to count digest bytes, so it must be even: four bytes give eight hex digits.
constexpr std::size_t kDigits = 8;
constexpr std::string_view kAccount = "primary";

std::shared_ptr<const qel_base::sha256::Hmac> keyed_by(const InstallationKey& key) {
  return std::make_shared<const qel_base::sha256::Hmac>(key);
}

std::shared_ptr<const qel_base::sha256::Hmac> process_own_key() {
  InstallationKey key{};
  qel_platform::system_random()->fill(key, "the pseudonym key");
  return keyed_by(key);
}

// The one process-wide setting of the anonymizer, made once at start-up.
std::atomic<std::shared_ptr<const qel_base::sha256::Hmac>>& installed() {
  static std::atomic<std::shared_ptr<const qel_base::sha256::Hmac>> key{process_own_key()};
  return key;
}

// The category goes into the prefix and not into the hash, so one value under two categories gets
// the same digits after the underscore.
std::string from_digest_of(MaskCategory category, std::string_view hashed) {
  // Holding a shared pointer keeps this key alive if install_key() replaces it during the digest.
  const std::shared_ptr<const qel_base::sha256::Hmac> key = installed().load(std::memory_order_acquire);
  const qel_base::sha256::Digest digest = key->digest(hashed);
  std::string out(short_name(category));
  out += '_';
  out += qel_base::hex::encode(std::span(digest).first(kDigits / 2));
  return out;
}

std::optional<InstallationKey> key_of(std::string_view text) {
  InstallationKey key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  const auto bytes = qel_base::hex::decode(text);
  if (!bytes || bytes->size() != key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace

std::string assign(MaskCategory category, std::string_view real_value) { return from_digest_of(category, real_value); }

std::string assign_again(MaskCategory category, std::string_view real_value, std::uint32_t attempt) {
  // The attempt follows the last line feed, so no other (value, attempt)
  // hashes the same bytes.
  std::string hashed(real_value);
  hashed += '\n';
  hashed += std::to_string(attempt);
  return from_digest_of(category, hashed);
}

// Pseudonyms already handed out stay as they are; only later calls use the new key.
void install_key(const InstallationKey& key) { installed().store(keyed_by(key), std::memory_order_release); }

std::expected<InstallationKey, AnonymizerError> load_or_create_key(qel_keyring::SecretStore& store,
                                                                   qel_platform::Random& random) {
  auto stored = store.get(kKeyService, kAccount);
  if (!stored) {
    // Only a missing entry leads to a new key. Any other failure is returned, since a key may
    // exist that could not be read.
    if (!stored.error().is<qel_keyring::KeyringError::NotFound>()) {
      return std::unexpected(AnonymizerError::internal(qel_keyring::error_display(stored.error())));
    }
    InstallationKey fresh{};
    random.fill(fresh, "the pseudonym key");
    // The key is taken from what the store returns, not from fresh, and passes the same hex check
    // as one found there.
    stored = store.create_if_absent(kKeyService, kAccount, qel_base::hex::encode(fresh));
    if (!stored) return std::unexpected(AnonymizerError::internal(qel_keyring::error_display(stored.error())));
  }
  const auto key = key_of(*stored);
  if (!key) return std::unexpected(AnonymizerError::internal("the stored pseudonym key is not 64 hex digits"));
  return *key;
}

void install_installation_key(qel_keyring::SecretStore& store, qel_platform::Random& random) {
  auto key = load_or_create_key(store, random);
  if (!key) {
    qel_observability::warn("qel::anonymizer", "pseudonym key unavailable; this run keys pseudonyms by its own",
                            {{"error", to_string(key.error())}});
    // The random key behind installed() stays in force, so pseudonyms agree within this run only.
    return;
  }
  install_key(*key);
}

}  // namespace qel_exec_core::anonymizer::pseudonym
