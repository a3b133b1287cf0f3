// The event-log history's kept state between rounds and the steps of a
// round: catch-up, backfill, the writer of answers, the catch-up pause and
// the status record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/helpers.hpp"
#include "qel_exec_history/collector/history_config.hpp"
#include "qel_exec_history/eventlog_history/adapter.hpp"
#include "qel_exec_history/eventlog_history/crossing.hpp"
#include "qel_exec_history/eventlog_history/timeline.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/thresholds.hpp"

namespace qel_exec_history {

// The signed decimal integer under a meta key, read exactly as stored; none
// when absent or not such a number.
qel_metrics_store::StoreResult<std::optional<std::int64_t>> read_meta_i64(qel_metrics_store::MetricsStore& store,
                                                                         std::string_view key);
// An empty result means the text is no such number, so a stored 0 stays distinct from a bad value.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace qel_exec_history

namespace qel_exec_history::eventlog_history {

using collector::EventlogHistoryConfig;
using qel_metrics_store::MetricsStore;
using qel_metrics_store::StoreResult;

// Counters start at zero, so a step that did nothing can be added to a sum without a special case.
struct RoundTotals {
  std::uint64_t intervals = 0;
  std::uint64_t points = 0;
  std::uint64_t moments = 0;
  RoundTotals& operator+=(const RoundTotals& o) {
    intervals += o.intervals;
    points += o.points;
    moments += o.moments;
    return *this;
  }
  friend bool operator==(const RoundTotals&, const RoundTotals&) = default;
};

// NoCall is kept apart from AllAnswered so that a round without catch-up calls does not pass for a
// successful one.
enum class CatchUpAnswered : std::uint8_t { NoCall, AllAnswered, SomeFailed };

struct Outcomes {
  bool responded = false;
  bool answered = false;
  bool backfill_responded = false;
  CatchUpAnswered catch_up_answered = CatchUpAnswered::NoCall;
};

using RoundOutcomes = std::map<std::string, Outcomes>;
using CatchUpTimeouts = std::map<std::string, std::int64_t>;   // label → cursor of the timed-out call
using CatchUpDeferrals = std::map<std::string, std::int64_t>;  // label → retry time

// Equality compares `reasons` for every kind, not just UnusableBases. Leave it at its default
// elsewhere: two NoBases values that differ only in no_name compare as unequal.
struct RoundStatus {
  enum class Kind : std::uint8_t { Ok, NoBases, UnusableBases, MissingInfobases, Unavailable, CatchUpDeferred };
  Kind kind = Kind::Ok;
  SkipReasons reasons;  // UnusableBases
  friend bool operator==(const RoundStatus&, const RoundStatus&) = default;
};
// The result is a view, so the text behind it must outlive the call and cannot be built in a local
// string.
std::string_view status_text(const RoundStatus& status);

// Starts as Unavailable, so an outcome nobody filled in does not read as an answer with an empty
// timeline.
struct CallOutcome {
  enum class Kind : std::uint8_t { Answer, TimedOut, Unavailable, BadAnswer };
  Kind kind = Kind::Unavailable;
  Timeline timeline;  // Answer
};

// What the runner takes from its task besides the store and the adapter.
struct RunnerServices {
  std::shared_ptr<const qel_platform::Clock> clock;  // the store's
  std::shared_ptr<qel_exec_proto::Timer> timer;      // pauses and the round's monotonic time
  qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone();
};

// Steps take this state by reference and it has no lock of its own, so two rounds must not run on
// one runner at the same time.
struct EventlogRunner {
  MetricsStore store;
  EventlogHistoryConfig config;
  std::shared_ptr<TimelineAdapter> adapter;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  qel_exec_core::ZoneOffsetAt zone;
  std::vector<qel_metrics_store::NormRow> norms;
  std::uint32_t cores = 1;
  std::unordered_map<std::string, std::int64_t> series_ids;
  RoundOutcomes outcomes;
  CatchUpTimeouts catch_up_timeouts;
  CatchUpDeferrals deferrals;
  std::uint64_t rounds_done = 0;
  // Empty until a status is set, which is different from Ok.
  std::optional<RoundStatus> status;

