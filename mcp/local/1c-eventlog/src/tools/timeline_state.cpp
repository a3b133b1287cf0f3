/*
 * Counts log events into intervals of a fixed grid and keeps the newest ones up to a limit. An
 * event's name is first reduced to an EventRole; count_event then finds the interval, raises its
 * counters and passes the event on to job pairing and audit collection. TimelineState carries all
 * of this between calls, and its results depend on events arriving newest first. last_interval
 * points into the buckets, so code that erases buckets has to forget it first. Extra old intervals
 * can remain after counting until trim_to_limit removes them.
 */
#include "tools/timeline_state.hpp"

#include <algorithm>
#include <span>

#include "qel_platform/random.hpp"

namespace qel_eventlog_server::tools::timeline {

namespace {

using format::NaiveDateTime;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

struct StepInfo {
  TimelineStep step;
  std::string_view name;
  std::int64_t seconds;
  std::array<std::string_view, 6> forms;  // unused slots are empty
};

constexpr std::array<StepInfo, 3> kSteps{{
    {TimelineStep::TenMinutes, "10min", 600, {"10min", "10m", "10 минут", "десять минут", "", ""}},
    {TimelineStep::Hour, "hour", 3600, {"hour", "1h", "час", "часам", "по часам", ""}},
    {TimelineStep::Day, "day", 86400, {"day", "1d", "день", "дням", "сутки", "по дням"}},
}};

// The search result is dereferenced without a check, so a new TimelineStep must get its row in
// kSteps.
const StepInfo& info(TimelineStep step) {
  return *std::ranges::find(kSteps, step, &StepInfo::step);
}

struct NamedKind {
  std::string_view name;
  EventRole kind;
};

// The platform writes Succeed, Fail and Terminate; Finish and Error are the
// names of earlier releases.
constexpr std::array<NamedKind, 16> kNamedKinds{{
    {"_$Session$_.Start", EventRole::SessionStart},
    {"_$Session$_.Finish", EventRole::SessionFinish},
    {"_$Transaction$_.Rollback", EventRole::Rollback},
    {"_$Job$_.Start", EventRole::JobStart},
    {"_$Job$_.Succeed", EventRole::JobFinished},
    {"_$Job$_.Finish", EventRole::JobFinished},
    {"_$Job$_.Fail", EventRole::JobFailed},
    {"_$Job$_.Error", EventRole::JobFailed},
    {"_$Job$_.Cancel", EventRole::JobCanceled},
    {"_$Job$_.Terminate", EventRole::JobCanceled},
    {"_$InfoBase$_.ConfigUpdate", EventRole::ConfigUpdate},
    {"_$InfoBase$_.DBConfigUpdate", EventRole::ConfigUpdate},
    {"_$InfoBase$_.ConfigExtensionUpdate", EventRole::ConfigUpdate},
    {"_$InfoBase$_.DBConfigExtensionUpdate", EventRole::ConfigUpdate},
    {"_$InfoBase$_.DBConfigExtensionDelete", EventRole::ConfigUpdate},
    {"_$InfoBase$_.RestoreFinish", EventRole::InfobaseRestore},
}};

// Relies on the job roles standing together in EventRole, from JobStart to JobCanceled; a role put
// between them would be treated as a job.
bool is_job(EventRole kind) { return kind >= EventRole::JobStart && kind <= EventRole::JobCanceled; }

// The kind of notable moment an audit event gives; none for other events.
std::optional<std::string_view> audit_name(EventRole kind) {
  // These names end up as the kind of the mark, and mark_moment chooses its text by comparing with
  // "config_update".
  if (kind == EventRole::ConfigUpdate) return "config_update";
  if (kind == EventRole::InfobaseRestore) return "infobase_restore";
  return std::nullopt;
}

// Each step can be reversed modulo 2^64, since the shifts are xored in and the multipliers are
// odd, so different inputs keep different results.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

JobKeyHash random_job_hash() {
  JobKeyHash hash;
  std::array<std::uint8_t, 16> bytes{};
  qel_platform::system_random()->fill(bytes);
  // Bytes 0 to 7 fill the first seed word and 8 to 15 the second, the earlier byte being the
  // higher one.
  for (std::size_t i = 0; i < bytes.size(); ++i) hash.seed[i / 8] = (hash.seed[i / 8] << 8) | bytes[i];
  return hash;
}

// Folds only A to Z, whatever the locale; other bytes must match exactly, and texts of different
// length are unequal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Whole seconds from `start` to `end`, the fraction truncated; none when the
// start is later.
std::optional<std::int64_t> whole_seconds_between(const NaiveDateTime& start, const NaiveDateTime& end) {
  if (start > end) return std::nullopt;
  const auto nanos = (end.seconds - start.seconds) * kNanosPerSecond +
                     (static_cast<std::int64_t>(end.nanosecond) - static_cast<std::int64_t>(start.nanosecond));
  return nanos / kNanosPerSecond;
}

// Job and rollback events count whoever wrote them, while session starts and finishes count only
// for live applications. Audit roles have no counter here and go through follow_jobs_and_audits.
void count_kind(TimelineBucket& bucket, const CountedEvent& event) {
  switch (event.kind) {
    case EventRole::JobStart: bucket.jobs_started += 1; return;
    case EventRole::JobFinished: bucket.jobs_finished += 1; return;
    case EventRole::JobFailed: bucket.jobs_failed += 1; return;
    case EventRole::JobCanceled: bucket.jobs_canceled += 1; return;
    case EventRole::SessionStart: bucket.session_starts += event.live ? 1 : 0; return;
    case EventRole::SessionFinish: bucket.session_finishes += event.live ? 1 : 0; return;
    case EventRole::Rollback: bucket.transaction_rollbacks += 1; return;
    case EventRole::Other:
    case EventRole::ConfigUpdate:
    case EventRole::InfobaseRestore: return;
  }
}

// The seconds must not be negative, or the cast would wrap; whole_seconds_between gives none in
// that case.
void measure(TimelineBucket& bucket, std::int64_t seconds) {
  bucket.jobs_measured += 1;
  bucket.jobs_total_seconds += static_cast<std::uint64_t>(seconds);
  bucket.jobs_max_seconds = std::max(bucket.jobs_max_seconds, seconds);
}

// Records come newest first, so a job's end is met before its start: the
// end waits for the start, and the job's duration counts in the interval in
// which it ended. A later end of the same session and connection is
// replaced, so an end pairs with the latest start before it.
void pair_job(TimelineState& state, const CountedEvent& event) {
  const std::pair key{event.session, event.connection};
  if (event.kind != EventRole::JobStart) {
    // The cap bounds the memory that ends without a start can take; an end met while the map is
    // full is not stored.
    if (state.pending_jobs.size() < kMaxPendingJobs) state.pending_jobs.insert_or_assign(key, event.datetime);
    return;
  }
  const auto found = state.pending_jobs.find(key);
  // No end is waiting, for instance because the job ended after the requested period; it then
  // stays unmeasured.
  if (found == state.pending_jobs.end()) return;
  // Copied out first, because the erase invalidates the iterator. Erasing keeps an older start
  // from pairing with the same end.
  const auto ended = found->second;
  state.pending_jobs.erase(found);
  const auto seconds = whole_seconds_between(event.datetime, ended);
  if (!seconds) return;
  // Looked up without inserting, so that an interval already trimmed does not come back. At the
  // hour step, a job from 09:50 to 10:20 adds 1800 s to the interval of 10:00.
  if (const auto bucket = state.buckets.find(interval_start(ended, state.step)); bucket != state.buckets.end()) {
    measure(bucket->second, *seconds);
  }
}

// Finds or creates the interval. Remembering its address works because inserting into a std::map
// leaves references to other elements valid; only erasing that element breaks them.
TimelineBucket& interval_of(TimelineState& state, const NaiveDateTime& at) {
  const auto start = interval_start(at, state.step);
  if (auto* last = state.last_interval.find(start)) return *last;
  auto& bucket = state.buckets[start];
  state.last_interval.remember(start, bucket);
  return bucket;
}

// The first interval on the grid that the file cut by the budget cannot
// have filled in part.
NaiveDateTime cut_point(const NaiveDateTime& boundary, TimelineStep step) {
  // At the hour step a boundary of 10:20 gives 11:00, as the part before 10:20 is missing from the
  // interval of 10:00; a boundary of exactly 10:00 is kept.
  const auto start = interval_start(boundary, step);
  return start == boundary ? boundary : interval_end(start, step);
}

}  // namespace

std::string_view step_name(TimelineStep step) { return info(step).name; }

std::int64_t step_seconds(TimelineStep step) { return info(step).seconds; }

std::uint64_t step_minutes(TimelineStep step) { return static_cast<std::uint64_t>(info(step).seconds / 60); }

std::optional<TimelineStep> step_from_text(std::string_view folded) {
  // Unused slots of the forms are empty, so an empty text would otherwise match one of them.
  if (folded.empty()) return std::nullopt;
  for (const auto& entry : kSteps) {
    if (std::ranges::find(entry.forms, folded) != entry.forms.end()) return entry.step;
  }
  return std::nullopt;
}

// Without a count from the database this is the size of the set, which stops growing at
// kMaxSessionsPerBucket.
std::uint64_t sessions_estimate(const TimelineBucket& bucket) {
  return bucket.sessions_counted.value_or(bucket.sessions.size());
}

// The first number is mixed before the second is added, so that swapping session and connection
// does not simply give the same hash.
std::size_t JobKeyHash::operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
  return static_cast<std::size_t>(mix(mix(key.first ^ seed[0]) ^ key.second ^ seed[1]));
}

