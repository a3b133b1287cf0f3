// The event-log server's timeline answer as the event-log history reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"

namespace qel_exec_history::eventlog_history {

// Plain value types for a decoded timeline, with the functions that fill them from parsed JSON.
// Timeline is the root and owns its buckets, each holding its own Jobs, beside the notable events
// and the scanned range. Every function returns either the decoded value or an error text, so a
// caller must test the result before reading it.
struct Jobs {
  std::int64_t started = 0;
  std::int64_t failed = 0;
  // Empty means no figure was given, which differs from an average of 0 seconds.
  std::optional<std::int64_t> avg_seconds;
  std::optional<std::int64_t> max_seconds;
};

struct Bucket {
  std::string start;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  std::int64_t session_starts = 0;
  std::int64_t session_finishes = 0;
  std::int64_t sessions_estimate = 0;
  Jobs jobs;
  std::int64_t transaction_rollbacks = 0;
};

struct Notable {
  std::string at;
  std::string kind;
  std::string detail;
  std::optional<std::uint64_t> session;
};

struct Scanned {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct Timeline {
  std::vector<Bucket> buckets;
  std::vector<Notable> notable;
  bool search_complete = false;
  Scanned scanned;
  std::optional<std::string> log_start;
};

}  // namespace qel_exec_history::eventlog_history

namespace qel_exec_history::eventlog_history::timeline {

// Despite the singular name, one value yields the whole list of buckets.
std::expected<std::vector<Bucket>, std::string> deserialize_bucket(const qel_base::json::Value& value);
std::expected<Jobs, std::string> deserialize_jobs(const qel_base::json::Value& value);
std::expected<std::vector<Notable>, std::string> deserialize_notable(const qel_base::json::Value& value);
std::expected<Scanned, std::string> deserialize_scanned(const qel_base::json::Value& value);
std::expected<Timeline, std::string> deserialize_timeline(const qel_base::json::Value& value);

}  // namespace qel_exec_history::eventlog_history::timeline