  // A failure comes back as the StoreResult's error, so the caller has no runner to use in that
  // case.
  static StoreResult<EventlogRunner> open(const std::filesystem::path& path, qel_metrics_store::StoreConfig store_config,
                                          std::shared_ptr<TimelineAdapter> adapter, EventlogHistoryConfig config,
                                          RunnerServices services);
};

// One round's shared facts.
struct Round {
  std::int64_t now = 0;
  std::int64_t current_hour = 0;
  // A point on the timer's monotonic clock, while `now` is in whole seconds. Measure elapsed time
  // against the timer, not against `now`.
  qel_exec_proto::Timer::TimePoint started;
  std::vector<EventlogInfobase> records;  // infobases whose bookmark was read
  RoundTotals totals;
  std::int64_t elapsed_s = 0;  // whole seconds up to the end of the backfill
};

void record_outcome(EventlogRunner& runner, const EventlogInfobase& infobase, bool backfill, const CallOutcome& outcome);
bool tool_answered_elsewhere(const EventlogRunner& runner, const std::string& label);

// "eventlog.history.‹label›.‹field›" and "eventlog.‹label›.‹field›".
std::string history_key(std::string_view label, std::string_view field);
// series_label_of_key takes the label back out of this form, so the two must change together.
// Label "main" and field "errors" give "eventlog.main.errors" here and
// "eventlog.history.main.errors" from history_key.
std::string series_key(std::string_view label, std::string_view field);

// The busy-retry job name of an infobase's writes.
std::string busy_job(const EventlogInfobase& infobase);

}  // namespace qel_exec_history::eventlog_history

namespace qel_exec_history::eventlog_history::runner {

using MetaPairs = std::vector<std::pair<std::string, std::int64_t>>;

// Compared field by field in the declared order. An absent metric or session equals another absent
// one and sorts before any value, so two moments of the same kind and ts with neither are the same
// key.
struct MomentKey {
  std::string kind;
  std::int64_t ts = 0;
  std::optional<std::string> metric;
  std::optional<std::uint64_t> session;
  friend auto operator<=>(const MomentKey&, const MomentKey&) = default;
};

// A crossing with its norm, value and the level's value after the per-core factor.
struct ThresholdAlert {
  ThresholdCrossing crossing;  // hour, level, series key
  qel_metrics_store::NormRow norm;
  double value = 0;
  double threshold = 0;
};

// The value of every (series key, hour) that one answer stored.
using HourValues = std::map<std::string, std::map<std::int64_t, double>>;

std::vector<std::pair<std::string, double>> bucket_fields(const Bucket& bucket);
qel_metrics_store::Moment notable_moment(const Notable& notable, std::int64_t ts, const std::string& label);
// Metric and session can come only from `details`, since the other arguments fill kind and ts.
// Without details both stay empty.
MomentKey moment_key(std::string_view kind, std::int64_t ts, const std::optional<std::string>& details);
StoreResult<std::uint64_t> dedupe_moments(MetricsStore& store, const EventlogInfobase& infobase,
                                          std::vector<qel_metrics_store::Moment> moments);

// Both levels of HourValues are ordered maps, so walking them gives the hours of a series from
// earliest to latest.
std::vector<ThresholdAlert> find_alerts(EventlogRunner& runner, const HourValues& values);
qel_metrics_store::Moment threshold_moment(const ThresholdAlert& alert);

// Adapter errors are folded into CallOutcome::Kind, so callers handle one type. The adapter and
// the infobase are held by reference and must live until the call has ended.
boost::asio::awaitable<CallOutcome> call_timeline(TimelineAdapter& adapter, const EventlogInfobase& infobase,
                                                  std::int64_t from, std::int64_t to);

boost::asio::awaitable<RoundTotals> round(EventlogRunner& runner, std::int64_t now);

}  // namespace qel_exec_history::eventlog_history::runner

namespace qel_exec_history::eventlog_history::runner::write {

StoreResult<RoundTotals> write_hours(EventlogRunner& runner, const EventlogInfobase& infobase, const Timeline& answer,
                                     std::int64_t period_end);
StoreResult<void> write_meta_pairs(MetricsStore& store, const MetaPairs& pairs);
// An empty result is not the same as zero totals: zero totals are still a result, for an answer
// that added nothing.
boost::asio::awaitable<std::optional<RoundTotals>> write_with_retry(EventlogRunner& runner,
                                                                    const EventlogInfobase& infobase,
                                                                    const Timeline& answer, const MetaPairs& meta_update,
                                                                    std::int64_t period_end);
// Returns nothing, so the caller cannot tell whether the value was stored. Where the next step
// depends on that, use write_meta_pairs, which reports the failure.
void write_meta(EventlogRunner& runner, const std::string& key, std::int64_t value);

}  // namespace qel_exec_history::eventlog_history::runner::write

namespace qel_exec_history::eventlog_history::runner::catch_up {

StoreResult<std::int64_t> first_run_bookmark(EventlogRunner& runner, const EventlogInfobase& infobase,
                                             std::int64_t current_hour);
// Takes the runner as mutable, unlike catch_up_deferred_until, which can only read it.
bool paused(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t now);
boost::asio::awaitable<RoundTotals> run(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t bookmark,
                                        std::int64_t current_hour);

// retry_at has a meaning only when `deferred` is true; its default 0 is not a time.
struct Deferral {
  bool deferred = false;
  std::int64_t retry_at = 0;
};
// The moment `t` is passed in, so this and deferred_entries can judge every infobase at the same
// instant.
Deferral catch_up_deferred_until(const EventlogRunner& runner, const std::string& label, std::int64_t t);
Json deferred_entries(const EventlogRunner& runner, const std::vector<EventlogInfobase>& infobases, std::int64_t t);
void write_status(EventlogRunner& runner, std::int64_t now, const std::vector<EventlogInfobase>& infobases,
                  std::int64_t elapsed);
void read_thresholds(EventlogRunner& runner);

}  // namespace qel_exec_history::eventlog_history::runner::catch_up

namespace qel_exec_history::eventlog_history::runner::backfill {

struct BackfillItem {
  EventlogInfobase infobase;
  std::int64_t cursor = 0;
  std::uint64_t empty_streak = 0;
  std::uint64_t stalls = 0;
};

// `cursor` counts only when `moved` is true. Otherwise its 0 must not be stored as a position.
struct Moved {
  bool moved = false;
  std::int64_t cursor = 0;
};

// A failed read is an error and not "not done". The mark can also disappear between rounds,
// because resume removes it to start the backfill again.
StoreResult<bool> read_done(EventlogRunner& runner, const EventlogInfobase& infobase);
std::optional<BackfillItem> read_state(EventlogRunner& runner, const EventlogInfobase& infobase,
                                       std::int64_t current_hour);
// Gets neither the runner nor the store, so it only works out the new position; saving it is left
// to the caller.
Moved incomplete_answer(const EventlogInfobase& infobase, std::int64_t portion_start, std::int64_t cursor,
                        const Timeline& answer, std::uint64_t attempt, std::uint64_t limit,
                        const qel_exec_core::ZoneOffsetAt& zone);
// `round` is const here, so the returned totals must be added by the caller, also when no item
// comes back.
boost::asio::awaitable<std::pair<std::optional<BackfillItem>, RoundTotals>> portion(EventlogRunner& runner,
                                                                                    const Round& round,
                                                                                    BackfillItem item);
// Takes the round as mutable, unlike portion, so totals can be gathered in it. elapsed_s covers
// the time up to the end of this step and is not final before then.
boost::asio::awaitable<void> run(EventlogRunner& runner, Round& round);

}  // namespace qel_exec_history::eventlog_history::runner::backfill

namespace qel_exec_history::eventlog_history::catch_up_pause {

// The runner's deferrals are a copy in memory. resume removes a retry time from the store, so
// without a fresh load a resumed infobase would still look paused.
void load_deferrals(EventlogRunner& runner, const std::vector<EventlogInfobase>& infobases);
boost::asio::awaitable<void> clear(EventlogRunner& runner, const EventlogInfobase& infobase);
// The round is read-only and the runner is not, so pause changes go into the runner and outlast
// the round.
boost::asio::awaitable<void> account(EventlogRunner& runner, const Round& round);
// The deferral length of the n-th counted timeout in a row (n ≥ 3), plus one interval.
std::int64_t deferral_seconds(std::int64_t n, std::int64_t interval_s);

}  // namespace qel_exec_history::eventlog_history::catch_up_pause
