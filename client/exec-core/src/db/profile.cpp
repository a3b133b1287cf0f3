/*
 * Reads and writes the single profile row, id 1. Each load that finds a row also registers the
 * values in its `extra` with the log mask before handing the row out. Writes go through
 * upsert_profile, which replaces all the fields and then loads the row again, so values just saved
 * reach the mask too.
 */
#include "qel_exec_core/db/profile.hpp"

#include <utility>

#include "qel_base/json.hpp"
#include "qel_base/time.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db {

namespace {

constexpr std::string_view kSelect =
    "SELECT id, tenant_id, ws_endpoint, api_key_alias, extra_json, created_at, updated_at FROM profile WHERE id = 1";

// ?5 fills both times on the first insert, but created_at is not in the update list: a profile
// saved at 100 and again at 160 keeps created_at 100 and gets updated_at 160.
constexpr std::string_view kUpsert =
    "INSERT INTO profile (id, tenant_id, ws_endpoint, api_key_alias, extra_json, created_at, updated_at) "
    "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?5) "
    "ON CONFLICT(id) DO UPDATE SET tenant_id = excluded.tenant_id, ws_endpoint = excluded.ws_endpoint, "
    "api_key_alias = excluded.api_key_alias, extra_json = excluded.extra_json, updated_at = excluded.updated_at";

// `extra` is read first, so a row with malformed JSON fails as a whole.
DbResult<profile::ProfileRow> read_row(const Statement& statement) {
  RowReader r(statement);
  profile::ProfileRow row;
  const int extra_column = r.index("extra_json");
  const std::string extra_text = r.text(extra_column);
  // Text that could not be read is not parsed, so a column error is not reported as bad JSON.
  if (r.ok()) {
    // Another writer's text with a repeated member is still JSON: the last one wins.
    auto extra = qel_base::json::parse(extra_text, {.refuse_duplicates = false});
    if (extra) {
      row.extra = std::move(*extra);
    } else {
      r.fail(extra_column, extra.error().text());
    }
  }
  row.id = r.integer("id");
  row.tenant_id = r.text("tenant_id");
  row.ws_endpoint = r.text("ws_endpoint");
  row.api_key_alias = r.text("api_key_alias");
  row.created_at = r.instant("created_at");
  row.updated_at = r.instant("updated_at");
  return r.finish(std::move(row));
}

// Whole seconds, so that the snapshot's time texts never carry a fraction.
std::string now_whole_seconds(const qel_platform::Clock& clock) {
  const std::chrono::system_clock::time_point now{std::chrono::seconds{qel_platform::unix_seconds(clock)}};
  return qel_base::time::format_form_a(now);
}

// A value the mapping holds a row for keeps that row's pseudonym in the
// log mask too.
anonymizer::adapter_log_mask::PseudonymOf stored_pseudonyms(sqlite3* connection) {
  // The callback borrows the raw connection and must not be called after it closes.
  return [connection](anonymizer::MaskCategory category, std::string_view value) {
    // The lookup goes by value alone; the category matters only for the fallback below.
    auto row = mapping::find_by_value(connection, value);
    if (row && *row) return std::move((*row)->pseudonym);
    // A failed lookup ends here as well as a missing row, so masking goes on without the mapping.
    return anonymizer::pseudonym::assign(category, value);
  };
}

// An empty optional means that there is no profile yet; a failed step or an unreadable row is an
// error.
DbResult<std::optional<profile::ProfileRow>> load_with(Statement& select) {
  auto has_row = select.step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<profile::ProfileRow>{};
  auto row = read_row(select);
  if (!row) return std::unexpected(std::move(row.error()));
  // Done before the row is returned, so that a caller cannot log its values ahead of their
  // registration.
  anonymizer::adapter_log_mask::register_profile_values(row->extra, stored_pseudonyms(select.connection()));
  return std::optional<profile::ProfileRow>{std::move(*row)};
}

}  // namespace

namespace profile {

DbResult<std::optional<ProfileRow>> load_profile(sqlite3* connection) {
  auto select = Statement::prepare(connection, kSelect);
  if (!select) return std::unexpected(std::move(select.error()));
  return load_with(*select);
}

DbResult<std::optional<ProfileRow>> load_profile(qel_sqlite::StatementCache& statements) {
  auto select = statements.get(kSelect);
  if (!select) return std::unexpected(std::move(select.error()));
  // The result is kept rather than returned directly, so that the reset below also runs after an
  // error.
  auto loaded = load_with(**select);
  // Reset at once, so that the kept statement holds no read open.
  (*select)->reset();
  return loaded;
}

DbResult<ProfileRow> upsert_profile(sqlite3* connection, const qel_platform::Clock& clock,
                                    const ProfileFields& fields) {
  const std::string now = now_whole_seconds(clock);
  const std::string extra_json = qel_base::json::write_compact(fields.extra);
  auto written =
      execute(connection, kUpsert, {fields.tenant_id, fields.ws_endpoint, fields.api_key_alias, extra_json, now});
  if (!written) return std::unexpected(std::move(written.error()));
  // Read back rather than built from `fields`, because created_at may come from an earlier save.
  auto stored = load_profile(connection);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(ClientDbError::validation("profile row must exist after upsert"));
  return std::move(**stored);
}

DbResult<ProfileRow> set_extra_key(sqlite3* connection, const qel_platform::Clock& clock, const ProfileRow& row,
                                   std::string_view key, const std::optional<nlohmann::json>& value) {
  // The whole row is written back from the `row` given, not from the database, so pass one loaded
  // just before.
  ProfileFields fields = row.fields();
  // Setting or erasing a key on an array or a string would throw, so an `extra` that is not an
  // object is replaced by an empty one.
  if (!fields.extra.is_object()) fields.extra = nlohmann::json::object();
  // No value removes the key, while a JSON null is stored as null; this differs from merge_extra,
  // where null removes the mark.
  if (value) {
    fields.extra[std::string(key)] = *value;
  } else {
    fields.extra.erase(std::string(key));
  }
  return upsert_profile(connection, clock, fields);
}

}  // namespace profile

// The result has three cases: no value when the read failed, JSON null when there is no profile,
// and otherwise its `extra`. Callers must test the optional before the JSON, or a failed read
// looks like a missing profile.
std::optional<nlohmann::json> read_profile_or_none(sqlite3* connection) {
  auto row = profile::load_profile(connection);
  if (!row) {
    qel_observability::warn("qel::collector", "client profile read failed; profile treated as unread",
                            {{"error", to_string(row.error())}});
    return std::nullopt;
  }
  if (!*row) return nlohmann::json(nullptr);
  return std::move((*row)->extra);
}

}  // namespace qel_exec_core::db
