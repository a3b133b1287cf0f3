/*
 * Stores which pseudonym stands for which real value in mapping_aliases, and lists, judges and
 * deletes those pairs. Both insert_alias overloads pass through insert_through, which joins the
 * caller's open transaction or opens one, and then find_or_insert, which returns the stored row or
 * tries pseudonyms until one fits. Lookups by value use the SHA-256 of the text, so storing and
 * searching must hash the same form. The cleanup reads the values into memory, judges them without
 * the database and then deletes by id.
 */
#include "qel_exec_core/db/mapping.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/time_text.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db::mapping {

namespace {

constexpr std::string_view kLogTarget = "qel::db::mapping";
constexpr int kUniqueViolation = 2067;  // SQLITE_CONSTRAINT_UNIQUE

// map_row reads these columns by name, so this list and the one in kSelectByValue must both keep
// every name it asks for.
constexpr std::string_view kSelectById =
    "SELECT id, pseudonym, real_value, real_value_hash, category, related_keys, source, first_seen_at, "
    "last_used_at FROM mapping_aliases WHERE id = ?1";
// A value's first row, whatever its category: one value has one pseudonym,
// however many roles it is met in. The least id is taken from the hash's
// index entries, which hold it, rather than by ORDER BY, which would open a
// sorter for every lookup of every answer.
constexpr std::string_view kSelectByValue =
    "SELECT id, pseudonym, real_value, real_value_hash, category, related_keys, source, first_seen_at, "
    "last_used_at FROM mapping_aliases WHERE id = (SELECT MIN(id) FROM mapping_aliases WHERE real_value_hash = ?1)";
// ?7 is bound once and used twice, so a new row starts with first_seen_at equal to last_used_at.
constexpr std::string_view kInsert =
    "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, related_keys, source, "
    "first_seen_at, last_used_at, login_places_only) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8)";
constexpr std::string_view kCount = "SELECT COUNT(*) FROM mapping_aliases";
constexpr std::string_view kCountCategory = "SELECT COUNT(*) FROM mapping_aliases WHERE category = ?1";
constexpr std::string_view kList =
    "SELECT pseudonym, category, first_seen_at, last_used_at FROM mapping_aliases "
    "ORDER BY last_used_at DESC LIMIT ?1 OFFSET ?2";
// The category takes ?1 here, which moves the limit to ?2 and the offset to ?3; list_aliases binds
// in that order.
constexpr std::string_view kListCategory =
    "SELECT pseudonym, category, first_seen_at, last_used_at FROM mapping_aliases WHERE category = ?1 "
    "ORDER BY last_used_at DESC LIMIT ?2 OFFSET ?3";

// One element of another type fails the whole text: ["a", 1] gives an error, not a list holding
// only "a".
DbResult<std::vector<std::string>> parse_related_keys(std::string_view text) {
  auto value = qel_base::json::parse(text, {.refuse_duplicates = false});
  if (!value) return std::unexpected(ClientDbError::json(value.error().text()));
  if (!value->is_array()) return std::unexpected(ClientDbError::json("related keys are not a JSON array"));
  std::vector<std::string> keys;
  for (const auto& key : *value) {
    if (!key.is_string()) return std::unexpected(ClientDbError::json("a related key is not a JSON string"));
    keys.push_back(key.get<std::string>());
  }
  return keys;
}

// An empty list is written as [], which parse_related_keys reads back as no keys.
std::string related_keys_text(const std::vector<std::string>& keys) {
  qel_base::json::Value array = qel_base::json::Value::array();
  for (const std::string& key : keys) array.push_back(key);
  return qel_base::json::write_compact(array);
}

// The single reads are not checked here; finish decides at the end whether the caller gets the row
// or an error.
DbResult<AliasRow> map_row(const Statement& row) {
  RowReader r(row);
  AliasRow out;
  out.related_keys = r.parsed_text("related_keys", parse_related_keys);
  out.category = r.parsed_text("category", anonymizer::parse_alias_category);
  out.id = r.integer("id");
  out.pseudonym = r.text("pseudonym");
  out.real_value = r.text("real_value");
  out.real_value_hash = r.text("real_value_hash");
  out.source = r.text("source");
  out.first_seen_at = r.instant("first_seen_at");
  out.last_used_at = r.instant("last_used_at");
  return r.finish(std::move(out));
}

// The first row of a bound statement, which is left where it stopped.
DbResult<std::optional<AliasRow>> first_row(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(std::move(row.error()));
  // No row is a success with an empty optional, so callers can tell an unknown value from a failed
  // read.
  if (!*row) return std::optional<AliasRow>();
  return map_row(statement);
}

// The statements of one insert: the connection's kept ones when the caller
// has them (a masker inserts on every call), else prepared for the one use.
struct AliasStatements {
  sqlite3* connection;
  // Null makes row and run prepare a statement for each call. The cache is borrowed and must
  // outlive this object.
  qel_sqlite::StatementCache* kept = nullptr;

