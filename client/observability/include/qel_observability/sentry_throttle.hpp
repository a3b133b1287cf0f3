// Throttling of repeated reports: at most one report per key and window, with
// counts of what was held back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qel_observability/sentry_event.hpp"

namespace qel_observability::sentry_client {

class RepeatLimiter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct Decision {
    bool hold_back = false;
    std::uint64_t count = 0;  // held back for this key since its last report sent
  };

  RepeatLimiter(std::chrono::seconds window, std::size_t max_keys, bool evict_oldest);

  Decision check(std::string_view key, TimePoint now);

  // Reports refused because the table was full since the last call; resets it.
  std::uint64_t take_refused();

 private:
  struct Entry {
    std::uint64_t suppressed = 0;
    TimePoint last_sent;
  };
  // Seeded per limiter so that keys chosen from outside cannot pile up in one bucket.
  struct SeededHash {
    std::uint64_t seed;
    std::size_t operator()(const std::string& key) const;
  };

  std::chrono::seconds elapsed_since(const Entry& entry, TimePoint now) const;
  void sweep_expired(TimePoint now);
  void evict_oldest();

  std::chrono::seconds window_;
  std::size_t max_keys_;
  bool evict_oldest_;
  std::uint64_t refused_ = 0;
  std::unordered_map<std::string, Entry, SeededHash> entries_;
};

// Shared by every thread that captures reports.
struct ReportThrottle {
  std::mutex lock;
  RepeatLimiter fingerprints{std::chrono::hours(1), 256, true};
  RepeatLimiter derived_keys{std::chrono::hours(1), 1024, false};
};

// Drops repeats, adds "suppressed_since_last" and "refused_new_keys", removes
// the machine name and, unless the report is an alert (a `fingerprint` tag),
// the fields of the log event; an alert is grouped by its fingerprint.
std::optional<Report> before_send(Report report, ReportThrottle& throttle, RepeatLimiter::TimePoint now);

// A breadcrumb made from a log event loses the event's fields.
Breadcrumb before_breadcrumb(Breadcrumb breadcrumb);

}  // namespace qel_observability::sentry_client
