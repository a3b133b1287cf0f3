/*
 * Reads the profile together with its commit state and renders both as JSON. A profile is absent
 * when there is no row, and otherwise draft or committed according to its `extra`. The tools that
 * write the profile use the same derivation, so what is shown and what is enforced agree.
 */
#include "qel_exec_core/profile_mcp/snapshot.hpp"

#include <string>

#include "qel_base/rfc3339.hpp"

namespace qel_exec_core::profile_mcp {

namespace {

std::string time_text(std::chrono::system_clock::time_point t) {
  return qel_base::rfc3339::format(t, {.fraction = qel_base::rfc3339::Fraction::Shortest});
}

nlohmann::json row_json(const ProfileRow& row) {
  return {
      {"id", row.id},
      {"tenant_id", row.tenant_id},
      {"ws_endpoint", row.ws_endpoint},
      {"api_key_alias", row.api_key_alias},
      {"extra", row.extra},
      {"created_at", time_text(row.created_at)},
      {"updated_at", time_text(row.updated_at)},
  };
}

}  // namespace

boost::asio::awaitable<db::DbResult<ProfileSnapshot>> read_snapshot(db::SharedDbHandle& db) {
  auto lock = co_await db.lock();
  auto row = db::profile::load_profile(lock.statements());
  if (!row) co_return std::unexpected(std::move(row.error()));
  // The state must be worked out before the row is moved into the snapshot.
  const std::string_view state = *row ? commit_state_of(**row) : kAbsent;
  co_return ProfileSnapshot{.profile = std::move(*row), .commit_state = state};
}

// Only the exact string counts as committed. A missing key, another type or another letter case
// all read as draft.
std::string_view commit_state_of(const ProfileRow& row) {
  if (!row.extra.is_object()) return kDraft;
  const auto state = row.extra.find("commit_state");
  const bool committed =
      state != row.extra.end() && state->is_string() && state->get_ref<const std::string&>() == kCommitted;
  return committed ? kCommitted : kDraft;
}

// Both keys are present in either case, with `profile` null when there is no row.
nlohmann::json snapshot_json(const std::optional<ProfileRow>& row) {
  if (!row) return {{"commit_state", kAbsent}, {"profile", nullptr}};
  return {{"commit_state", commit_state_of(*row)}, {"profile", row_json(*row)}};
}

}  // namespace qel_exec_core::profile_mcp
