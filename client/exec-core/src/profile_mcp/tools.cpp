/*
 * Carries out the profile tools and the update of a single `extra` key. Each public coroutine
 * takes the database lock and passes the raw connection to a synchronous helper, which loads the
 * row, checks it and, where needed, writes it. The lock stays held until the helper returns, so no
 * other holder of that lock can come between the check and the write. A profile goes from draft to
 * committed: set refuses a committed one, commit accepts it as already done, and the single-key
 * update ignores the state.
 */
#include "qel_exec_core/profile_mcp/tools.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/patch.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::profile_mcp {

namespace {

constexpr std::string_view kToolsTarget = "qel_exec_core::profile_mcp";
// The one `extra` key written this way that is not a secret alias.
constexpr std::string_view kClusterAdminUser = "cluster_admin_user";

using db::profile::ProfileFields;

ProfileMcpError database(db::ClientDbError error) { return Database{std::move(error)}; }

// An absent row is a success holding nullopt; only a database failure is an error. Callers
// therefore test twice: `!row` for the failure, `!*row` for the absence.
ProfileResult<std::optional<ProfileRow>> load(sqlite3* connection) {
  auto row = db::profile::load_profile(connection);
  if (!row) return std::unexpected(database(std::move(row.error())));
  return std::move(*row);
}

// Returns the row that the upsert hands back, and callers build their answer from it rather than
// from the fields they sent.
ProfileResult<ProfileRow> write(sqlite3* connection, const qel_platform::Clock& clock, const ProfileFields& fields) {
  auto row = db::profile::upsert_profile(connection, clock, fields);
  if (!row) return std::unexpected(database(std::move(row.error())));
  return std::move(*row);
}

// The connection must come from a lock the caller still holds. The order of checks decides which
// refusal is seen: database failure, absent profile, committed profile, and only then the merge.
// With `allow_init` and no row, apply_patch demands all three identity fields.
ProfileResult<nlohmann::json> set_locked(sqlite3* connection, const qel_platform::Clock& clock,
                                         const ProfilePatch& patch, bool allow_init) {
  auto row = load(connection);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row && !allow_init) return std::unexpected(NotInitialized{});
  if (*row && commit_state_of(**row) == kCommitted) return std::unexpected(Committed{});
  auto fields = apply_patch(*row, patch);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto written = write(connection, clock, *fields);
  if (!written) return std::unexpected(std::move(written.error()));
  qel_observability::info(kToolsTarget, "profile.set applied", {{"tenant_id", written->tenant_id}});
  return snapshot_json(*written);
}

// Names only the first blank field: if ws_endpoint and api_key_alias are both blank, the answer is
// ws_endpoint. Whitespace alone counts as blank. The returned view refers to a literal, so it
// doesn't depend on the row.
std::optional<std::string_view> missing_identity_field(const ProfileRow& row) {
  const auto blank = [](const std::string& text) { return qel_base::unicode::trim(text).empty(); };
  if (blank(row.tenant_id)) return "tenant_id";
  if (blank(row.ws_endpoint)) return "ws_endpoint";
  if (blank(row.api_key_alias)) return "api_key_alias";
  return std::nullopt;
}

ProfileResult<nlohmann::json> commit_locked(sqlite3* connection, const qel_platform::Clock& clock) {
  auto row = load(connection);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(NotInitialized{});
  // Tested before the identity fields, so a repeated commit succeeds without a write even if one
  // of them is now blank.
  if (commit_state_of(**row) == kCommitted) {
    qel_observability::debug(kToolsTarget, "profile.commit no-op (already committed)");
    return snapshot_json(*row);
  }
  if (const auto missing = missing_identity_field(**row)) {
    return std::unexpected(InvalidArguments{"поле '" + std::string(*missing) + "' не заполнено — commit невозможен"});
  }
  // Rewrites the full set of fields taken from the row just loaded, changing nothing but the
  // commit state.
  auto written = write(connection, clock, with_commit_state(**row, kCommitted));
  if (!written) return std::unexpected(std::move(written.error()));
  qel_observability::info(kToolsTarget, "profile.commit ok", {{"tenant_id", written->tenant_id}});
  return snapshot_json(*written);
}

// Needs an existing row but not a draft one, so a key can be rebound after commit.
ProfileResult<ProfileRow> update_locked(sqlite3* connection, const qel_platform::Clock& clock, const std::string& key,
                                        const std::optional<nlohmann::json>& value) {
  auto row = load(connection);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(NotInitialized{});
  auto written = db::profile::set_extra_key(connection, clock, **row, key, value);
  if (!written) return std::unexpected(database(std::move(written.error())));
  // The branch affects only the log wording. Neither message carries the value; the first says
  // just whether it was cleared.
  if (key == kClusterAdminUser) {
    qel_observability::info(kToolsTarget, "profile cluster admin user rewritten",
                            {{"tenant_id", written->tenant_id}, {"cleared", !value.has_value()}});
  } else {
    qel_observability::info(kToolsTarget, "profile secret alias rebound", {{"tenant_id", written->tenant_id}, {"key", key}});
  }
  return std::move(*written);
}

}  // namespace

boost::asio::awaitable<ProfileResult<nlohmann::json>> get_profile(db::SharedDbHandle& db) {
  auto lock = co_await db.lock();
  auto row = load(lock.connection());
  if (!row) co_return std::unexpected(std::move(row.error()));
  qel_observability::debug(kToolsTarget, "profile.get", {{"present", row->has_value()}});
  co_return snapshot_json(*row);
}

// `arguments` is taken by value, so the coroutine frame keeps it alive across the wait for the
// lock. `db` and `clock` are references and must outlive the coroutine.
boost::asio::awaitable<ProfileResult<nlohmann::json>> set_profile(db::SharedDbHandle& db,
                                                                  const qel_platform::Clock& clock,
                                                                  nlohmann::json arguments, bool allow_init) {
  // A malformed patch is refused before the lock, whatever the stored state.
  auto patch = parse_patch(arguments);
  if (!patch) co_return std::unexpected(std::move(patch.error()));
  auto lock = co_await db.lock();
  // set_locked runs to its end before `lock` is destroyed, so the lock covers the whole load,
  // check and write.
  co_return set_locked(lock.connection(), clock, *patch, allow_init);
}

boost::asio::awaitable<ProfileResult<nlohmann::json>> commit_profile(db::SharedDbHandle& db,
                                                                     const qel_platform::Clock& clock) {
  auto lock = co_await db.lock();
  co_return commit_locked(lock.connection(), clock);
}

boost::asio::awaitable<ProfileResult<ProfileRow>> update_extra_key(db::SharedDbHandle& db,
                                                                   const qel_platform::Clock& clock, std::string key,
                                                                   std::optional<nlohmann::json> value) {
  auto lock = co_await db.lock();
  co_return update_locked(lock.connection(), clock, key, value);
}

}  // namespace qel_exec_core::profile_mcp