// The seed is drawn here once per state; the map needs the same hash for as long as it holds
// entries.
TimelineState::TimelineState(const TimelineArgs& args)
    : pending_jobs(0, random_job_hash()), limit(args.limit), step(args.step) {}

bool is_live_session(const format::EventlogRecord& record) {
  return is_live_application(record.application ? &*record.application : nullptr);
}

bool is_live_application(const std::string* application) {
  if (!application) return true;
  return !ascii_iequals(*application, "SystemBackgroundJob") && !ascii_iequals(*application, "BackgroundJob") &&
         !ascii_iequals(*application, "JobScheduler");
}

// The match is exact and case-sensitive, unlike that of application names; an unknown or absent
// name is Other.
EventRole event_role(const std::string* event_type) {
  if (!event_type) return EventRole::Other;
  const auto found = std::ranges::find(kNamedKinds, std::string_view(*event_type), &NamedKind::name);
  return found == kNamedKinds.end() ? EventRole::Other : found->kind;
}

// The values are given by position and must follow the field order of CountedEvent.
CountedEvent counted_event(const format::EventlogRecord& record, bool live) {
  return {record.datetime,
          record.transaction_status,
          record.log_level,
          record.session,
          record.connection,
          event_role(record.event_type ? &*record.event_type : nullptr),
          live};
}

