// qel/profile.refresh_infobases: the infobase list read afresh from the 1C
// cluster through four auto-detection phases, merged with what the profile
// settled for each infobase, and written as the profile's `infobases`.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/keychain.hpp"
#include "qel_exec_launcher/autodetect/phase.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"

namespace qel_executor::commands::infobases {

namespace autodetect = qel_exec_launcher::autodetect;
using autodetect::Outcomes;
using autodetect::PhaseId;
using autodetect::RunInput;
using autodetect::phases::EventlogEntry;

// `step`: profile, cluster, infobases or journals.
struct RefreshFailure {
  std::string step;
  std::string detail;
  friend bool operator==(const RefreshFailure&, const RefreshFailure&) = default;
};
template <class T>
using Refreshed = std::expected<T, RefreshFailure>;

// The phase limit of auto-detection.
inline constexpr std::chrono::seconds kPhaseLimit{30};

// The phases' input from the profile and the secret store; secrets only in
// memory, for this one run.
Refreshed<RunInput> connection_settings(const Value& extra, qel_keyring::SecretStore& store);
// The secret the object's alias member names; empty when there is none.
Refreshed<std::string> read_alias_secret(const Value& object, std::string_view key, qel_keyring::SecretStore& store);
// The detail limits of the list phase for the phase limit.
autodetect::phases::server::DetailLimits infobase_list_phase(std::chrono::nanoseconds limit, const Value& extra);

std::string failure_reason(const autodetect::PhaseStatus& status);
std::optional<RefreshFailure> step_failure(const Outcomes& outcomes, PhaseId phase, std::string_view step, std::string_view prefix);
// The cluster's list, every id a unique canonical UUID, or why not.
Refreshed<Value> check_cluster_and_list(const Outcomes& outcomes, bool cluster_admin);
std::optional<RefreshFailure> check_journals(const Outcomes& outcomes, std::size_t count, std::size_t with_journal);
std::optional<std::string> no_details_note(const Outcomes& outcomes);
std::optional<std::string> admins_without_password_note(const Value& extra, const RunInput& input);
std::optional<std::string> join_notes(std::optional<std::string> first, std::optional<std::string> second);

// One entry per fresh element, keeping what the stored entry of the same id
// settled.
Value merge_entries(const Value& fresh, const Value& old, const std::vector<EventlogEntry>& dirs);
// The stored entries whose ids the new list lacks.
std::vector<Value> dropped_entries(const Value& old, const Value& merged);

// qel/profile.refresh_infobases.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::infobases
