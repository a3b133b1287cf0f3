#include "tools/timeline_lgd.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "format/lgd.hpp"
#include "format/lgd_statement.hpp"
#include "tools/timeline_lgd_count.hpp"

namespace qel_eventlog_server::tools::timeline {

namespace {

using format::NaiveDateTime;
using format::lgd::LgdError;
using format::lgd::Statement;

// The newest ?6 intervals holding rows of [?1, ?2], newest first, each
// found from the newest row below the one before it: an empty stretch of
// the log costs one step along the index on date. ?3 is the length of an
// interval in ticks (the tick count starts on every step's grid), ?4 and ?5
// the ticks that name a date-time; the walk stops at a tick outside them.
// Each row: the newest tick of the interval and the ticks of its rows.
// Every value is a bound parameter.
constexpr std::string_view kListIntervals = R"(
WITH RECURSIVE newest(tick) AS (
  SELECT (SELECT date FROM EventLog WHERE date >= ?1 AND date <= ?2 ORDER BY date DESC LIMIT 1)
  UNION ALL
  SELECT (SELECT date FROM EventLog WHERE date >= ?1 AND date < tick - (tick % ?3 + ?3) % ?3
          ORDER BY date DESC LIMIT 1)
  FROM newest WHERE typeof(tick) = 'integer' AND tick BETWEEN ?4 AND ?5
  LIMIT ?6)
SELECT tick, max(?1, tick - (tick % ?3 + ?3) % ?3), min(?2, tick - (tick % ?3 + ?3) % ?3 + ?3 - 1)
FROM newest WHERE tick IS NOT NULL ORDER BY tick DESC)";

// The rows the counters cannot stand for, in the walk's order.
constexpr std::string_view kFollowedRows =
    "SELECT date, appCode, eventCode, session, connectID FROM EventLog "
    "WHERE date >= ?1 AND date <= ?2 AND (CASE WHEN eventCode > 0 THEN eventCode ELSE 0 END) IN "
    "(SELECT value FROM json_each(?3)) ORDER BY date DESC, rowID DESC";

// Dates of another type than the platform writes that the record walk
// would meet: text sorts after every number, NULL is read without bounds.
constexpr std::string_view kOddDates =
    "SELECT ?1 AND EXISTS (SELECT 1 FROM EventLog WHERE date >= ''), "
    "?2 AND EXISTS (SELECT 1 FROM EventLog WHERE date IS NULL)";

// The bucket's counter of each of the fold's counters, in their order.
constexpr std::array<std::uint64_t TimelineBucket::*, kFoldCounters> kCounted{
    &TimelineBucket::events,         &TimelineBucket::errors,         &TimelineBucket::warnings,
    &TimelineBucket::session_starts, &TimelineBucket::session_finishes, &TimelineBucket::jobs_started,
    &TimelineBucket::jobs_finished,  &TimelineBucket::jobs_failed,    &TimelineBucket::jobs_canceled,
    &TimelineBucket::transaction_rollbacks, &TimelineBucket::events_in_rolled_back_transactions};

constexpr std::int64_t kNoLowerTick = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNoUpperTick = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTicksPerSecond = 10'000;
constexpr int kStepsBetweenStopChecks = 10'000;

using Codes = std::vector<std::uint64_t>;

// The codes of the events the record walk counts in `role`, by the walk's
// own table of names.
Codes codes_of(const std::map<std::uint64_t, std::string>& events, EventRole role) {
  Codes codes;
  for (const auto& [code, name] : events) {
    if (event_role(&name) == role) codes.push_back(code);
  }
  return codes;
}

std::string json_codes(const Codes& codes) { return fmt::format("[{}]", fmt::join(codes, ",")); }

Codes background_codes(const format::EventlogDictionary& d) {
  Codes codes;
  for (const auto& [code, name] : d.applications) {
    if (!name.empty() && !is_live_application(&name)) codes.push_back(code);
  }
  return codes;
}

Codes followed_codes(const format::EventlogDictionary& d) {
  Codes codes;
  const auto names = job_and_audit_events();
  for (const auto& [code, name] : d.events) {
    if (std::ranges::find(names, name) != names.end()) codes.push_back(code);
  }
  return codes;
}

FoldCodes fold_codes(const format::EventlogDictionary& d, const JobKeyHash& hash) {
  return {background_codes(d),
          codes_of(d.events, EventRole::SessionStart),
          codes_of(d.events, EventRole::SessionFinish),
          codes_of(d.events, EventRole::JobStart),
          codes_of(d.events, EventRole::JobFinished),
          codes_of(d.events, EventRole::JobFailed),
          codes_of(d.events, EventRole::JobCanceled),
          codes_of(d.events, EventRole::Rollback),
          followed_codes(d),
          hash};
}

const std::string* name_or_none(const std::map<std::uint64_t, std::string>& names, std::uint64_t code) {
  const auto found = names.find(code);
  return found == names.end() || found->second.empty() ? nullptr : &found->second;
}

bool interrupted(sqlite3* db) { return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_INTERRUPT; }

int interrupt_when_spent(void* spent) { return (*static_cast<std::function<bool()>*>(spent))() ? 1 : 0; }

enum class Outcome { Done, Odd, Cut };

// An interval to count: where it starts and the ticks of its rows.
struct ListedInterval {
  NaiveDateTime start;
  IntervalTicks ticks;
};

class IntervalWalk {
 public:
  IntervalWalk(sqlite3* db, std::string database, const format::EventlogDictionary& d, TimelineState& state,
               const std::function<bool()>& spent)
      : db_(db), database_(std::move(database)), d_(d), state_(state), spent_(spent), followed_(followed_codes(d)) {}

