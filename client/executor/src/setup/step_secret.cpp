/*
 * Creates the password a step needs, stores it in the keyring and binds its alias into the
 * settings. ensure_step_secret keeps an entry that already exists and otherwise generates one; the
 * service name and account come from step_secret_entry, so the stored entry and the alias from
 * step_secret_alias agree. Separately, probe_step_keyring checks that the keyring answers for the
 * secrets of the servers a step uses. The secret itself is not logged or returned by these checks,
 * only its presence and errors.
 */
#include "qel_executor/setup/step_secret.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "commands/secret_servers.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/data_protection.hpp"

namespace qel_executor::setup::step_secret {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::setup";

// Rejecting the top five bits all ones leaves 0..61 in the top six bits:
// every character equally likely.
char draw(qel_platform::Random& random) {
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    random.fill(bytes, "the step secret");
    const std::uint32_t number = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                 (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    qel_platform::data_protection::wipe(bytes.data(), bytes.size());
    // Top six bits of 62 or 63 are drawn again. Taking a remainder instead would make the first
    // characters of the alphabet more frequent.
    if ((number >> 27) == 0x1F) continue;
    return kAlphabet[number >> 26];
  }
}

bool has_all_classes(std::string_view value) {
  auto any = [&](char from, char to) { return std::ranges::any_of(value, [&](char c) { return c >= from && c <= to; }); };
  return any('A', 'Z') && any('a', 'z') && any('0', '9');
}

// The bytes are overwritten first because clear only resets the length and leaves the old
// characters in the buffer.
void wipe(std::string& value) {
  qel_platform::data_protection::wipe(value.data(), value.size());
  value.clear();
}

}  // namespace

SecretEntry step_secret_entry(std::string_view tenant, const StepSecretSpec& secret) {
  return {qel_keyring::service_name(tenant, secret.purpose), std::string(secret.account)};
}

std::string step_secret_alias(std::string_view tenant, const StepSecretSpec& secret) {
  const auto entry = step_secret_entry(tenant, secret);
  return qel_keyring::key_of(entry.service, entry.account);
}

std::string make_step_secret(qel_platform::Random& random) {
  std::string value(kSecretLength, '\0');
  // A value lacking a capital, a small letter or a digit is thrown away whole. Forcing a class
  // into a fixed position would make that position predictable.
  for (;;) {
    for (auto& c : value) c = draw(random);
    if (has_all_classes(value)) return value;
    qel_platform::data_protection::wipe(value.data(), value.size());
  }
}

// The caller gets the same refusal text for each failure, while the cause goes to the log.
std::expected<void, std::string> ensure_step_secret(qel_keyring::SecretStore* store, qel_platform::Random& random,
                                                    std::string_view tenant, const SetupStep& step,
                                                    const StepSecretSpec& secret) {
  const std::string refusal(kApplyKeyringMessage);
  if (store == nullptr) {
    log::warn(kTarget, "setup change: no keyring for the step secret", {{"step", step.id}});
    return std::unexpected(refusal);
  }
  const auto entry = step_secret_entry(tenant, secret);
  const auto present = store->has(entry.service, entry.account);
  if (!present) {
    log::warn(kTarget, "setup change: step secret not stored",
              {{"step", step.id}, {"error", qel_keyring::error_display(present.error())}});
    return std::unexpected(refusal);
  }
  // An existing secret is kept, so repeating the step does not replace a password that may already
  // be in use in the infobase.
  if (*present) {
    log::info(kTarget, "setup change: step secret ready", {{"step", step.id}, {"created", false}});
    return {};
  }
  std::string value = make_step_secret(random);
  const auto stored = store->set(entry.service, entry.account, value);
  // Wiped before the result is examined, so the plain text is cleared from this string on the
  // failure path too.
  wipe(value);
  if (!stored) {
    log::warn(kTarget, "setup change: step secret not stored",
              {{"step", step.id}, {"error", qel_keyring::error_display(stored.error())}});
    return std::unexpected(refusal);
  }
  log::info(kTarget, "setup change: step secret ready", {{"step", step.id}, {"created", true}});
  return {};
}

// Repeats are kept: the techlog step yields 1d-er three times and then 1c-techlog. The later
// keyring probe only asks the same question again.
std::vector<std::string_view> step_servers(const StepActions& actions) {
  std::vector<std::string_view> servers{actions.server};
  for (const auto& call : actions.prep_calls) servers.push_back(call.server);
  return servers;
}

std::vector<SecretEntry> server_secret_aliases(const Value& settings, std::span<const std::string_view> servers) {
  std::vector<SecretEntry> entries;
  for (const auto server : servers) {
    for (const auto& row : commands::kSecretServers) {
      if (server.empty() || std::ranges::find(row.servers, server) == row.servers.end()) continue;
      const Value& alias = member(settings, row.alias_key);
      if (!alias.is_string()) continue;
      const std::string& text = alias.get_ref<const std::string&>();
      // The alias is cut at the first separator into service and account, the reverse of joining
      // them in key_of. Values that are not strings or have no separator are skipped, as they name
      // no keyring entry.
      const auto cut = text.find(qel_keyring::kSeparator);
      if (cut == std::string::npos) continue;
      entries.push_back({text.substr(0, cut), text.substr(cut + qel_keyring::kSeparator.size())});
    }
  }
  return entries;
}

std::expected<void, std::string> probe_step_keyring(qel_keyring::SecretStore* store, const Value& settings,
                                                    std::span<const std::string_view> servers,
                                                    std::string_view step_id, std::string_view message) {
  const auto entries = server_secret_aliases(settings, servers);
  // With no aliases to look up the keyring is not needed, so even a null store passes.
  if (entries.empty()) return {};
  if (store == nullptr) {
    log::warn(kTarget, "setup change: no keyring for the step", {{"step", step_id}});
    return std::unexpected(std::string(message));
  }
  for (const auto& entry : entries) {
    // Only a failure to answer stops the step. An answer that the entry is absent passes, since
    // this tests the keyring and not the secrets.
    if (const auto answered = store->has(entry.service, entry.account); !answered) {
      log::warn(kTarget, "setup change: keyring does not answer",
                {{"step", step_id}, {"error", qel_keyring::error_display(answered.error())}});
      return std::unexpected(std::string(message));
    }
  }
  return {};
}

void bind_step_secret_alias(std::string_view tenant, const StepSecretSpec& secret, Value& profile_settings,
                            Value& server_settings) {
  const std::string alias = step_secret_alias(tenant, secret);
  // Both copies get the alias, so the profile and the settings used for the server calls name the
  // same entry. A value that is not an object is left alone.
  for (Value* settings : {&profile_settings, &server_settings}) {
    if (settings->is_object()) (*settings)[std::string(secret.profile_key)] = alias;
  }
}

}  // namespace qel_executor::setup::step_secret