NaiveDateTime interval_start(const NaiveDateTime& at, TimelineStep step) {
  const auto length = step_seconds(step);
  // With a step of 600, second 1250 gives 1200. Second -50 has the remainder -50 and gives 0 here,
  // which the next line moves to -600.
  auto start = at.seconds - at.seconds % length;
  if (at.seconds % length < 0) start -= length;  // floor for dates before 1970
  return NaiveDateTime{start, 0};
}

NaiveDateTime interval_end(const NaiveDateTime& start, TimelineStep step) {
  return NaiveDateTime{start.seconds + step_seconds(step), start.nanosecond};
}

void follow_jobs_and_audits(TimelineState& state, const CountedEvent& event) {
  if (is_job(event.kind)) pair_job(state, event);
  const auto kind = audit_name(event.kind);
  // Past the cap further candidates are dropped without a sign, while job pairing goes on.
  if (kind && state.audit_candidates.size() < kMaxAuditCandidates) {
    state.audit_candidates.push_back({std::string(*kind), event.session, event.datetime, !event.live});
  }
}

void follow_jobs_and_audits(TimelineState& state, const format::EventlogRecord& record, bool live) {
  follow_jobs_and_audits(state, counted_event(record, live));
}

// Built from the same table and tests that the following uses, so the two cannot drift apart. The
// views point at string literals and stay valid.
std::vector<std::string_view> job_and_audit_events() {
  std::vector<std::string_view> names;
  for (const auto& named : kNamedKinds) {
    if (is_job(named.kind) || audit_name(named.kind)) names.push_back(named.name);
  }
  return names;
}

