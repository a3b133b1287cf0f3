// The password a setup step makes for an account nobody types a password
// for: its alias, how it is made and stored, the check that the secret
// store answers for a step's servers, and the alias handed to them.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_executor/setup/catalogue.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/random.hpp"

namespace qel_executor::setup::step_secret {

inline constexpr std::size_t kSecretLength = 24;
inline constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

inline constexpr std::string_view kApplyKeyringMessage =
    "Хранилище ключей этого компьютера не ответило — нужный для настройки пароль не прочитать и новый негде хранить; "
    "ничего не меняли.";
inline constexpr std::string_view kUndoKeyringMessage =
    "Хранилище ключей этого компьютера не ответило — нужный для отмены пароль не прочитать; ничего не меняли.";

struct SecretEntry {
  std::string service;
  std::string account;
  friend bool operator==(const SecretEntry&, const SecretEntry&) = default;
};

// One entry per step and tenant, shared by every infobase the step runs on.
SecretEntry step_secret_entry(std::string_view tenant, const StepSecretSpec& secret);
std::string step_secret_alias(std::string_view tenant, const StepSecretSpec& secret);

// A fresh value: 24 characters of the alphabet with an upper-case letter,
// a lower-case letter and a digit. The caller wipes it after use.
std::string make_step_secret(qel_platform::Random& random);

// Makes sure the store holds the step's secret; an existing one is kept.
// The refusal is the apply's message.
std::expected<void, std::string> ensure_step_secret(qel_keyring::SecretStore* store, qel_platform::Random& random,
                                                    std::string_view tenant, const SetupStep& step,
                                                    const StepSecretSpec& secret);

// The step's server first, then the server of each preparatory call.
std::vector<std::string_view> step_servers(const StepActions& actions);

// The entries the profile's alias keys name for these servers, in order.
std::vector<SecretEntry> server_secret_aliases(const Value& settings, std::span<const std::string_view> servers);

// Asks the store about every entry the servers need; the answer itself does
// not matter, only that the store answers. The refusal is `message`.
std::expected<void, std::string> probe_step_keyring(qel_keyring::SecretStore* store, const Value& settings,
                                                    std::span<const std::string_view> servers,
                                                    std::string_view step_id, std::string_view message);

// Puts the alias under the secret's profile key into both objects.
void bind_step_secret_alias(std::string_view tenant, const StepSecretSpec& secret, Value& profile_settings,
                            Value& server_settings);

}  // namespace qel_executor::setup::step_secret
