// The pseudonym mapping: the pairs pseudonym <-> real value that masking
// records, so that pseudonyms in what the assistant sends back can be turned
// into real values again. Real values never leave this store through the list.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/db/handle.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db::mapping {

// A page of the list holds 1 to this many rows.
inline constexpr std::uint32_t kMaxPageSize = 500;
// How many further pseudonyms a value whose pseudonym another value of its
// category holds may try before the insert gives up.
inline constexpr std::uint32_t kMaxPseudonymAttempts = 16;

struct NewAlias {
  std::string pseudonym;  // empty: derived from the value, only when a row is made
  std::string real_value;
  std::vector<std::string> related_keys;  // other values of the same entity
  std::string source;                     // "structural" or "regex"
  anonymizer::MaskCategory category = anonymizer::MaskCategory::User;
};

struct AliasRow {
  std::int64_t id = 0;
  std::string pseudonym;
  std::string real_value;
  std::string real_value_hash;
  anonymizer::MaskCategory category = anonymizer::MaskCategory::User;
  std::vector<std::string> related_keys;
  std::string source;
  std::chrono::system_clock::time_point first_seen_at;
  std::chrono::system_clock::time_point last_used_at;
  friend bool operator==(const AliasRow&, const AliasRow&) = default;
};

struct AliasSummary {
  std::string pseudonym;
  anonymizer::MaskCategory category = anonymizer::MaskCategory::User;
  std::chrono::system_clock::time_point first_seen_at;
  std::chrono::system_clock::time_point last_used_at;
  friend bool operator==(const AliasSummary&, const AliasSummary&) = default;
};

struct AliasPage {
  std::vector<AliasSummary> rows;
  std::uint64_t total = 0;  // rows that match the filter
};

// SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

// The first row of a statement that selects the nine columns of
// `mapping_aliases`; nothing when it gives no row. A row with an unknown
// category or `related_keys` that are not a JSON array of texts fails.
DbResult<std::optional<AliasRow>> read_row(sqlite3* connection, std::string_view sql,
                                           std::initializer_list<Param> params);
DbResult<std::optional<AliasRow>> get_by_id(sqlite3* connection, std::int64_t id);
// The value's first row, of whatever category.
DbResult<std::optional<AliasRow>> find_by_value(sqlite3* connection, std::string_view real_value);

// The stored row of the value, of whatever category (one value, one
// pseudonym, in every role it is met in), else a row of (value, category)
// inserted with the given pseudonym; a found row is returned unchanged. When another value of the
// category holds that pseudonym, the value gets the next pseudonym of
// `pseudonym::assign_again` instead, so that it can still be masked; stored
// pseudonyms never change. Inside a transaction the caller holds open (begun
// IMMEDIATE, so that the read and the insert see one state), the row joins
// it; else it gets a transaction of its own.
DbResult<AliasRow> insert_alias(sqlite3* connection, const qel_platform::Clock& clock, const NewAlias& alias);
// The same through the connection's kept statements, for the maskers that
// look values up on every call.
DbResult<AliasRow> insert_alias(qel_sqlite::StatementCache& kept, const qel_platform::Clock& clock,
                                const NewAlias& alias);

DbResult<std::int64_t> count_aliases(sqlite3* connection);

// Drops the pairs an earlier version stored that no real value stands
// behind (a pseudonym's, one holding a pseudonym, a login's that names no
// user or is the first word of such a phrase): how many.
DbResult<int> drop_pairs_of_no_value(sqlite3* connection);

// A pair no real value stands behind: a pseudonym's, or a login's that is
// a word of no user or the first word cut from such a phrase («Не» of «Не
// указан»).
bool is_of_no_value(std::string_view real_value, std::string_view category);

// The same in three steps, so that a caller judges the pairs without the
// store's lock: every stored pair's id, value and kind; the ids of those of
// no value; and their removal (how many).
struct StoredValue {
  std::int64_t id = 0;
  std::string real_value;
  std::string category;
};
DbResult<std::vector<StoredValue>> stored_values(sqlite3* connection);
std::vector<std::int64_t> of_no_value(const std::vector<StoredValue>& values);
DbResult<int> drop_pairs(sqlite3* connection, const std::vector<std::int64_t>& ids);

// Keeps the verdicts a read gave rows stored without one
// (`wiki_sync::MappingPage::judged`), so that later reads ask no dictionary.
DbResult<void> store_login_places_only(sqlite3* connection, const std::vector<std::pair<std::int64_t, bool>>& judged);

// Newest use first; the page size is held to 1..kMaxPageSize.
DbResult<AliasPage> list_aliases(sqlite3* connection, std::uint32_t page_size, std::uint64_t offset,
                                 std::optional<anonymizer::MaskCategory> category);
// One row of a statement that selects category, pseudonym, first_seen_at and
// last_used_at.
DbResult<AliasSummary> read_summary_row(const Statement& row);
// Every row of such a statement; the first that fails to read fails all.
DbResult<std::vector<AliasSummary>> collect_summaries(Statement& statement);

}  // namespace qel_exec_core::db::mapping

namespace qel_exec_core::db {

// Forgets every pair together with the upload backlog of every tenant (see
// wiki_sync::discard_backlog); gives the number of pairs deleted.
DbResult<std::uint64_t> reset_mapping(DbHandle& handle);

}  // namespace qel_exec_core::db
