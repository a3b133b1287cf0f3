// Pseudonyms of real values, keyed by the installation's own key so that
// nobody without it can test a guess against a pseudonym.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/error.hpp"  // MaskFinding and AnonymizerError travel with pseudonyms
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_core::anonymizer::pseudonym {

// 32 bytes of the secure random source, made once per installation.
using InstallationKey = std::array<std::uint8_t, 32>;

// Short name, "_" and the first 8 lower-case hex digits of HMAC-SHA-256 of
// the value's bytes under the installed key: the same value always gives
// the same text in every process that installed the same key.
std::string assign(MaskCategory category, std::string_view real_value);

// The pseudonym to try when `assign` (or an earlier attempt) collides with
// another value's: same format, its digits taken from the keyed digest of
// the value, a line feed and `attempt` in decimal. Attempts count from 1;
// each gives a different text, and the same (value, attempt) always the same one.
std::string assign_again(MaskCategory category, std::string_view real_value, std::uint32_t attempt);

// Makes `key` the one every later pseudonym of this process is keyed by.
// Until a key is installed, the process keys its pseudonyms by random bytes
// of its own: never by no key at all.
void install_key(const InstallationKey& key);

// "com.qel.anonymizer.pseudonym-key", account "primary": the key as 64
// lower-case hex digits.
inline constexpr std::string_view kKeyService = "com.qel.anonymizer.pseudonym-key";

// The installation's key from the machine secret store; a first call stores
// a new one unless another process stored one first, whose key is then
// used. Fails with the store's error, or with `Internal` for a stored text
// that is no key (it is never replaced). Blocks on the store.
std::expected<InstallationKey, AnonymizerError> load_or_create_key(qel_keyring::SecretStore& store,
                                                                   qel_platform::Random& random);

// Installs the installation's key at start-up. When the store cannot give
// one, the process keeps its own random key (its pseudonyms then differ from
// other runs' where no mapping row holds them) and logs a warning.
void install_installation_key(qel_keyring::SecretStore& store, qel_platform::Random& random);

}  // namespace qel_exec_core::anonymizer::pseudonym
