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

const StepInfo& info(TimelineStep step) {
  return *std::ranges::find(kSteps, step, &StepInfo::step);
}

struct AuditEvent {
  std::string_view event_type;
  std::string_view kind;
};

constexpr std::array<AuditEvent, 6> kAuditEvents{{
    {"_$InfoBase$_.ConfigUpdate", "config_update"},
    {"_$InfoBase$_.DBConfigUpdate", "config_update"},
    {"_$InfoBase$_.ConfigExtensionUpdate", "config_update"},
    {"_$InfoBase$_.DBConfigExtensionUpdate", "config_update"},
    {"_$InfoBase$_.DBConfigExtensionDelete", "config_update"},
    {"_$InfoBase$_.RestoreFinish", "infobase_restore"},
}};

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
  for (std::size_t i = 0; i < bytes.size(); ++i) hash.seed[i / 8] = (hash.seed[i / 8] << 8) | bytes[i];
  return hash;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_event(const format::EventlogRecord& record, std::string_view name) {
  return record.event_type && *record.event_type == name;
}

// Whole seconds from `start` to `end`, the fraction truncated; none when the
// start is later.
std::optional<std::int64_t> whole_seconds_between(const NaiveDateTime& start, const NaiveDateTime& end) {
  if (start > end) return std::nullopt;
  const auto nanos = (end.seconds - start.seconds) * kNanosPerSecond +
                     (static_cast<std::int64_t>(end.nanosecond) - static_cast<std::int64_t>(start.nanosecond));
  return nanos / kNanosPerSecond;
}

enum class JobEvent { None, Start, Finished, Failed, Canceled };

constexpr std::array<std::string_view, 7> kJobEventNames{"_$Job$_.Start",  "_$Job$_.Succeed", "_$Job$_.Finish",
                                                         "_$Job$_.Fail",   "_$Job$_.Error",   "_$Job$_.Cancel",
                                                         "_$Job$_.Terminate"};

// The platform writes Succeed, Fail and Terminate; Finish and Error are the
// names of earlier releases.
JobEvent job_event(const format::EventlogRecord& record) {
  if (!record.event_type) return JobEvent::None;
  const std::string_view name = *record.event_type;
  if (name == "_$Job$_.Start") return JobEvent::Start;
  if (name == "_$Job$_.Succeed" || name == "_$Job$_.Finish") return JobEvent::Finished;
  if (name == "_$Job$_.Fail" || name == "_$Job$_.Error") return JobEvent::Failed;
  if (name == "_$Job$_.Cancel" || name == "_$Job$_.Terminate") return JobEvent::Canceled;
  return JobEvent::None;
}

void count_kind(TimelineBucket& bucket, const format::EventlogRecord& record, JobEvent job, bool live) {
  switch (job) {
    case JobEvent::Start: bucket.jobs_started += 1; return;
    case JobEvent::Finished: bucket.jobs_finished += 1; return;
    case JobEvent::Failed: bucket.jobs_failed += 1; return;
    case JobEvent::Canceled: bucket.jobs_canceled += 1; return;
    case JobEvent::None: break;
  }
  if (is_event(record, "_$Session$_.Start")) bucket.session_starts += live ? 1 : 0;
  else if (is_event(record, "_$Session$_.Finish")) bucket.session_finishes += live ? 1 : 0;
  else if (is_event(record, "_$Transaction$_.Rollback")) bucket.transaction_rollbacks += 1;
}

void measure(TimelineBucket& bucket, std::int64_t seconds) {
  bucket.jobs_measured += 1;
  bucket.jobs_total_seconds += static_cast<std::uint64_t>(seconds);
  bucket.jobs_max_seconds = std::max(bucket.jobs_max_seconds, seconds);
}

// Records come newest first, so a job's end is met before its start: the
// end waits for the start, and the job's duration counts in the interval in
// which it ended. A later end of the same session and connection is
// replaced, so an end pairs with the latest start before it.
void pair_job(TimelineState& state, const format::EventlogRecord& record, JobEvent event) {
  const std::pair key{record.session, record.connection};
  if (event != JobEvent::Start) {
    if (state.pending_jobs.size() < kMaxPendingJobs) state.pending_jobs.insert_or_assign(key, record.datetime);
    return;
  }
  const auto found = state.pending_jobs.find(key);
  if (found == state.pending_jobs.end()) return;
  const auto ended = found->second;
  state.pending_jobs.erase(found);
  const auto seconds = whole_seconds_between(record.datetime, ended);
  if (!seconds) return;
  if (const auto bucket = state.buckets.find(interval_start(ended, state.step)); bucket != state.buckets.end()) {
    measure(bucket->second, *seconds);
  }
}

// The first interval on the grid that the file cut by the budget cannot
// have filled in part.
NaiveDateTime cut_point(const NaiveDateTime& boundary, TimelineStep step) {
  const auto start = interval_start(boundary, step);
  return start == boundary ? boundary : interval_end(start, step);
}

}  // namespace

