/*
 * Counts catch-up timeouts per infobase and, once they repeat, puts off that infobase's catch-up
 * for a growing time. The count and the retry time are kept as meta records in the store, while
 * runner.deferrals holds the retry times in memory. load_deferrals rebuilds that map from the
 * records, account turns the timeouts noted in runner.catch_up_timeouts into counts and deferrals,
 * and clear drops both. The map is changed after the records, so a failed write of the retry time
 * leaves memory as it was.
 */
#include "common.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::catch_up_pause {

namespace log = qel_observability;

namespace {

// The first count that leads to a deferral; counts 1 and 2 are stored but defer nothing.
constexpr std::int64_t kCountedFrom = 3;

StoreResult<std::optional<std::int64_t>> read(EventlogRunner& runner, const EventlogInfobase& infobase,
                                              const std::string& key) {
  auto value = read_meta_i64(runner.store, key);
  if (!value) {
    log::warn(kTarget, "eventlog history: catch-up record not read",
              {{"infobase", infobase.name}, {"key", key}, {"error", qel_metrics_store::to_string(value.error())}});
  }
  return value;
}

void write_failed(const EventlogInfobase& infobase, const qel_metrics_store::MetricsStoreError& error) {
  log::warn(kTarget, "eventlog history: meta write failed",
            {{"infobase", infobase.name}, {"error", qel_metrics_store::to_string(error)}});
}

boost::asio::awaitable<bool> write(EventlogRunner& runner, const EventlogInfobase& infobase, const std::string& key,
                                   std::int64_t value) {
  const std::string job = busy_job(infobase);
  auto set = co_await with_busy_retry(runner, job,
                                      [&] { return runner.store.meta_set(key, std::to_string(value)); });
  if (!set) write_failed(infobase, set.error());
  co_return set.has_value();
}

// The bookmark is elsewhere than the timed-out call's cursor, or unreadable.
bool bookmark_moved(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t hour) {
  // An absent bookmark does not count as moved, an unreadable one does, so a timeout is not
  // counted while its cursor cannot be checked.
  auto bookmark = read_meta_i64(runner.store, history_key(infobase.label, "bookmark"));
  return !bookmark || (*bookmark && **bookmark != hour);
}

}  // namespace

// Needs n >= kCountedFrom, because a shift by a negative amount is undefined. Counts 3 to 7 give
// 1, 2, 4, 8 and 16 hours; count 8 means 5 doublings, which would be 32 hours, so it gets the cap
// of 86400 seconds. Testing for 5 first also keeps the shift small however large n grows.
std::int64_t deferral_seconds(std::int64_t n, std::int64_t interval_s) {
  const std::int64_t doublings = n - kCountedFrom;
  const std::int64_t d = doublings >= 5 ? 86'400 : std::min<std::int64_t>(3600LL << doublings, 86'400);
  return add_sat(d, interval_s);
}

void load_deferrals(EventlogRunner& runner, const std::vector<EventlogInfobase>& infobases) {
  runner.deferrals.clear();
  for (const EventlogInfobase& infobase : infobases) {
    auto retry_at = read(runner, infobase, history_key(infobase.label, "catch_up_retry_at"));
    // An unreadable record leaves the infobase without a deferral, just as an absent one does.
    if (retry_at && *retry_at) runner.deferrals[infobase.label] = **retry_at;
  }
}

boost::asio::awaitable<void> clear(EventlogRunner& runner, const EventlogInfobase& infobase) {
  const std::string stalls_key = history_key(infobase.label, "catch_up_stalls");
  const std::string retry_key = history_key(infobase.label, "catch_up_retry_at");
  auto stalls = read(runner, infobase, stalls_key);
  // A failed read counts as something to remove; with both records readable and nothing set, the
  // store is not written at all.
  bool something = !stalls || (*stalls && **stalls != 0);
  if (!something) {
    auto retry_at = read(runner, infobase, retry_key);
    something = !retry_at || retry_at->has_value();
  }
  if (something) {
    co_await write(runner, infobase, stalls_key, 0);
    const std::string job = busy_job(infobase);
    auto deleted = co_await with_busy_retry(runner, job, [&] { return runner.store.meta_delete(retry_key); });
    if (!deleted) {
      write_failed(infobase, deleted.error());
      // The map entry stays while its record could not be deleted, so memory and store still
      // agree.
      co_return;
    }
  }
  runner.deferrals.erase(infobase.label);
}

boost::asio::awaitable<void> account(EventlogRunner& runner, const Round& round) {
  const std::int64_t now = add_sat(round.now, round.elapsed_s);
  const std::int64_t interval_s = seconds_of(runner.config.interval);
  std::vector<std::pair<std::string, std::int64_t>> made;
  // Emptying the map here means a timeout is accounted for once and does not carry over to the
  // next round.
  const CatchUpTimeouts timeouts = std::exchange(runner.catch_up_timeouts, {});
  for (const auto& [label, cursor] : timeouts) {
    const auto record = std::ranges::find(round.records, label, &EventlogInfobase::label);
    if (record == round.records.end()) continue;
    const EventlogInfobase& infobase = *record;
    if (!tool_answered_elsewhere(runner, label)) {
      log::warn(kTarget,
                "eventlog history: catch-up timed out and the tool gave no answer this round; not counted as a "
                "catch-up failure",
                {{"infobase", infobase.name}, {"bookmark", cursor}});
      continue;
    }
    if (bookmark_moved(runner, infobase, cursor)) continue;
    auto stalls = read(runner, infobase, history_key(label, "catch_up_stalls"));
    if (!stalls) continue;
    // An absent or negative stored count is taken as 0, so this timeout becomes number 1.
    const std::int64_t n = add_sat(std::max<std::int64_t>(stalls->value_or(0), 0), 1);
    const std::string stalls_key = history_key(label, "catch_up_stalls");
    if (!co_await write(runner, infobase, stalls_key, n)) continue;
    if (n < kCountedFrom) continue;
    // With count 3 and an interval of 600 seconds, the retry time is 3600 + 600 = 4200 seconds
    // after now.
    const std::int64_t retry_at = add_sat(now, deferral_seconds(n, interval_s));
    const std::string retry_key = history_key(label, "catch_up_retry_at");
    if (!co_await write(runner, infobase, retry_key, retry_at)) continue;
    log::warn(kTarget,
              "eventlog history: catch-up deferred; fresh hours skipped until retry_at; the current journal file does "
              "not fit in the call limit; to resume manually delete the resume_key meta record",
              {{"infobase", infobase.name}, {"bookmark", cursor}, {"stalls", n}, {"retry_at", retry_at},
               {"resume_key", retry_key}});
    made.emplace_back(label, retry_at);
  }
  for (auto& [label, retry_at] : made) runner.deferrals[label] = retry_at;
}

}  // namespace qel_exec_history::eventlog_history::catch_up_pause
