#include "qel_observability/trace.hpp"

#include "qel_base/rfc3339.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_observability::trace {

namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ", the fraction cut to milliseconds.
std::string millisecond_text(std::chrono::system_clock::time_point t) {
  return qel_base::rfc3339::format(t, {.fraction = qel_base::rfc3339::Fraction::Millis});
}

void put_text(qel_base::json::Value& object, const char* name, const std::string& value) {
  object[name] = log_mask::is_sensitive_field(name) ? std::string("***") : value;
}

void put_optional(qel_base::json::Value& object, const char* name, const std::optional<std::string>& value) {
  if (value) put_text(object, name, *value);
}

}  // namespace

TraceRecord TraceRecord::create(const qel_platform::Clock& clock, TraceDirection direction, std::string kind,
                                std::uint64_t payload_size) {
  TraceRecord r;
  r.at = clock.now();
  r.direction = direction;
  r.kind = std::move(kind);
  r.payload_size = payload_size;
  return r;
}

qel_base::json::Value TraceRecord::to_json() const {
  qel_base::json::Value object = qel_base::json::Value::object();
  object["ts"] = millisecond_text(at);
  object["direction"] = direction == TraceDirection::In ? "in" : "out";
  put_text(object, "kind", kind);
  put_optional(object, "msg_id", msg_id);
  put_optional(object, "session_id", session_id);
  put_optional(object, "trace_id", trace_id);
  object["payload_size"] = payload_size;
  put_optional(object, "payload_summary", payload_summary);
  return object;
}

std::shared_ptr<TraceRing> TraceRing::create(std::size_t capacity, Observer observer) {
  return std::make_shared<TraceRing>(capacity, std::move(observer));
}

TraceRing::TraceRing(std::size_t capacity, Observer observer) : capacity_(capacity), observer_(std::move(observer)) {
  slots_.reserve(capacity_);
}

void TraceRing::record(TraceRecord record) {
  if (observer_) observer_(record);
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  if (slots_.size() < capacity_) {
    slots_.push_back(std::move(record));
    return;
  }
  slots_[oldest_] = std::move(record);
  oldest_ = (oldest_ + 1) % capacity_;
}

std::vector<TraceRecord> TraceRing::copy_records() const {
  std::lock_guard lock(mutex_);
  std::vector<TraceRecord> out;
  out.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) out.push_back(slots_[(oldest_ + i) % slots_.size()]);
  return out;
}

std::size_t TraceRing::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

void record(TraceRing& ring, TraceRecord record) { ring.record(std::move(record)); }

std::vector<TraceRecord> copy_records(const TraceRing& ring) { return ring.copy_records(); }

std::string snapshot(const TraceRing& ring, const qel_platform::Clock& clock) {
  const auto records = ring.copy_records();
  qel_base::json::Value frames = qel_base::json::Value::array();
  for (const auto& r : records) frames.push_back(r.to_json());
  qel_base::json::Value document = qel_base::json::Value::object();
  document["captured_at"] = millisecond_text(clock.now());
  document["frame_count"] = records.size();
  document["frames"] = std::move(frames);
  return qel_base::json::write_pretty(document);
}

}  // namespace qel_observability::trace