std::string_view step_name(TimelineStep step) { return info(step).name; }

std::int64_t step_seconds(TimelineStep step) { return info(step).seconds; }

std::uint64_t step_minutes(TimelineStep step) { return static_cast<std::uint64_t>(info(step).seconds / 60); }

std::optional<TimelineStep> step_from_text(std::string_view folded) {
  if (folded.empty()) return std::nullopt;
  for (const auto& entry : kSteps) {
    if (std::ranges::find(entry.forms, folded) != entry.forms.end()) return entry.step;
  }
  return std::nullopt;
}

std::uint64_t sessions_estimate(const TimelineBucket& bucket) {
  return bucket.sessions_counted.value_or(bucket.sessions.size());
}

std::size_t JobKeyHash::operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
  return static_cast<std::size_t>(mix(mix(key.first ^ seed[0]) ^ key.second ^ seed[1]));
}

TimelineState::TimelineState(const TimelineArgs& args)
    : pending_jobs(0, random_job_hash()), limit(args.limit), step(args.step) {}

bool is_live_session(const format::EventlogRecord& record) {
  if (!record.application) return true;
  return !ascii_iequals(*record.application, "SystemBackgroundJob") &&
         !ascii_iequals(*record.application, "BackgroundJob") && !ascii_iequals(*record.application, "JobScheduler");
}

std::optional<std::string_view> audit_kind(const std::optional<std::string>& event_type) {
  if (!event_type) return std::nullopt;
  const auto found = std::ranges::find(kAuditEvents, *event_type, &AuditEvent::event_type);
  if (found == kAuditEvents.end()) return std::nullopt;
  return found->kind;
}

NaiveDateTime interval_start(const NaiveDateTime& at, TimelineStep step) {
  const auto length = step_seconds(step);
  auto start = at.seconds - at.seconds % length;
  if (at.seconds % length < 0) start -= length;  // floor for dates before 1970
  return NaiveDateTime{start, 0};
}

NaiveDateTime interval_end(const NaiveDateTime& start, TimelineStep step) {
  return NaiveDateTime{start.seconds + step_seconds(step), start.nanosecond};
}

void follow_jobs_and_audits(TimelineState& state, const format::EventlogRecord& record, bool live) {
  if (const auto job = job_event(record); job != JobEvent::None) pair_job(state, record, job);
  const auto kind = audit_kind(record.event_type);
  if (kind && state.audit_candidates.size() < kMaxAuditCandidates) {
    state.audit_candidates.push_back({std::string(*kind), record.session, record.datetime, !live});
  }
}

std::vector<std::string_view> job_and_audit_events() {
  std::vector<std::string_view> names(kJobEventNames.begin(), kJobEventNames.end());
  for (const auto& audit : kAuditEvents) names.push_back(audit.event_type);
  return names;
}

bool count_event(TimelineState& state, const std::optional<NaiveDateTime>& from,
                 const std::optional<NaiveDateTime>& to, const format::EventlogRecord& record) {
  const bool inside = !(from && record.datetime < *from) && !(to && record.datetime > *to);
  if (inside) {
    auto& bucket = state.buckets[interval_start(record.datetime, state.step)];
    const bool live = is_live_session(record);
    const auto job = job_event(record);
    bucket.events += 1;
    if (record.log_level == format::LogLevel::Error) bucket.errors += 1;
    if (record.log_level == format::LogLevel::Warning) bucket.warnings += 1;
    if (live && bucket.sessions.size() < kMaxSessionsPerBucket) bucket.sessions.insert(record.session);
    if (record.transaction_status == format::TransactionStatus::RolledBack) {
      bucket.events_in_rolled_back_transactions += 1;
    }
    count_kind(bucket, record, job, live);
    follow_jobs_and_audits(state, record, live);
    if (state.buckets.size() > 2 * state.limit) trim_to_limit(state);
  }
  // Newest first: an interval older than the `limit` newest ones means they
  // are all complete.
  return state.buckets.size() <= state.limit;
}

void trim_to_limit(TimelineState& state) {
  while (state.buckets.size() > state.limit) state.buckets.erase(state.buckets.begin());
}

// A walk stopped inside a file keeps only the intervals that the complete
// files hold whole; without such a boundary nothing counted can be trusted.
void drop_partial_intervals(TimelineState& state, ScanSummary& summary) {
  if (!summary.stopped_inside_file) return;
  if (!summary.complete_from) {
    state.buckets.clear();
    state.audit_candidates.clear();
    summary.files = 0;
    summary.scanned_from.reset();
    summary.scanned_to.reset();
    return;
  }
  const auto cut = cut_point(*summary.complete_from, state.step);
  state.buckets.erase(state.buckets.begin(), state.buckets.lower_bound(cut));
  summary.scanned_from = cut;
  if (summary.scanned_to && *summary.scanned_to < cut) summary.scanned_to.reset();
}

}  // namespace qel_eventlog_server::tools::timeline