  DbResult<std::optional<AliasRow>> row(std::string_view sql, std::initializer_list<Param> params) const {
    if (kept == nullptr) return read_row(connection, sql, params);
    auto statement = kept->get(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = (*statement)->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
    // The columns must be read before the reset, after which SQLite no longer offers them. An
    // error is held back too, so a failed step also leaves the kept statement reset.
    auto found = first_row(**statement);
    // Reset at once, so that the kept statement holds no read open.
    (*statement)->reset();
    return found;
  }

  DbResult<void> run(std::string_view sql, std::initializer_list<Param> params) const {
    if (kept == nullptr) return execute(connection, sql, params);
    auto ran = qel_sqlite::cached_run(*kept, sql, params);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return {};
  }

  DbResult<std::optional<AliasRow>> by_value(std::string_view real_value) const {
    return row(kSelectByValue, {sha256_hex(real_value)});
  }
};

// The fields of an insert that stay the same whatever pseudonym it tries.
struct InsertRow {
  // A view into the caller's NewAlias, so the row must not outlive it. The hash, key text and time
  // are owned strings, computed once and bound again on each retry.
  std::string_view real_value;
  std::string hash;
  std::string_view category;
  std::string related_keys;
  std::string_view source;
  std::string now;
  bool login_places_only = false;
};

DbResult<void> insert_row(const AliasStatements& statements, const InsertRow& row, std::string_view pseudonym) {
  return statements.run(kInsert, {pseudonym, row.real_value, row.hash, row.category, row.related_keys, row.source,
                                  row.now, std::int64_t{row.login_places_only ? 1 : 0}});
}

// Inside the open transaction: the stored row, or the row made by a new insert.
DbResult<AliasRow> find_or_insert(const AliasStatements& statements, const qel_platform::Clock& clock,
                                  const NewAlias& alias) {
  // The lookup ignores the category. A value stored as 'user' and now offered as 'counterparty'
  // comes back as the 'user' row, and the offered category, keys, source and pseudonym are not
  // stored.
  auto found = statements.by_value(alias.real_value);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return std::move(**found);

  const InsertRow row{
      .real_value = alias.real_value,
      .hash = sha256_hex(alias.real_value),
      .category = anonymizer::short_name(alias.category),
      .related_keys = related_keys_text(alias.related_keys),
      .source = alias.source,
      .now = now_form_a(clock),
      .login_places_only = anonymizer::hides_in_login_places_only(alias.real_value,
                                                                  anonymizer::short_name(alias.category), alias.source),
  };
  // A pseudonym given by the caller is only the first try; if another value holds it, the loop
  // goes on with derived ones.
  std::string pseudonym =
      alias.pseudonym.empty() ? anonymizer::pseudonym::assign(alias.category, alias.real_value) : alias.pseudonym;
  // The limit counts new derivations, not inserts. With a limit of 3, the inserts of attempts 1 to
  // 4 may run, and the failure of the fourth is returned.
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto inserted = insert_row(statements, row, pseudonym);
    if (inserted) {
      // last_insert_rowid belongs to the connection, so this read has to come before any other
      // insert on it. Reading the row back gives the caller the id and the values as stored.
      auto stored = statements.row(kSelectById, {last_insert_rowid(statements.connection)});
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!*stored) return std::unexpected(ClientDbError::validation("alias must exist after insert"));
      return std::move(**stored);
    }
    // Only a uniqueness conflict can be cured by another pseudonym; other errors end the insert at
    // once. The code does not say which constraint was hit, so the lookup by value that follows
    // decides it. SQLite undoes just the failed statement here, and the transaction stays open for
    // the retry.
    if (extended_code(inserted.error()) != kUniqueViolation) return std::unexpected(std::move(inserted.error()));
    // Another connection may have stored the same value first.
    auto again = statements.by_value(alias.real_value);
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) return std::move(**again);
    // Another value holds the pseudonym: a collision of its eight digits.
    if (attempt > kMaxPseudonymAttempts) return std::unexpected(std::move(inserted.error()));
    // The log entry carries the category and the attempt, but neither the real value nor a
    // pseudonym.
    qel_observability::warn(kLogTarget, "pseudonym held by another value; deriving another",
                            {{"category", std::string(row.category)}, {"attempt", attempt}});
    pseudonym = anonymizer::pseudonym::assign_again(alias.category, alias.real_value, attempt);
  }
}

}  // namespace

