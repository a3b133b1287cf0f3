// A short in-memory history of the session's WebSocket frames: one small
// record per frame, never the payload, for support to copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_platform/clock.hpp"

namespace qel_observability::trace {

enum class TraceDirection { In, Out };

struct TraceRecord {
  std::chrono::system_clock::time_point at;
  TraceDirection direction = TraceDirection::Out;
  std::string kind;
  std::optional<std::string> msg_id;
  std::optional<std::string> session_id;
  std::optional<std::string> trace_id;
  std::uint64_t payload_size = 0;
  std::optional<std::string> payload_summary;

  // A record made now, without ids and summary; the caller fills what it has.
  static TraceRecord create(const qel_platform::Clock& clock, TraceDirection direction, std::string kind,
                            std::uint64_t payload_size);

  // Members in name order; text members whose name is a sensitive field name
  // hold "***".
  qel_base::json::Value to_json() const;
};

class TraceRing {
 public:
  using Observer = std::function<void(const TraceRecord&)>;

  // A ring of capacity 0 keeps nothing (its observer still sees every record).
  static std::shared_ptr<TraceRing> create(std::size_t capacity, Observer observer = {});

  TraceRing(std::size_t capacity, Observer observer);
  TraceRing(const TraceRing&) = delete;
  TraceRing& operator=(const TraceRing&) = delete;

  // Hands the record to the observer, outside the lock, then stores it,
  // replacing the oldest when the ring is full.
  void record(TraceRecord record);
  // Oldest first.
  std::vector<TraceRecord> copy_records() const;
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  const Observer observer_;
  mutable std::mutex mutex_;
  std::vector<TraceRecord> slots_;  // reserved once; used as a circle when full
  std::size_t oldest_ = 0;
};

void record(TraceRing& ring, TraceRecord record);
std::vector<TraceRecord> copy_records(const TraceRing& ring);

// {"captured_at", "frame_count", "frames"} as two-space indented JSON; "{}"
// should writing fail.
std::string snapshot(const TraceRing& ring, const qel_platform::Clock& clock);

}  // namespace qel_observability::trace
