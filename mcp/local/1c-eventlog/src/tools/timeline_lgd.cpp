#include "tools/timeline_lgd.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "format/lgd.hpp"
#include "format/lgd_statement.hpp"
#include "qel_base/json.hpp"

namespace qel_eventlog_server::tools::timeline {

namespace {

using format::NaiveDateTime;
using format::lgd::LgdError;
using format::lgd::Statement;

// Codes as the record walk reads them: NULL and negative codes are code 0.
// Every value is a bound parameter: ?1 and ?2 the interval's ticks, each
// set of codes a list of parameters of its own (`{}`), a JSON array in the
// queries run once.
constexpr std::string_view kNewestDate =
    "SELECT date FROM EventLog WHERE date >= ?1 AND date <= ?2 ORDER BY date DESC LIMIT 1";

constexpr std::string_view kCountInterval = R"(
WITH r AS (
  SELECT date, rowID, appCode, eventCode, connectID, severity, transactionStatus,
    (CASE WHEN appCode > 0 THEN appCode ELSE 0 END) NOT IN {} AS live,
    CASE WHEN eventCode > 0 THEN eventCode ELSE 0 END AS event,
    session, CASE WHEN session > 0 THEN session ELSE 0 END AS counted_session,
    typeof(date) <> 'integer' OR typeof(severity) NOT IN ('integer', 'null') OR
      typeof(transactionStatus) NOT IN ('integer', 'null') OR typeof(appCode) NOT IN ('integer', 'null') OR
      typeof(eventCode) NOT IN ('integer', 'null') OR typeof(session) NOT IN ('integer', 'null') OR
      typeof(connectID) NOT IN ('integer', 'null') AS odd
  FROM EventLog WHERE date >= ?1 AND date <= ?2)
SELECT count(*), sum(severity IS 3), sum(severity IS 2),
  sum(live AND event IN {}), sum(live AND event IN {}),
  count(DISTINCT CASE WHEN live THEN counted_session END),
  sum(event IN {}), sum(event IN {}), sum(event IN {}), sum(event IN {}), sum(event IN {}),
  sum(transactionStatus IS 2), sum(odd),
  json_group_array(json_array(date, rowID, appCode, eventCode, session, connectID)) FILTER (WHERE event IN {})
FROM r)";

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

// The counters of kCountInterval's first columns, in order; the live
// sessions' column has none.
constexpr std::size_t kSessionsColumn = 5;
constexpr std::array<std::uint64_t TimelineBucket::*, 12> kCountedColumns{
    &TimelineBucket::events,         &TimelineBucket::errors,        &TimelineBucket::warnings,
    &TimelineBucket::session_starts, &TimelineBucket::session_finishes, nullptr,
    &TimelineBucket::jobs_started,   &TimelineBucket::jobs_finished, &TimelineBucket::jobs_failed,
    &TimelineBucket::jobs_canceled,  &TimelineBucket::transaction_rollbacks,
    &TimelineBucket::events_in_rolled_back_transactions};

constexpr std::int64_t kNoLowerTick = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNoUpperTick = std::numeric_limits<std::int64_t>::max();
constexpr int kStepsBetweenStopChecks = 10'000;

std::uint64_t normalise(std::int64_t code) { return code > 0 ? static_cast<std::uint64_t>(code) : 0; }

using Codes = std::vector<std::uint64_t>;

Codes codes_of(const std::map<std::uint64_t, std::string>& names, std::initializer_list<std::string_view> wanted) {
  Codes codes;
  for (const auto& [code, name] : names) {
    if (std::ranges::find(wanted, name) != wanted.end()) codes.push_back(code);
  }
  return codes;
}

std::string json_codes(const Codes& codes) { return fmt::format("[{}]", fmt::join(codes, ",")); }

// "(?3, ?4)" for two codes, numbered on from `next`; "()" matches nothing.
std::string parameter_list(const Codes& codes, int& next) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < codes.size(); ++i) names.push_back(fmt::format("?{}", next++));
  return fmt::format("({})", fmt::join(names, ", "));
}

