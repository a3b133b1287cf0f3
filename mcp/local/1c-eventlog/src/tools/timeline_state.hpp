// The counting side of the timeline: the interval grid, the counters of one
// interval, and the visitor that fills them during the walk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "format/datetime.hpp"
#include "format/record.hpp"
#include "tools/load_events.hpp"

namespace qel_eventlog_server::tools::timeline {

enum class TimelineStep { TenMinutes, Hour, Day };

std::string_view step_name(TimelineStep step);
std::int64_t step_seconds(TimelineStep step);
std::uint64_t step_minutes(TimelineStep step);
// The step of a text already trimmed and lower-cased; none when unknown.
std::optional<TimelineStep> step_from_text(std::string_view folded);

struct TimelineArgs {
  std::optional<format::NaiveDateTime> from;
  std::optional<format::NaiveDateTime> to;
  TimelineStep step = TimelineStep::Hour;
  std::uint64_t limit = 100;
  std::uint64_t mass_session_drop = 10;
  std::uint64_t error_spike_per_hour = 50;
};

inline constexpr std::size_t kMaxSessionsPerBucket = 50000;
inline constexpr std::size_t kMaxPendingJobs = 100000;
// Records come newest first, so the candidates kept are the newest ones.
inline constexpr std::size_t kMaxAuditCandidates = 100000;

struct TimelineBucket {
  std::uint64_t events = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t session_starts = 0;
  std::uint64_t session_finishes = 0;
  std::unordered_set<std::uint64_t> sessions;
  // The size of `sessions` when the database counted them without a set.
  std::optional<std::uint64_t> sessions_counted;
  std::uint64_t jobs_started = 0;
  std::uint64_t jobs_finished = 0;
  std::uint64_t jobs_failed = 0;
  std::uint64_t jobs_canceled = 0;
  std::uint64_t jobs_measured = 0;
  std::uint64_t jobs_total_seconds = 0;
  std::int64_t jobs_max_seconds = 0;
  std::uint64_t transaction_rollbacks = 0;
  std::uint64_t events_in_rolled_back_transactions = 0;
};

std::uint64_t sessions_estimate(const TimelineBucket& bucket);

using Buckets = std::map<format::NaiveDateTime, TimelineBucket>;

struct AuditCandidate {
  std::string kind;
  std::uint64_t session = 0;
  format::NaiveDateTime at;
  bool background = false;
};

// Keyed with a per-call random seed, so that a log cannot be written to make
// the pairing of jobs slow. The pending entries are job ends waiting for
// their starts.
struct JobKeyHash {
  std::array<std::uint64_t, 2> seed{};
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const;
};

using PendingJobs = std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, format::NaiveDateTime, JobKeyHash>;

// The interval the last event counted fell in, as events mostly come in runs
// of one interval. It points into the buckets, so a copy or a move of the
// state starts without it.
class LastInterval {
 public:
  LastInterval() = default;
  LastInterval(const LastInterval&) {}
  LastInterval& operator=(const LastInterval&) {
    forget();
    return *this;
  }

  TimelineBucket* find(const format::NaiveDateTime& start) const { return bucket_ && start == start_ ? bucket_ : nullptr; }
  void remember(const format::NaiveDateTime& start, TimelineBucket& bucket) {
    start_ = start;
    bucket_ = &bucket;
  }
  void forget() { bucket_ = nullptr; }

 private:
  format::NaiveDateTime start_;
  TimelineBucket* bucket_ = nullptr;
};

struct TimelineState {
  explicit TimelineState(const TimelineArgs& args);

  Buckets buckets;
  LastInterval last_interval;  // forgotten whenever intervals are dropped
  PendingJobs pending_jobs;
  std::vector<AuditCandidate> audit_candidates;
  std::uint64_t limit;
  TimelineStep step;
};

bool is_live_session(const format::EventlogRecord& record);
// The same by the application's name; an event without one is live.
bool is_live_application(const std::string* application);

// What counting makes of an event's name.
enum class EventRole : std::uint8_t {
  Other,
  SessionStart,
  SessionFinish,
  Rollback,
  JobStart,
  JobFinished,
  JobFailed,
  JobCanceled,
  ConfigUpdate,
  InfobaseRestore,
};

EventRole event_role(const std::string* event_type);

// What counting reads of one event, its names already classified: the
// text log's walk makes it from the codes without building the record.
struct CountedEvent {
  format::NaiveDateTime datetime;
  format::TransactionStatus transaction_status = format::TransactionStatus::NotApplicable;
  format::LogLevel log_level = format::LogLevel::Information;
  std::uint64_t session = 0;
  std::uint64_t connection = 0;
  EventRole kind = EventRole::Other;
  bool live = true;
};

CountedEvent counted_event(const format::EventlogRecord& record, bool live);

format::NaiveDateTime interval_start(const format::NaiveDateTime& at, TimelineStep step);
format::NaiveDateTime interval_end(const format::NaiveDateTime& start, TimelineStep step);

// The visitor of the walk, given the records newest first; true until an
// interval older than the `limit` newest ones has begun.
bool count_event(TimelineState& state, const std::optional<format::NaiveDateTime>& from,
                 const std::optional<format::NaiveDateTime>& to, const CountedEvent& event);
bool count_event(TimelineState& state, const std::optional<format::NaiveDateTime>& from,
                 const std::optional<format::NaiveDateTime>& to, const format::EventlogRecord& record);

// What of one record inside the period needs the records one by one, newest
// first: the pairing of job ends with their starts and the audit candidates.
// Its interval must exist already.
void follow_jobs_and_audits(TimelineState& state, const CountedEvent& event);
void follow_jobs_and_audits(TimelineState& state, const format::EventlogRecord& record, bool live);

// The event names `follow_jobs_and_audits` reads.
std::vector<std::string_view> job_and_audit_events();

// Drops the oldest intervals while more than `limit` exist.
void trim_to_limit(TimelineState& state);

// After a walk that the budget cut inside a file: keeps only the intervals
// that the files read to their end hold whole, and narrows `scanned` to them.
void drop_partial_intervals(TimelineState& state, ScanSummary& summary);

}  // namespace qel_eventlog_server::tools::timeline