// The text is hashed as given, with no trimming or case folding, so "Anna" and "anna" are two
// values with two rows. A change here would make lookups miss the hashes already stored.
std::string sha256_hex(std::string_view text) { return qel_base::sha256::hex_digest(text); }

// Rows after the first are never read; the statement lives only for this call.
DbResult<std::optional<AliasRow>> read_row(sqlite3* connection, std::string_view sql,
                                           std::initializer_list<Param> params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return first_row(*statement);
}

DbResult<std::optional<AliasRow>> get_by_id(sqlite3* connection, std::int64_t id) {
  return read_row(connection, kSelectById, {id});
}

DbResult<std::optional<AliasRow>> find_by_value(sqlite3* connection, std::string_view real_value) {
  return read_row(connection, kSelectByValue, {sha256_hex(real_value)});
}

namespace {

DbResult<AliasRow> insert_through(const AliasStatements& statements, const qel_platform::Clock& clock,
                                  const NewAlias& alias) {
  sqlite3* connection = statements.connection;
  // Autocommit is off when the caller has a transaction open. SQLite refuses a BEGIN inside
  // another, so the work joins that transaction and lasts only if the caller commits it.
  if (sqlite3_get_autocommit(connection) == 0) return find_or_insert(statements, clock, alias);
  // Immediate: two processes must not both read and then dead-end on the
  // upgrade to a write lock.
  auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto row = find_or_insert(statements, clock, alias);
  // An error leaves before the commit. A row that was merely found takes the commit path as well,
  // though nothing was written.
  if (!row) return row;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return row;
}

}  // namespace

DbResult<AliasRow> insert_alias(sqlite3* connection, const qel_platform::Clock& clock, const NewAlias& alias) {
  return insert_through(AliasStatements{connection}, clock, alias);
}

// The connection is taken from the cache itself, so the transaction and the kept statements cannot
// end up on different connections.
DbResult<AliasRow> insert_alias(qel_sqlite::StatementCache& kept, const qel_platform::Clock& clock,
                                const NewAlias& alias) {
  return insert_through(AliasStatements{kept.connection(), &kept}, clock, alias);
}

DbResult<std::int64_t> count_aliases(sqlite3* connection) { return query_int(connection, kCount); }

namespace {

constexpr std::string_view kSelectValues = "SELECT id, real_value, category FROM mapping_aliases";
constexpr std::string_view kDeleteById = "DELETE FROM mapping_aliases WHERE id = ?1";
constexpr std::string_view kStoreLoginPlacesOnly = "UPDATE mapping_aliases SET login_places_only = ?1 WHERE id = ?2";

}  // namespace

// Tells whether a stored pair is worth nothing as a mapping. Text that holds a pseudonym is
// refused in every category, while the two name tests count only for logins.
bool is_of_no_value(std::string_view real_value, std::string_view category) {
  namespace names = qel_observability::account_names;
  if (names::holds_pseudonym(real_value)) return true;
  // The category is compared in its stored short form, since the callers here pass the column's
  // text. The same word kept under another category, such as a counterparty, passes the name tests
  // untouched.
  const bool login = category == anonymizer::short_name(anonymizer::MaskCategory::User) ||
                     category == anonymizer::short_name(anonymizer::MaskCategory::OsUser);
  return login && (names::names_no_user(real_value) || names::is_first_word_of_a_row(real_value));
}

// Collects all rows before returning, so that no read is still running over the table when
// drop_pairs deletes from it.
DbResult<std::vector<StoredValue>> stored_values(sqlite3* connection) {
  std::vector<StoredValue> values;
  auto statement = Statement::prepare(connection, kSelectValues);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The loop stops both at the end of the rows and on a failed step; the check after it tells them
  // apart, so a partial list is never returned as complete.
  auto row = statement->step();
  for (; row && *row; row = statement->step()) {
    RowReader r(*statement);
    // Read by position, so the order must match kSelectValues: id, real_value, category.
    StoredValue value{.id = r.integer(0), .real_value = r.text(1), .category = r.text(2)};
    // The value is already built, so finish gets a dummy 0 and is called only for its error.
    if (auto read = r.finish(0); !read) return std::unexpected(std::move(read.error()));
    values.push_back(std::move(value));
  }
  if (!row) return std::unexpected(std::move(row.error()));
  return values;
}

std::vector<std::int64_t> of_no_value(const std::vector<StoredValue>& values) {
  std::vector<std::int64_t> ids;
  for (const StoredValue& value : values) {
    if (is_of_no_value(value.real_value, value.category)) ids.push_back(value.id);
  }
  return ids;
}