Codes background_codes(const format::EventlogDictionary& d) {
  Codes codes;
  for (const auto& [code, name] : d.applications) {
    format::EventlogRecord record;
    record.application = name;
    if (!name.empty() && !is_live_session(record)) codes.push_back(code);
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

const std::string* name_or_none(const std::map<std::uint64_t, std::string>& names, std::uint64_t code) {
  const auto found = names.find(code);
  return found == names.end() || found->second.empty() ? nullptr : &found->second;
}

bool interrupted(sqlite3* db) { return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_INTERRUPT; }

int interrupt_when_spent(void* spent) { return (*static_cast<std::function<bool()>*>(spent))() ? 1 : 0; }

enum class Outcome { Done, Odd, Cut };

class IntervalWalk {
 public:
  IntervalWalk(sqlite3* db, const format::EventlogDictionary& d, TimelineState& state)
      : db_(db), d_(d), state_(state), background_(background_codes(d)), followed_(followed_codes(d)) {}

  // The intervals holding [lo, hi], newest first, until `limit` exist; the
  // older followed rows after them, for the job ends counted already.
  std::expected<Outcome, LgdError> run(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t>& complete_from) {
    auto newest = Statement::prepare(db_, kNewestDate);
    if (!newest) return std::unexpected(newest.error());
    auto count = prepare_count();
    if (!count) return std::unexpected(count.error());
    while (state_.buckets.size() < state_.limit && hi >= lo) {
      auto found = newest_in(*newest, lo, hi);
      if (!found) return interrupted(db_) ? Outcome::Cut : std::expected<Outcome, LgdError>(std::unexpected(found.error()));
      if (!*found) return Outcome::Done;
      if (!**found) return Outcome::Odd;
      const auto start = interval_start(***found, state_.step);
      const auto first = std::max(lo, format::lgd::tick_at_or_after(start));
      const auto last = std::min(hi, format::lgd::tick_at_or_after(interval_end(start, state_.step)) - 1);
      auto counted = count_interval(*count, start, first, last);
      if (!counted || *counted != Outcome::Done) return counted;
      complete_from = first;
      if (first == kNoLowerTick) return Outcome::Done;
      hi = first - 1;
    }
    return hi >= lo ? follow_older(lo, hi) : Outcome::Done;
  }

 private:
  // Event codes in small lists of parameters: SQLite tests them in place,
  // where a JSON array would be a table looked up for every row.
  std::expected<Statement, LgdError> prepare_count() {
    const Codes sets[] = {background_,
                          codes_of(d_.events, {"_$Session$_.Start"}),
                          codes_of(d_.events, {"_$Session$_.Finish"}),
                          codes_of(d_.events, {"_$Job$_.Start"}),
                          codes_of(d_.events, {"_$Job$_.Succeed", "_$Job$_.Finish"}),
                          codes_of(d_.events, {"_$Job$_.Fail", "_$Job$_.Error"}),
                          codes_of(d_.events, {"_$Job$_.Cancel", "_$Job$_.Terminate"}),
                          codes_of(d_.events, {"_$Transaction$_.Rollback"}),
                          followed_};
    int next = 3;
    std::vector<std::string> lists;
    for (const auto& codes : sets) lists.push_back(parameter_list(codes, next));
    auto statement = Statement::prepare(db_, fmt::format(fmt::runtime(kCountInterval), lists[0], lists[1], lists[2],
                                                         lists[3], lists[4], lists[5], lists[6], lists[7], lists[8]));
    if (!statement) return statement;
    int index = 3;
    for (const auto& codes : sets) {
      for (const auto code : codes) {
        if (auto bound = statement->bind(index++, static_cast<std::int64_t>(code)); !bound) {
          return std::unexpected(bound.error());
        }
      }
    }
    return statement;
  }

  // The date of the newest row in [lo, hi]: none when there is none, an
  // empty value when it is not an integer of the platform's range.
  std::expected<std::optional<std::optional<NaiveDateTime>>, LgdError> newest_in(Statement& statement,
                                                                                 std::int64_t lo, std::int64_t hi) {
    auto rows = rebind(statement, {lo, hi});
    if (!rows) return std::unexpected(rows.error());
    if (!*rows) return std::nullopt;
    const auto tick = statement.integer(0);
    if (!tick) return std::optional<NaiveDateTime>{};
    const auto datetime = format::lgd::tick_to_datetime(*tick);
    if (!datetime) return std::optional<NaiveDateTime>{};
    return *datetime;
  }

  std::expected<Outcome, LgdError> count_interval(Statement& statement, const NaiveDateTime& start,
                                                  std::int64_t first, std::int64_t last) {
    auto row = rebind(statement, {first, last});
    if (!row) return interrupted(db_) ? Outcome::Cut : std::expected<Outcome, LgdError>(std::unexpected(row.error()));
    std::uint64_t values[13] = {};
    for (int column = 0; column < 13; ++column) {
      const auto value = statement.optional_integer(column);
      if (!value) return std::unexpected(value.error());
      values[column] = static_cast<std::uint64_t>(value->value_or(0));
    }
    auto followed = statement.optional_text(13);
    statement.reset();
    if (!followed) return std::unexpected(followed.error());
    if (values[12] > 0) return Outcome::Odd;
    auto& bucket = state_.buckets[start];
    for (std::size_t column = 0; column < kCountedColumns.size(); ++column) {
      if (kCountedColumns[column] != nullptr) bucket.*kCountedColumns[column] = values[column];
    }
    bucket.sessions_counted = std::min<std::uint64_t>(values[kSessionsColumn], kMaxSessionsPerBucket);
    return follow_interval(followed->value_or("[]"));
  }

  // The interval's followed rows, [date, rowID, appCode, eventCode, session,
  // connectID] each, taken in the walk's order: newest date, then rowID, first.
  Outcome follow_interval(const std::string& text) {
    const auto rows = qel_base::json::parse(text);
    if (!rows || !rows->is_array()) return Outcome::Odd;
    std::vector<std::array<std::int64_t, 6>> followed;
    for (const auto& row : *rows) {
      std::array<std::int64_t, 6> values{};
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (row[i].is_number_integer()) values[i] = row[i].get<std::int64_t>();
      }
      followed.push_back(values);
    }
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
    if (const auto* name = name_or_none(d_.applications, normalise(codes[0]))) record.application = *name;
    if (const auto* name = name_or_none(d_.events, normalise(codes[1]))) record.event_type = *name;
    record.session = normalise(codes[2]);
    record.connection = normalise(codes[3]);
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
  const format::EventlogDictionary& d_;
  TimelineState& state_;
  Codes background_;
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
  IntervalWalk walk(db->get(), *dictionary, state);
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
