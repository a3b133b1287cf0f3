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

// Which rows of EventLog a call needs. Everything is bound as a parameter;
// the default reads the whole table.
struct LgdQuery {
  std::optional<NaiveDateTime> from;  // datetime >= from
  std::optional<NaiveDateTime> to;    // datetime <= to
  // When set, only rows whose severity maps to one of these levels.
  std::optional<std::vector<LogLevel>> log_levels;
};

struct LgdRead {
  EventlogDictionary dictionary;
  // Earliest and latest datetime of the whole table, whatever the query.
  std::optional<NaiveDateTime> earliest;
  std::optional<NaiveDateTime> latest;
};

using RecordConsumer = std::function<void(EventlogRecord)>;

// Rows matching the query reach the consumer in ascending rowID order.
std::expected<LgdRead, LgdError> read_lgd(const std::string& path, const LgdQuery& query,
                                          const RecordConsumer& consumer);

// Ticks of 100 microseconds since 0001-01-01 00:00:00 -> date-time.
std::expected<NaiveDateTime, LgdError> tick_to_datetime(std::int64_t tick);
// The smallest tick whose date-time is at or after `value`, and the largest
// at or before it (saturating at the ends of the tick range).
std::int64_t tick_at_or_after(const NaiveDateTime& value);
std::int64_t tick_at_or_before(const NaiveDateTime& value);

// "{12,34}" -> 12; none for "{}", "{0}", "{-3}" or anything unparsable.
std::optional<std::uint64_t> first_metadata_code(std::string_view text);

std::expected<void, LgdError> read_name_codes(sqlite3* db, std::string_view table,
                                              std::map<std::uint64_t, std::string>& names);
std::expected<void, LgdError> read_entry_codes(sqlite3* db, std::string_view table,
                                               std::map<std::uint64_t, DictionaryEntry>& entries);
std::expected<void, LgdError> read_port_codes(sqlite3* db, std::string_view table,
                                              std::map<std::uint64_t, std::uint32_t>& ports);

}  // namespace qel_eventlog_server::format::lgd