  // The intervals holding [lo, hi], newest first, until `limit` exist; the
  // older followed rows after them, for the job ends counted already.
  std::expected<Outcome, LgdError> run(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t>& complete_from) {
    std::vector<ListedInterval> intervals;
    if (auto listed = list_intervals(lo, hi, intervals); !listed || *listed != Outcome::Done) return listed;
    if (auto counted = take_intervals(intervals, complete_from); !counted || *counted != Outcome::Done) {
      return counted;
    }
    if (state_.buckets.size() < state_.limit || !complete_from || *complete_from <= lo) return Outcome::Done;
    return follow_older(lo, *complete_from - 1);
  }

 private:
  // Odd when a newest tick is not an integer that names a date-time.
  std::expected<Outcome, LgdError> list_intervals(std::int64_t lo, std::int64_t hi,
                                                  std::vector<ListedInterval>& intervals) {
    auto statement = Statement::prepare(db_, kListIntervals);
    if (!statement) return std::unexpected(statement.error());
    const auto [first_tick, last_tick] = format::lgd::datetime_ticks();
    const std::int64_t values[] = {lo,
                                   hi,
                                   step_seconds(state_.step) * kTicksPerSecond,
                                   first_tick,
                                   last_tick,
                                   static_cast<std::int64_t>(std::min<std::uint64_t>(
                                       state_.limit, std::numeric_limits<std::int64_t>::max()))};
    int index = 1;
    for (const auto value : values) {
      if (auto bound = statement->bind(index++, value); !bound) return std::unexpected(bound.error());
    }
    for (;;) {
      auto row = statement->step();
      if (!row) return interrupted(db_) ? Outcome::Cut : std::expected<Outcome, LgdError>(std::unexpected(row.error()));
      if (!*row) return Outcome::Done;
      const auto tick = statement->integer(0);
      const auto first = statement->integer(1);
      const auto last = statement->integer(2);
      if (!tick || !first || !last) return Outcome::Odd;
      const auto datetime = format::lgd::tick_to_datetime(*tick);
      if (!datetime) return Outcome::Odd;
      intervals.push_back({interval_start(*datetime, state_.step), {*first, *last}});
    }
  }

