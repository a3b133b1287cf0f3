/*
 * Decides which reports go out, holding back repeats of one key within a time window. before_send
 * chooses the key, asks the matching limiter under the throttle's lock, and either drops the
 * report or adds the counts of what was held back. A limiter keeps one entry per key; when a new
 * key finds it full, expired entries are swept first, and then the oldest is evicted or the new
 * key refused.
 */
#include "qel_observability/sentry_throttle.hpp"

#include <algorithm>
#include <random>
#include <utility>

namespace qel_observability::sentry_client {

namespace {

std::uint64_t random_seed() {
  std::random_device device;
  // Each call gives an unsigned int, so two are combined to fill the 64-bit seed.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

std::size_t RepeatLimiter::SeededHash::operator()(const std::string& key) const {
  // FNV-1a from a seeded basis, then a final avalanche so that the seed
  // reaches every bit of the bucket index.
  std::uint64_t h = seed ^ 0xcbf29ce484222325ULL;
  for (const char c : key) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

RepeatLimiter::RepeatLimiter(std::chrono::seconds window, std::size_t max_keys, bool evict_oldest)
    : window_(window), max_keys_(max_keys), evict_oldest_(evict_oldest), entries_(0, SeededHash{random_seed()}) {}

std::chrono::seconds RepeatLimiter::elapsed_since(const Entry& entry, TimePoint now) const {
  // A time before the last send counts as no time passed, so a clock that steps back does not
  // release the key early.
  if (now < entry.last_sent) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.last_sent);
}

RepeatLimiter::Decision RepeatLimiter::check(std::string_view key, TimePoint now) {
  std::string owned(key);
  if (const auto it = entries_.find(owned); it != entries_.end()) {
    Entry& entry = it->second;
    // With a 60 s window, a key sent at 0 s and seen at 10 s and 20 s is held back twice; at 60 s
    // it passes with a count of 2. Repeats leave last_sent alone, so a steady stream still passes
    // once per window.
    if (elapsed_since(entry, now) < window_) {
      ++entry.suppressed;
      return {.hold_back = true, .count = 0};
    }
    const std::uint64_t count = entry.suppressed;
    entry = Entry{.suppressed = 0, .last_sent = now};
    return {.hold_back = false, .count = count};
  }
  if (entries_.size() >= max_keys_) sweep_expired(now);
  if (entries_.size() >= max_keys_) {
    if (!evict_oldest_) {
      ++refused_;
      return {.hold_back = true, .count = 0};
    }
    // The evicted key's suppressed count is lost, and its next report counts as new.
    evict_oldest();
  }
  entries_.emplace(std::move(owned), Entry{.suppressed = 0, .last_sent = now});
  return {.hold_back = false, .count = 0};
}

std::uint64_t RepeatLimiter::take_refused() { return std::exchange(refused_, 0); }

void RepeatLimiter::sweep_expired(TimePoint now) {
  std::erase_if(entries_, [&](const auto& item) { return elapsed_since(item.second, now) >= window_; });
}

void RepeatLimiter::evict_oldest() {
  const auto oldest = std::ranges::min_element(entries_, {}, [](const auto& item) { return item.second.last_sent; });
  // The map is empty here when max_keys_ is zero.
  if (oldest != entries_.end()) entries_.erase(oldest);
}

std::optional<Report> before_send(Report report, ReportThrottle& throttle, RepeatLimiter::TimePoint now) {
  const auto tag = report.tags.find("fingerprint");
  const bool alert = tag != report.tags.end();
  const std::string key = alert ? tag->second : report.message + "|" + report.logger;

  RepeatLimiter::Decision decision;
  std::uint64_t refused = 0;
  {
    const std::lock_guard guard(throttle.lock);
    RepeatLimiter& limiter = alert ? throttle.fingerprints : throttle.derived_keys;
    decision = limiter.check(key, now);
    // Taking the count resets it, so only a report that goes out may do so; otherwise the number
    // would be lost.
    if (!decision.hold_back) refused = limiter.take_refused();
  }
  if (decision.hold_back) return std::nullopt;

  report.server_name.reset();
  if (!alert) report.contexts.erase(std::string(kLogFieldsContext));
  if (refused != 0) report.extra["refused_new_keys"] = refused;
  if (alert) report.fingerprint = {tag->second};
  if (decision.count != 0) report.extra["suppressed_since_last"] = decision.count;
  return report;
}

Breadcrumb before_breadcrumb(Breadcrumb breadcrumb) {
  if (breadcrumb.type == "log") breadcrumb.data = qel_base::json::Value::object();
  return breadcrumb;
}

}  // namespace qel_observability::sentry_client