// The result is the number of ids given, not of rows found: ids 4 and 9 give 2 even if row 9 was
// already gone. No transaction is opened here, so outside one each delete commits by itself and
// those before a failure remain.
DbResult<int> drop_pairs(sqlite3* connection, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  auto statement = Statement::prepare(connection, kDeleteById);
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (const std::int64_t id : ids) {
    if (auto bound = statement->rebind({id}); !bound) return std::unexpected(std::move(bound.error()));
    if (auto ran = statement->run(); !ran) return std::unexpected(std::move(ran.error()));
  }
  return static_cast<int>(ids.size());
}

// Unlike insert_through, this opens its transaction without looking for an open one, so the caller
// must not be inside one. An empty list returns before the write lock is taken.
DbResult<void> store_login_places_only(sqlite3* connection, const std::vector<std::pair<std::int64_t, bool>>& judged) {
  if (judged.empty()) return {};
  auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto statement = Statement::prepare(connection, kStoreLoginPlacesOnly);
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (const auto& [id, verdict] : judged) {
    // The pair holds the id first, but the statement takes the verdict as ?1 and the id as ?2.
    if (auto bound = statement->rebind({std::int64_t{verdict ? 1 : 0}, id}); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
    if (auto ran = statement->run(); !ran) return std::unexpected(std::move(ran.error()));
  }
  return transaction->commit();
}

// Runs the three steps in order: read everything, pick the ids, delete them. A caller that needs
// the steps to be one unit must hold a transaction around the call.
DbResult<int> drop_pairs_of_no_value(sqlite3* connection) {
  auto values = stored_values(connection);
  if (!values) return std::unexpected(std::move(values.error()));
  return drop_pairs(connection, of_no_value(*values));
}

DbResult<AliasPage> list_aliases(sqlite3* connection, std::uint32_t page_size, std::uint64_t offset,
                                 std::optional<anonymizer::MaskCategory> category) {
  // A page size of 0 becomes 1 and one above kMaxPageSize becomes that maximum; neither is an
  // error.
  const std::int64_t limit = std::clamp<std::uint32_t>(page_size, 1, kMaxPageSize);
  // SQLite takes signed 64-bit offsets. A larger number would turn negative in the cast, which
  // SQLite treats as offset 0, and the first page would come back in place of an error.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(ClientDbError::validation("out of range integral type conversion attempted"));
  }
  const auto skip = static_cast<std::int64_t>(offset);
  const std::string_view category_text = category ? anonymizer::short_name(*category) : std::string_view();

  auto page = category ? prepare_bound(connection, kListCategory, {category_text, limit, skip})
                       : prepare_bound(connection, kList, {limit, skip});
  if (!page) return std::unexpected(std::move(page.error()));
  auto rows = collect_summaries(*page);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // The total ignores the page: with 45 matching rows, size 20 and offset 40, rows holds 5 and
  // total is 45. It is a second query, so outside a transaction another connection's write may
  // fall between the two.
  auto total = category ? query_int(connection, kCountCategory, {category_text}) : count_aliases(connection);
  if (!total) return std::unexpected(std::move(total.error()));
  return AliasPage{.rows = std::move(*rows), .total = *total < 0 ? 0 : static_cast<std::uint64_t>(*total)};
}

// The list queries do not select real_value, so a summary holds the pseudonym but not what it
// stands for. Any statement passed here must offer these four column names.
DbResult<AliasSummary> read_summary_row(const Statement& row) {
  RowReader r(row);
  AliasSummary out;
  out.category = r.parsed_text("category", anonymizer::parse_alias_category);
  out.pseudonym = r.text("pseudonym");
  out.first_seen_at = r.instant("first_seen_at");
  out.last_used_at = r.instant("last_used_at");
  return r.finish(std::move(out));
}

// Steps the statement to its end. An error in one row drops the rows gathered so far, so the
// caller gets the whole page or none of it.
DbResult<std::vector<AliasSummary>> collect_summaries(Statement& statement) {
  std::vector<AliasSummary> out;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto summary = read_summary_row(statement);
    if (!summary) return std::unexpected(std::move(summary.error()));
    out.push_back(std::move(*summary));
  }
}

}  // namespace qel_exec_core::db::mapping

namespace qel_exec_core::db {

// The work is done by discard_backlog; of its result only the alias count is passed on.
DbResult<std::uint64_t> reset_mapping(DbHandle& handle) {
  auto discarded = wiki_sync::discard_backlog(handle);
  if (!discarded) return std::unexpected(std::move(discarded.error()));
  return discarded->aliases;
}

}  // namespace qel_exec_core::db