  // The counts of the intervals in their order, as the connections count them.
  std::expected<Outcome, LgdError> take_intervals(const std::vector<ListedInterval>& intervals,
                                                  std::optional<std::int64_t>& complete_from) {
    std::vector<IntervalTicks> ticks;
    for (const auto& interval : intervals) ticks.push_back(interval.ticks);
    auto counts = ConcurrentCounts::start(database_, std::move(ticks),
                                          fold_codes(d_, state_.pending_jobs.hash_function()), spent_);
    if (!counts) return std::unexpected(counts.error());
    for (const auto& interval : intervals) {
      auto outcome = (*counts)->next();
      if (!outcome) return Outcome::Cut;
      if (!*outcome) return std::unexpected(outcome->error());
      if (const auto taken = take_counts(interval.start, std::move(**outcome)); taken != Outcome::Done) return taken;
      complete_from = interval.ticks.first;
    }
    return Outcome::Done;
  }

  Outcome take_counts(const NaiveDateTime& start, IntervalCounts counts) {
    if (counts.odd) return Outcome::Odd;
    auto& bucket = state_.buckets[start];
    for (std::size_t counter = 0; counter < kCounted.size(); ++counter) {
      bucket.*kCounted[counter] = counts.counters[counter];
    }
    bucket.sessions_counted = counts.sessions;
    return follow_interval(std::move(counts.followed));
  }

  // The interval's followed rows, taken in the walk's order: newest date,
  // then rowID, first.
  Outcome follow_interval(std::vector<FollowedRow> followed) {
    std::ranges::sort(followed, [](const auto& a, const auto& b) {
      return a[0] != b[0] ? a[0] > b[0] : a[1] > b[1];
    });
    for (const auto& values : followed) {
      const auto datetime = format::lgd::tick_to_datetime(values[0]);
      if (!datetime) return Outcome::Odd;
      const auto record = followed_record(*datetime, {values[2], values[3], values[4], values[5]});
      follow_jobs_and_audits(state_, record, is_live_session(record));
    }
    return Outcome::Done;
  }

  // Job pairing and audit candidates of the rows in [first, last].
  // Older rows change the intervals shown only through the job ends of
  // those intervals still waiting for their starts; once none waits, what
  // the older rows would pair or collect is never shown.
  bool shown_ends_wait() const {
    const auto oldest = state_.buckets.begin()->first;
    return std::ranges::any_of(state_.pending_jobs, [&](const auto& entry) { return entry.second >= oldest; });
  }

  std::expected<Outcome, LgdError> follow_older(std::int64_t first, std::int64_t last) {
    auto statement = Statement::prepare(db_, kFollowedRows);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(3, json_codes(followed_)); !bound) return std::unexpected(bound.error());
    // Asked now and then only: rows followed beyond that point change nothing shown.
    std::uint64_t followed = 0;
    for (auto rows = rebind(*statement, {first, last}); followed++ % 256 != 0 || shown_ends_wait();
         rows = statement->step()) {
      if (!rows) {
        if (interrupted(db_)) return Outcome::Cut;
        return std::unexpected(rows.error());
      }
      if (!*rows) return Outcome::Done;
      auto record = followed_record(*statement);
      if (!record) return Outcome::Odd;
      follow_jobs_and_audits(state_, *record, is_live_session(*record));
    }
    return Outcome::Done;
  }

  std::optional<format::EventlogRecord> followed_record(const Statement& row) const {
    const auto tick = row.integer(0);
    if (!tick) return std::nullopt;
    const auto datetime = format::lgd::tick_to_datetime(*tick);
    if (!datetime) return std::nullopt;
    std::array<std::int64_t, 4> codes{};
    for (int column = 1; column <= 4; ++column) {
      const auto value = row.optional_integer(column);
      if (!value) return std::nullopt;
      codes[static_cast<std::size_t>(column - 1)] = value->value_or(0);
    }
    return followed_record(*datetime, codes);
  }

  // appCode, eventCode, session and connectID, NULL read as 0.
  format::EventlogRecord followed_record(const NaiveDateTime& datetime, const std::array<std::int64_t, 4>& codes) const {
    format::EventlogRecord record;
    record.datetime = datetime;
    if (const auto* name = name_or_none(d_.applications, code_of(codes[0]))) record.application = *name;
    if (const auto* name = name_or_none(d_.events, code_of(codes[1]))) record.event_type = *name;
    record.session = code_of(codes[2]);
    record.connection = code_of(codes[3]);
    return record;
  }

