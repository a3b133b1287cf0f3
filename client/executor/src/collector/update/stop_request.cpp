// The stop request in the meta table and the two signs of a living
// collector program: a fresh heartbeat and its held alive lock.
#include <array>
#include <limits>
#include <thread>
#include <utility>

#include "qel_executor/collector/stop_request.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::update {
namespace {

constexpr std::string_view kUpdateStopTarget = "qel::collector::update";

// Stops at the end of the range instead of overflowing, so a huge hold time gives a far-off end
// and not one in the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// An overflow with a negative `b` can only go upwards, hence the maximum. A now of 1 minus a
// heartbeat at the lowest value gives the largest age, where a wrapped result would be negative
// and pass as fresh.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(a, b, &diff)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return diff;
}

// Used in both directions, by holder_text for writing and by read_setter for reading. A holder
// missing here would be written as "update", and a changed word would make requests already in the
// store unreadable.
constexpr std::array<std::pair<StopHolder, std::string_view>, 5> kHolderTexts{{{StopHolder::Update, "update"},
                                                                              {StopHolder::Restart, "restart"},
                                                                              {StopHolder::Pause, "pause"},
                                                                              {StopHolder::Move, "move"},
                                                                              {StopHolder::Clear, "clear"}}};

std::string_view holder_text(StopHolder holder) {
  for (const auto& [kind, text] : kHolderTexts) {
    if (kind == holder) return text;
  }
  return "update";
}

// An unknown word leaves `holder` empty while the identity is still kept.
struct Setter {
  std::optional<StopHolder> holder;
  std::string identity;
};

// "<holder> <process identity>"; none without the key.
std::optional<Setter> read_setter(qel_metrics_store::MetricsStore& store) {
  const auto value = store.meta_get(kStopByKey);
  if (!value || !*value) return std::nullopt;
  const std::string_view text(**value);
  const auto blank = text.find(' ');
  const std::string_view kind = text.substr(0, blank);
  // Only the first blank splits the value, so the identity may contain blanks itself: "move a b"
  // gives Move and "a b". A value with no blank is all holder and has an empty identity.
  Setter setter{.holder = std::nullopt, .identity = blank == std::string_view::npos ? std::string() : std::string(text.substr(blank + 1))};
  for (const auto& [holder, name] : kHolderTexts) {
    if (name == kind) setter.holder = holder;
  }
  return setter;
}

}  // namespace

Pacing system_pacing() {
  return {.clock = qel_platform::system_clock(), .sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

qel_metrics_store::StoreResult<void> ask_service_to_stop(qel_metrics_store::MetricsStore& store, std::int64_t now,
                                                         std::int64_t hold_secs, StopHolder holder) {
  const auto until = saturating_add(now, hold_secs);
  // The setter first: a request is never in force without it.
  const std::string by = std::string(holder_text(holder)) + " " + qel_platform::process::current_process_identity();
  if (auto written = store.meta_set(kStopByKey, by); !written) return written;
  if (auto written = store.meta_set(kStopUntilKey, std::to_string(until)); !written) return written;
  qel_observability::info(kUpdateStopTarget, "service asked to stop", {{"until", until}, {"by", by}});
  return {};
}

// The reverse of the order in ask_service_to_stop: the end time goes first, so a failure between
// the two deletes leaves a setter without a request and not a request without a setter.
qel_metrics_store::StoreResult<void> withdraw_stop_request(qel_metrics_store::MetricsStore& store) {
  if (auto deleted = store.meta_delete(kStopUntilKey); !deleted) return deleted;
  return store.meta_delete(kStopByKey);
}

std::optional<StopHolder> stop_request_holder(qel_metrics_store::MetricsStore& store) {
  const auto setter = read_setter(store);
  return setter ? setter->holder : std::nullopt;
}

// Returns true only when a request was removed. Requests by Update, Restart and Pause, or with an
// unknown word, are left alone even if their process has ended; Move and Clear hold only as long
// as the process that asked is running.
qel_metrics_store::StoreResult<bool> withdraw_stale_stop_request(qel_metrics_store::MetricsStore& store) {
  const auto setter = read_setter(store);
  if (!setter || (setter->holder != StopHolder::Move && setter->holder != StopHolder::Clear)) return false;
  if (qel_platform::process::process_identity_running(setter->identity)) return false;
  if (auto withdrawn = withdraw_stop_request(store); !withdrawn) return std::unexpected(withdrawn.error());
  qel_observability::info(kUpdateStopTarget, "stop request of an index operation that ended with its process withdrawn",
                          {{"by", std::string(holder_text(*setter->holder)) + " " + setter->identity}});
  return true;
}

// A failed read counts as no request, the same as a missing key.
bool stop_request_active(qel_metrics_store::MetricsStore& store, std::int64_t now) {
  auto value = store.meta_get(kStopUntilKey);
  return value && *value && stop_request_in_force(**value, now);
}

// Either sign is enough. A heartbeat later than `now` gives a negative age and counts as fresh.
// With an old or missing heartbeat the alive lock decides, so a program that is alive but slow to
// write still counts as running.
bool service_running(qel_metrics_store::MetricsStore& store, std::int64_t now) {
  if (const auto heartbeat = store.meta_get_i64(kHeartbeatKey);
      heartbeat && saturating_sub(now, *heartbeat) <= kHeartbeatFreshSecs) {
    return true;
  }
  return qel_metrics_store::single_writer::service_alive(store.path());
}

// The caller must not hold shared.mutex, which is taken anew for each check and released during
// the sleep so that others can use the store. The check comes before the limit, so even a limit of
// zero looks once; 60 s with a poll of 1 s looks for the last time at about 60 s.
bool wait_for_service_exit(SharedStore& shared, const Pacing& pacing, std::chrono::nanoseconds limit,
                           std::chrono::nanoseconds poll) {
  const auto start = pacing.clock->steady_now();
  while (true) {
    {
      std::lock_guard lock(shared.mutex);
      // The time is read again in each round; with a fixed one the last heartbeat would never grow
      // old.
      if (!service_running(shared.store, qel_platform::unix_seconds(*pacing.clock))) return true;
    }
    if (pacing.clock->steady_now() - start >= limit) return false;
    pacing.sleep(poll);
  }
}

}  // namespace qel_executor::collector::update