bool count_event(TimelineState& state, const std::optional<NaiveDateTime>& from,
                 const std::optional<NaiveDateTime>& to, const CountedEvent& event) {
  // Both bounds are inclusive, and a missing one leaves that side open. An event outside is not
  // counted, but the answer about going on is still given.
  const bool inside = !(from && event.datetime < *from) && !(to && event.datetime > *to);
  if (inside) {
    auto& bucket = interval_of(state, event.datetime);
    bucket.events += 1;
    if (event.log_level == format::LogLevel::Error) bucket.errors += 1;
    if (event.log_level == format::LogLevel::Warning) bucket.warnings += 1;
    // At the cap no session is added, so the figure stays there while the other counters go on.
    if (event.live && bucket.sessions.size() < kMaxSessionsPerBucket) bucket.sessions.insert(event.session);
    if (event.transaction_status == format::TransactionStatus::RolledBack) {
      bucket.events_in_rolled_back_transactions += 1;
    }
    count_kind(bucket, event);
    follow_jobs_and_audits(state, event);
    // Trimming must come last, since it may erase the interval that `bucket` refers to. Waiting
    // for twice the limit avoids trimming at each new interval: with a limit of 100 it happens at
    // 201 and leaves 100.
    if (state.buckets.size() > 2 * state.limit) trim_to_limit(state);
  }
  // Newest first: an interval older than the `limit` newest ones means they
  // are all complete.
  return state.buckets.size() <= state.limit;
}

bool count_event(TimelineState& state, const std::optional<NaiveDateTime>& from,
                 const std::optional<NaiveDateTime>& to, const format::EventlogRecord& record) {
  return count_event(state, from, to, counted_event(record, is_live_session(record)));
}

void trim_to_limit(TimelineState& state) {
  // The remembered interval may be among those erased. The map is ordered by start, so erasing
  // from the beginning takes the oldest.
  state.last_interval.forget();
  while (state.buckets.size() > state.limit) state.buckets.erase(state.buckets.begin());
}

// A walk stopped inside a file keeps only the intervals that the complete
// files hold whole; without such a boundary nothing counted can be trusted.
void drop_partial_intervals(TimelineState& state, ScanSummary& summary) {
  // A walk that did not stop inside a file left no interval cut in this way.
  if (!summary.stopped_inside_file) return;
  state.last_interval.forget();
  if (!summary.complete_from) {
    state.buckets.clear();
    state.audit_candidates.clear();
    summary.files = 0;
    summary.scanned_from.reset();
    summary.scanned_to.reset();
    return;
  }
  const auto cut = cut_point(*summary.complete_from, state.step);
  // The interval starting exactly at the cut is kept. Audit candidates of the erased ones stay in
  // the state; marks_in_shown_intervals filters them out.
  state.buckets.erase(state.buckets.begin(), state.buckets.lower_bound(cut));
  summary.scanned_from = cut;
  // When the scanned range ended before the cut, nothing of it is left and its end is cleared.
  if (summary.scanned_to && *summary.scanned_to < cut) summary.scanned_to.reset();
}

}  // namespace qel_eventlog_server::tools::timeline