  std::expected<bool, LgdError> rebind(Statement& statement, std::initializer_list<std::int64_t> ticks) {
    statement.reset();
    int index = 1;
    for (const auto tick : ticks) {
      if (auto bound = statement.bind(index++, tick); !bound) return std::unexpected(bound.error());
    }
    return statement.step();
  }

  sqlite3* db_;
  std::string database_;
  const format::EventlogDictionary& d_;
  TimelineState& state_;
  const std::function<bool()>& spent_;
  Codes followed_;
};

jsonrpc::RpcError read_failure(const std::string& database, const LgdError& error) {
  return jsonrpc::internal_error("Не удалось прочитать SQLite-журнал " + database + ": " + error.text());
}

std::expected<bool, LgdError> odd_dates(sqlite3* db, const TimelineArgs& args) {
  auto statement = Statement::prepare(db, kOddDates);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, std::int64_t{args.to ? 0 : 1}); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind(2, std::int64_t{args.from || args.to ? 0 : 1}); !bound) {
    return std::unexpected(bound.error());
  }
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  const auto text = statement->integer(0);
  const auto null = statement->integer(1);
  return (text && *text != 0) || (null && *null != 0);
}

}  // namespace

std::optional<std::expected<ScanSummary, jsonrpc::RpcError>> count_lgd(const std::string& database,
                                                                       const TimelineArgs& args,
                                                                       const LoadOptions& options,
                                                                       TimelineState& state,
                                                                       const qel_platform::Clock& clock) {
  using Answer = std::expected<ScanSummary, jsonrpc::RpcError>;
  const auto started = clock.steady_now();
  std::function<bool()> spent = [&] { return !options.background && clock.steady_now() - started >= options.budget; };
  auto db = format::lgd::open_read_only(database);
  if (!db) return Answer(std::unexpected(read_failure(database, db.error())));
  auto dictionary = format::lgd::read_dictionary(db->get());
  if (!dictionary) return Answer(std::unexpected(read_failure(database, dictionary.error())));
  auto range = format::lgd::read_date_range(db->get());
  if (!range) return Answer(std::unexpected(read_failure(database, range.error())));
  auto odd = odd_dates(db->get(), args);
  if (!odd) return Answer(std::unexpected(read_failure(database, odd.error())));
  if (*odd) return std::nullopt;

  sqlite3_progress_handler(db->get(), kStepsBetweenStopChecks, interrupt_when_spent, &spent);
  IntervalWalk walk(db->get(), database, *dictionary, state, spent);
  std::optional<std::int64_t> complete_from;
  auto outcome = walk.run(args.from ? format::lgd::tick_at_or_after(*args.from) : kNoLowerTick,
                          args.to ? format::lgd::tick_at_or_before(*args.to) : kNoUpperTick, complete_from);
  sqlite3_progress_handler(db->get(), 0, nullptr, nullptr);
  if (!outcome) return Answer(std::unexpected(read_failure(database, outcome.error())));
  if (*outcome == Outcome::Odd) return std::nullopt;

  ScanSummary summary;
  summary.files = 1;
  summary.search_complete = *outcome == Outcome::Done;
  summary.scanned_from = range->first;
  summary.scanned_to = range->second;
  summary.log_start = range->first;
  if (*outcome == Outcome::Cut) {
    // The intervals counted whole are the newest ones, down to the oldest
    // interval finished before the budget ran out.
    summary.stopped_inside_file = true;
    if (complete_from) {
      summary.complete_from = format::lgd::tick_to_datetime(*complete_from).value_or(NaiveDateTime{});
      summary.scanned_from = summary.complete_from;
    } else {
      summary.scanned_to.reset();
    }
  }
  return Answer(std::move(summary));
}

}  // namespace qel_eventlog_server::tools::timeline
