// Performance reports the user saved, each kept whole with what it was
// computed from, so that it never changes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db::saved_reports {

// The limits the report commands pass to `insert`.
inline constexpr std::uint64_t kRowLimit = 100;
inline constexpr std::uint64_t kByteLimit = 5'242'880;

struct Period {
  std::int64_t from = 0;  // Unix seconds, included
  std::int64_t to = 0;    // Unix seconds, not included
  friend bool operator==(const Period&, const Period&) = default;
};

struct SavedReportListing {
  std::int64_t id = 0;
  std::string name;
  std::string infobase;
  Period period;
  std::optional<Period> compare;  // present only when both bounds are stored
  std::string saved_at;           // "YYYY-MM-DDTHH:MM:SSZ"
  std::int64_t report_format = 1;
  std::optional<std::string> compare_mode;   // not interpreted here
  std::optional<std::string> compare_event;  // JSON text, not parsed here
};

struct SavedReportRecord {
  SavedReportListing listing;
  std::string report;  // the report document as JSON text
  std::optional<std::string> summary;
  std::string rules_versions;
  std::string apdex_targets;
  std::optional<std::string> chart_points;
  std::optional<std::string> change_marks;
};

struct NewSavedReport {
  std::string name;
  std::string infobase;
  Period period;
  std::optional<Period> compare;
  std::string report;
  std::int64_t report_format = 1;
  std::optional<std::string> summary;
  std::string rules_versions;
  std::string apdex_targets;
  std::string chart_points;
  std::string change_marks;
  std::optional<std::string> compare_mode;
  std::optional<std::string> compare_event;
};

struct LimitReached {
  std::uint64_t limit = 0;  // rows
};
struct TooLarge {
  std::uint64_t size = 0;   // approximate bytes of the report
  std::uint64_t limit = 0;  // bytes
};
using SavedReportInsertError = std::variant<ClientDbError, LimitReached, TooLarge>;

// Every report, newest first.
DbResult<std::vector<SavedReportListing>> list(sqlite3* connection);
DbResult<std::optional<SavedReportRecord>> get(sqlite3* connection, std::int64_t id);
DbResult<std::uint64_t> count(sqlite3* connection);
// True when a row was deleted.
DbResult<bool> remove(sqlite3* connection, std::int64_t id);

// The UTF-8 bytes of the texts a report carries (the compare mode aside);
// the insert tests this sum against its byte limit.
std::uint64_t approx_bytes(const NewSavedReport& report);

// Refuses a report above `byte_limit` before anything else, and one that
// would go past `row_limit` rows (old reports are never dropped for it); the
// count and the insert share one immediate transaction.
std::expected<SavedReportListing, SavedReportInsertError> insert(sqlite3* connection, const qel_platform::Clock& clock,
                                                                 const NewSavedReport& report,
                                                                 std::uint64_t row_limit, std::uint64_t byte_limit);

}  // namespace qel_exec_core::db::saved_reports
