/*
 * Stores the latest access check for each pair of infobase and role in the access_checks table.
 * Writes turn the enumerations into texts through the tables at the top, and listing turns them
 * back, so both directions depend on the same arrays. The functions run single statements on the
 * caller's connection and open no transaction of their own. SQL failures are passed up as errors.
 */
#include "qel_exec_core/db/access_checks.hpp"

#include <array>

#include "db/enum_text.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/row_reader.hpp"

namespace qel_exec_core::db::access_checks {

namespace {

// Position is the enum value: the texts in these three arrays must stay in the declared order of
// their enums, and a changed text no longer matches rows already stored.
constexpr std::array<std::string_view, 2> kRoleTexts = {"infobase_admin", "db"};
constexpr std::array<std::string_view, 4> kStateTexts = {"ok", "no_rights", "login_failed", "unverified"};
constexpr std::array<std::string_view, 2> kSourceTexts = {"check", "collection"};

// A second check for the same infobase and role overwrites the first in place, so no history is
// kept. SQLite accepts this conflict target only if the two columns have a unique index or key.
constexpr std::string_view kUpsert =
    "INSERT INTO access_checks (infobase_id, role, state, account, own, detail, checked_at, source) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (infobase_id, role) DO UPDATE SET "
    "infobase_id = excluded.infobase_id, state = excluded.state, account = excluded.account, "
    "own = excluded.own, detail = excluded.detail, checked_at = excluded.checked_at, source = excluded.source";
constexpr std::string_view kDelete = "DELETE FROM access_checks WHERE infobase_id = ?1 AND role = ?2";
constexpr std::string_view kClearShared = "DELETE FROM access_checks WHERE role = ?1 AND own = 0";
constexpr std::string_view kList =
    "SELECT infobase_id, role, state, account, own, detail, checked_at, source FROM access_checks";

// A row with an unknown enumeration text gives nothing; a column of the
// wrong storage class fails the listing.
DbResult<std::optional<AccessCheck>> map_row(const Statement& row) {
  // Columns are read by position, so the numbers here must follow the column order in kList.
  RowReader r(row);
  const auto role = enum_from_text<AccessRole>(kRoleTexts, r.text(1));
  const auto state = enum_from_text<AccessState>(kStateTexts, r.text(2));
  const auto source = enum_from_text<AccessCheckSource>(kSourceTexts, r.text(7));
  // Unknown texts count only while the reads are good; after a failed read the error below takes
  // precedence over skipping the row.
  if (r.ok() && (!role || !state || !source)) return std::optional<AccessCheck>();
  AccessCheck check;
  check.infobase_id = r.text(0);
  check.account = r.text(3);
  check.own = r.integer(4) != 0;
  check.detail = r.optional_text(5);
  check.checked_at = r.text(6);
  // Must come before the three dereferences, since a failed read can leave role, state or source
  // empty.
  if (!r.ok()) return r.finish(std::optional<AccessCheck>());
  check.role = *role;
  check.state = *state;
  check.source = *source;
  return std::optional<AccessCheck>(std::move(check));
}

}  // namespace

std::string_view role_text(AccessRole role) { return enum_text(kRoleTexts, role); }
std::string_view state_text(AccessState state) { return enum_text(kStateTexts, state); }
std::string_view source_text(AccessCheckSource source) { return enum_text(kSourceTexts, source); }

// The id is trimmed here and in remove, so " a " and "a" address the same row. The account and
// detail are stored as given.
DbResult<void> upsert(sqlite3* connection, const AccessCheck& check) {
  return execute(connection, kUpsert,
                 {qel_base::unicode::trim(check.infobase_id), role_text(check.role), state_text(check.state),
                  check.account, std::int64_t{check.own ? 1 : 0}, nullable(check.detail), check.checked_at,
                  source_text(check.source)});
}

// Returns how many rows went; a pair that was never stored is not an error.
DbResult<std::uint64_t> remove(sqlite3* connection, std::string_view infobase_id, AccessRole role) {
  auto deleted = execute(connection, kDelete, {qel_base::unicode::trim(infobase_id), role_text(role)});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return static_cast<std::uint64_t>(changed_rows(connection));
}

// Spans all infobases: it drops the rows of this role whose own flag is 0 and leaves those with
// their own account.
DbResult<std::uint64_t> clear_shared(sqlite3* connection, AccessRole role) {
  auto deleted = execute(connection, kClearShared, {role_text(role)});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return static_cast<std::uint64_t>(changed_rows(connection));
}

DbResult<std::vector<AccessCheck>> list(sqlite3* connection) {
  auto statement = Statement::prepare(connection, kList);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<AccessCheck> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto check = map_row(*statement);
    if (!check) return std::unexpected(std::move(check.error()));
    // The outer result holds success and the inner optional the row, so a row with an unknown text
    // is left out and the listing goes on.
    if (*check) out.push_back(std::move(**check));
  }
}

}  // namespace qel_exec_core::db::access_checks
