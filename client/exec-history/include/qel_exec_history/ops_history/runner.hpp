// The operations history's runner state, the server side it reaches through
// `OpsSource`, and the small steps its round is made of.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/failure_streak.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_history/collector/history_config.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_exec_history/ops_history/job.hpp"
#include "qel_exec_history/ops_history/source_error.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::ops_history {

using collector::OpsHistoryConfig;

// The technological-log server side of the history.
class OpsSource {
 public:
  // Sources are held through shared_ptr to this base; the virtual destructor also keeps deletion
  // through a plain base pointer well defined.
  virtual ~OpsSource() = default;
  virtual boost::asio::awaitable<std::expected<std::vector<InfobaseEntry>, SourceError>> environment() = 0;
  // The request is taken by value, so it lives in the coroutine's frame and outlasts each
  // suspension of the job.
  virtual boost::asio::awaitable<JobResult> run_job(JobRequest request) = 0;
  // The `aggregate_by_operation` answer of [from, to).
  virtual boost::asio::awaitable<std::expected<Json, SourceError>> aggregate(std::int64_t from, std::int64_t to,
                                                                           std::vector<std::string> infobases) = 0;
  // Releases the server process; the processor time it used.
  virtual boost::asio::awaitable<std::optional<nanoseconds>> release() = 0;
};

enum class RoundStatus { Ok, NotEnabled, Unavailable, NoBases, Indexing, Busy };
std::string_view status_text(RoundStatus status);

struct RoundTotals {
  std::uint64_t hours = 0;
  std::uint64_t hour_records = 0;
  std::uint64_t raw_calls = 0;
  RoundTotals& operator+=(const RoundTotals& other);
  friend bool operator==(const RoundTotals&, const RoundTotals&) = default;
};

// Owns its store by value and shares the source, clock and timer. The helpers below take it by
// reference, so one runner must outlive the coroutines working on it.
struct OpsRunner {
  qel_metrics_store::MetricsStore store;
  std::shared_ptr<OpsSource> source;
  OpsHistoryConfig config;
  std::shared_ptr<const qel_platform::Clock> clock;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  nanoseconds backoff{0};
  nanoseconds backoff_reset{0};
  std::int64_t next_retry = 0;
  bool backing_off = false;
  nanoseconds write_cpu{0};
  nanoseconds index_cpu{0};
  nanoseconds index_paused{0};
  // A steady-clock point, so the span between two round starts does not jump when the wall clock
  // is set; empty until a start has been stored.
  std::optional<std::chrono::steady_clock::time_point> last_round_start;
  std::uint64_t behind_rounds = 0;
  bool service_took_over = false;
  bool short_sleep = false;
  bool hour_read = false;
  // Empty is not the same as RoundStatus::Ok: Ok is the enum's zero value, so a plain field could
  // not tell "no status yet" from a good round.
  std::optional<RoundStatus> status;
  std::optional<std::int64_t> low_disk_note;
  std::optional<std::string> failure_message;
  std::optional<std::string> compact_request;
  qel_exec_core::failure_streak::FailureStreak failure_streak{"ops_history"};
  // Unset: never looked at; none: no request waits.
  std::optional<std::optional<std::string>> retry_request;
  bool retry_busy = false;
  // The transparent std::less<> lets the string_view key of series_id be looked up without
  // building a std::string.
  std::map<std::string, std::int64_t, std::less<>> series_ids;
  std::string version;
  qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone();

  static std::optional<OpsRunner> open(const std::filesystem::path& store_path,
                                       qel_metrics_store::StoreConfig store_config, std::shared_ptr<OpsSource> source,
                                       OpsHistoryConfig config, std::string version,
                                       std::shared_ptr<const qel_platform::Clock> clock,
                                       std::shared_ptr<qel_exec_proto::Timer> timer);

  qel_metrics_store::StoreResult<std::int64_t> series_id(std::string_view key, std::string_view source);
  // Handed out by value; with_busy_retry takes one copy before its first attempt and keeps to it
  // through the whole loop.
  qel_metrics_store::busy::BusyRetry busy_retry() const;
  std::int64_t now() const;
};

