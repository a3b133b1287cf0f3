// Reader of the SQLite event log 1Cv8.lgd. The database is opened read-only
// and never written.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/datetime.hpp"
#include "format/dictionary.hpp"
#include "format/record.hpp"

struct sqlite3;

namespace qel_eventlog_server::format::lgd {

struct LgdError {
  enum class Kind { Open, Query, InvalidUuid, InvalidDateTick };
  Kind kind = Kind::Query;
  std::string path;     // Open
  std::string message;  // Open, Query: the SQLite text
  std::string uuid;     // InvalidUuid: as read
  std::string table;    // InvalidUuid
  std::string column;   // InvalidUuid
  std::int64_t tick = 0;  // InvalidDateTick

  std::string text() const;
};

// Which rows of EventLog a call needs. Every value is bound as a parameter;
// the default reads the whole table. The consumer still applies its own
// tests: these only keep rows it would drop from being read.
struct LgdQuery {
  std::optional<NaiveDateTime> from;  // datetime >= from
  std::optional<NaiveDateTime> to;    // datetime <= to
  // When set, only rows whose severity maps to one of these levels.
  std::optional<std::vector<LogLevel>> log_levels;
  // Only rows whose code names such an entry of the code tables: the user,
  // computer and metadata (the first of a row's codes) names whole, letter
  // case aside (FoldedName); the event names holding the text. A text that
  // names no entry reads no row.
  std::optional<std::string> user;
  std::optional<std::string> event_type;
  std::optional<std::string> computer;
  std::optional<std::string> metadata;
  // At most this many rows, when the consumer keeps every row it is given;
  // the rows beyond them are then counted.
  std::optional<std::uint64_t> limit;
};

struct LgdRead {
  EventlogDictionary dictionary;
  // Earliest and latest datetime of the whole table, whatever the query.
  std::optional<NaiveDateTime> earliest;
  std::optional<NaiveDateTime> latest;
  // The query's names matched no code of the tables: no row was read.
  bool names_nothing = false;
  // The consumer asked to stop while rows of the query remained.
  bool stopped = false;
  // The stop predicate ended the read.
  bool cut = false;
  // The datetime of the last row handed over.
  std::optional<NaiveDateTime> last_read;
  // All rows of the query, counted by SQLite when the consumer stopped at
  // the query's limit; none when it did not, or when `stop` ended the count.
  std::optional<std::uint64_t> matches;
};

// Answers true while it wants more rows.
using RecordConsumer = std::function<bool(EventlogRecord)>;

// Answers true when the read must end (the caller's time budget).
using StopPredicate = std::function<bool()>;

// Rows matching the query reach the consumer newest first (date, then rowID,
// descending), until it answers false or `stop` does; `stop` is asked before
// each row and while SQLite looks for the next one, and also ends the count.
std::expected<LgdRead, LgdError> read_lgd(const std::string& path, const LgdQuery& query,
                                          const RecordConsumer& consumer, const StopPredicate& stop = {});

// The code tables of an open database.
std::expected<EventlogDictionary, LgdError> read_dictionary(sqlite3* db);

// Earliest and latest datetime of EventLog; none for an empty table.
using DateRange = std::pair<std::optional<NaiveDateTime>, std::optional<NaiveDateTime>>;
std::expected<DateRange, LgdError> read_date_range(sqlite3* db);

// The number of rows of EventLog.
std::expected<std::uint64_t, LgdError> count_lgd_rows(const std::string& path);

// Ticks of 100 microseconds since 0001-01-01 00:00:00 -> date-time.
std::expected<NaiveDateTime, LgdError> tick_to_datetime(std::int64_t tick);
// The smallest tick whose date-time is at or after `value`, and the largest
// at or before it (saturating at the ends of the tick range).
std::int64_t tick_at_or_after(const NaiveDateTime& value);
std::int64_t tick_at_or_before(const NaiveDateTime& value);
// The first and the last tick that name a date-time.
std::pair<std::int64_t, std::int64_t> datetime_ticks();

// "{12,34}" -> 12; none for "{}", "{0}", "{-3}" or anything unparsable.
std::optional<std::uint64_t> first_metadata_code(std::string_view text);

std::expected<void, LgdError> read_name_codes(sqlite3* db, std::string_view table,
                                              std::map<std::uint64_t, std::string>& names);
std::expected<void, LgdError> read_entry_codes(sqlite3* db, std::string_view table,
                                               std::map<std::uint64_t, DictionaryEntry>& entries);
std::expected<void, LgdError> read_port_codes(sqlite3* db, std::string_view table,
                                              std::map<std::uint64_t, std::uint32_t>& ports);

}  // namespace qel_eventlog_server::format::lgd
