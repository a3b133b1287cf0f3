// The counters of one timeline interval as an aggregate of SQLite, so that
// the database groups the rows by interval and folds each group in one pass.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "format/lgd.hpp"
#include "tools/timeline_state.hpp"

struct sqlite3;

namespace qel_eventlog_server::tools::timeline {

// The counters of TimelineBucket the fold fills, in this order.
enum class Counter : std::size_t {
  Events,
  Errors,
  Warnings,
  SessionStarts,
  SessionFinishes,
  JobsStarted,
  JobsFinished,
  JobsFailed,
  JobsCanceled,
  TransactionRollbacks,
  EventsInRolledBackTransactions,
};
inline constexpr std::size_t kFoldCounters = 11;

// A code as the record walk reads it: NULL and negative codes are code 0.
inline std::uint64_t code_of(std::int64_t stored) { return stored > 0 ? static_cast<std::uint64_t>(stored) : 0; }

// A row of a job or audit event, as stored: date, rowID, appCode,
// eventCode, session, connectID, NULL read as 0.
using FollowedRow = std::array<std::int64_t, 6>;

struct IntervalCounts {
  std::array<std::uint64_t, kFoldCounters> counters{};
  // Live sessions, at most kMaxSessionsPerBucket of them.
  std::uint64_t sessions = 0;
  // A value of a type the platform does not write was met.
  bool odd = false;
  // In the order the rows were read.
  std::vector<FollowedRow> followed;
};

// What the fold needs of the dictionary: the codes of the events it counts
// or follows, and the applications that are not live sessions.
struct FoldCodes {
  std::vector<std::uint64_t> background;
  std::vector<std::uint64_t> session_starts;
  std::vector<std::uint64_t> session_finishes;
  std::vector<std::uint64_t> jobs_started;
  std::vector<std::uint64_t> jobs_finished;
  std::vector<std::uint64_t> jobs_failed;
  std::vector<std::uint64_t> jobs_canceled;
  std::vector<std::uint64_t> rollbacks;
  std::vector<std::uint64_t> followed;
  // Keys the set of sessions, so that a log cannot be written to make it slow.
  JobKeyHash hash;
};

// The SQL name of the aggregate; its arguments are date, rowID, severity,
// transactionStatus, appCode, eventCode, session and connectID, its value a
// blob that `read_interval_counts` reads.
inline constexpr const char* kIntervalCountsFunction = "interval_counts";

// Defines the aggregate on `db` for as long as the connection lives.
std::expected<void, format::lgd::LgdError> define_interval_counts(sqlite3* db, FoldCodes codes);

// None when the blob is not one the aggregate makes.
std::optional<IntervalCounts> read_interval_counts(std::span<const std::byte> blob);

}  // namespace qel_eventlog_server::tools::timeline