// One unit of store work under the busy-file retry of the history.
template <class F>
auto with_busy_retry(OpsRunner& runner, std::string_view job, F unit) -> boost::asio::awaitable<decltype(unit())> {
  namespace busy = qel_metrics_store::busy;
  const auto policy = runner.busy_retry();
  // Measured on the steady clock, so the waited time in the log is not distorted by a change of
  // the wall clock.
  const auto start = runner.clock->steady_now();
  auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(runner.clock->steady_now() - start);
  };
  // Counts from 1, so policy.attempts includes the first run: with 12 attempts and a 10 s pause
  // the unit runs at most 12 times with 11 pauses between, 110 s of sleeping. With 0 or 1 it still
  // runs once.
  for (std::uint32_t attempt = 1;; ++attempt) {
    // The whole unit runs again on each attempt, so it must tolerate parts that an earlier attempt
    // already committed. It is a plain call, not awaited, and whatever it captures by reference
    // must stay alive across the pauses.
    auto result = unit();
    if (result) {
      busy::log_busy_end(job, attempt, waited(), busy::kWentThrough);
      co_return result;
    }
    // An error other than busy ends the loop at once, even with attempts left, and goes back to
    // the caller unchanged; it is logged with the same given-up ending as a spent retry.
    if (attempt >= policy.attempts || !busy::is_busy(result.error())) {
      busy::log_busy_end(job, attempt, waited(), busy::kGivenUp);
      co_return result;
    }
    busy::log_retry(policy, job, attempt, result.error());
    // Awaiting the timer suspends only this coroutine. Both runner and the text behind job are
    // used again after it, so they must outlive the wait.
    co_await runner.timer->sleep_for(policy.pause);
  }
}

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::runner {

// A clear or move of the technological-log index has asked every writer
// and reader of its files to stay away until the stop request lapses.
bool index_file_work_in_force(qel_metrics_store::MetricsStore& store, std::int64_t now);
bool service_took_over(OpsRunner& runner);
bool cluster_busy_postpone(OpsRunner& runner, std::string_view stage);
// Gives the inner level of OpsRunner::retry_request: assigning an empty result there leaves the
// outer optional set, meaning looked at and nothing waiting, while assigning nullopt would mean
// never looked at.
std::optional<std::string> read_retry_request(qel_metrics_store::MetricsStore& store);
void write_round_since(qel_metrics_store::MetricsStore& store, std::int64_t since);
void clear_round_since(qel_metrics_store::MetricsStore& store, std::int64_t since);

// The default says nothing is missing. The 0 in unread_from is then just an initial value, so test
// incomplete before using it as a time.
struct Coverage {
  bool incomplete = false;
  std::int64_t unread_from = 0;
};
Coverage read_covered_until(qel_metrics_store::MetricsStore& store, std::int64_t from, std::int64_t to);
std::optional<std::int64_t> covered_until_for_prune(OpsRunner& runner);
std::optional<std::int64_t> thin_before(OpsRunner& runner, std::int64_t now, bool ops_reader_active);
// Unlike read_backfill_state, which returns an optional, this hands a store failure to the caller
// as an error, so a busy file can be recognised and retried.
qel_metrics_store::StoreResult<std::int64_t> read_bookmark(qel_metrics_store::MetricsStore& store, std::int64_t hour_now);

struct BackfillState {
  std::int64_t cursor = 0;
  std::uint64_t empty_streak = 0;
};
std::optional<BackfillState> read_backfill_state(qel_metrics_store::MetricsStore& store, std::int64_t default_cursor);
qel_metrics_store::StoreResult<void> finish_backfill(qel_metrics_store::MetricsStore& store, std::string_view reason);
void write_status(OpsRunner& runner, std::int64_t now);
void nothing_to_read(OpsRunner& runner, std::int64_t now);
// The NotEnabled, Busy and Unavailable kinds of the error have namesakes in RoundStatus; BadAnswer
// has none, so the mapping cannot be a plain cast.
void round_outcome(OpsRunner& runner, const SourceError& error);

}  // namespace qel_exec_history::ops_history::runner
