/*
 * Gives an area a lasting contributor pseudonym, kept in the secret store under a service name
 * built from that area. A stored one is checked and returned; only when the store reports none is
 * a random one made and offered to it. Malformed entries and other store errors go back to the
 * caller and are not replaced.
 */
#include "qel_exec_core/anonymizer/contributor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <qel_base/hex.hpp>
#include <qel_observability/log.hpp>

namespace qel_exec_core::anonymizer::pseudonym_l3 {

namespace {

constexpr std::string_view kPrefix = "pseudonym_";
constexpr std::size_t kDigits = 8;
constexpr std::string_view kAccount = "primary";
constexpr std::string_view kTarget = "qel::l3";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// The name is the key of the entry: an area "x" gives "com.qel.x.l3.contributor_pseudonym".
// Changing any part of it would leave existing pseudonyms unfound and have new ones created.
std::string service_name(std::string_view area) {
  std::string service = "com.qel.";
  service += area;
  service += ".l3.contributor_pseudonym";
  return service;
}

bool is_well_formed(std::string_view value) {
  // The size test comes first, so that exactly 8 characters follow the 10 of the prefix.
  // "pseudonym_0a1b2c3d" passes; the same digits in upper case do not.
  return value.size() == kPrefix.size() + kDigits && value.starts_with(kPrefix) &&
         std::ranges::all_of(value.substr(kPrefix.size()), is_lower_hex);
}

std::string PseudonymError::text() const {
  if (const auto* keyring = std::get_if<Keyring>(&value_)) return qel_keyring::error_display(keyring->error);
  // The stored text itself may be anything a user put there: only its size
  // goes into a text that reaches logs, the window and the service.
  return "invalid pseudonym in keychain: " + std::to_string(std::get<InvalidPseudonym>(value_).stored.size()) +
         " bytes (expected pattern `pseudonym_<8hex>`)";
}

std::expected<ContributorPseudonym, PseudonymError> load_or_create_pseudonym(qel_keyring::SecretStore& store,
                                                                             std::string_view area,
                                                                             qel_platform::Random& random) {
  const auto fail = [](PseudonymError::Value value) { return std::unexpected(PseudonymError(std::move(value))); };
  const std::string service = service_name(area);
  auto stored = store.get(service, kAccount);
  if (stored) {
    if (is_well_formed(*stored)) {
      qel_observability::info(kTarget, "contributor_pseudonym loaded from keychain", {{"service", service}});
      return ContributorPseudonym{std::move(*stored)};
    }
    qel_observability::warn(kTarget, "contributor_pseudonym in keychain has invalid format",
                            {{"service", service}, {"len", stored->size()}});
    // The entry stays in the store as it was, so later calls fail alike until it is changed.
    return fail(PseudonymError::InvalidPseudonym{std::move(*stored)});
  }
  // Any other error leaves open whether an entry exists, so nothing is created on it.
  if (!stored.error().is<qel_keyring::KeyringError::NotFound>()) return fail(PseudonymError::Keyring{stored.error()});

  // Four random bytes, least significant first, as hex digits.
  std::array<std::uint8_t, 4> bytes{};
  random.fill(bytes);
  std::string created(kPrefix);
  // Two digits for each of the four bytes make the eight of kDigits. They have to be lower case,
  // or the next load would refuse the entry.
  created += qel_base::hex::encode(bytes);
  // Another process may store its own first: the stored one is the pseudonym.
  auto kept = store.create_if_absent(service, kAccount, created);
  if (!kept) return fail(PseudonymError::Keyring{kept.error()});
  if (*kept != created) {
    // The other writer's text gets the same check as a loaded one.
    if (is_well_formed(*kept)) return ContributorPseudonym{std::move(*kept)};
    return fail(PseudonymError::InvalidPseudonym{std::move(*kept)});
  }
  qel_observability::info(kTarget, "contributor_pseudonym generated and stored in keychain", {{"service", service}});
  return ContributorPseudonym{std::move(created)};
}

}  // namespace qel_exec_core::anonymizer::pseudonym_l3
