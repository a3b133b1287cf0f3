/*
 * Remembers the last message id seen per session, for sessions whose start was announced first.
 * expect_start must precede start with the same trace id; record then updates the position. A
 * mutex guards every operation, and entries_ and order_ must hold the same session ids.
 */
#include "qel_exec_proto/resume_table.hpp"

#include <algorithm>

namespace qel_exec_proto {

std::vector<ResumeTable::Entry> ResumeTable::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> entries;
  entries.reserve(order_.size());
  for (const qel_base::Uuid& session_id : order_) entries.push_back({session_id, entries_.at(session_id)});
  return entries;
}

void ResumeTable::expect_start(const qel_base::Uuid& trace_id) {
  std::lock_guard lock(mutex_);
  pending_.push_back(trace_id);
  // Beyond the limit the oldest announced start is forgotten, and a later start for it returns
  // false.
  if (pending_.size() > kPendingStarts) pending_.pop_front();
}

bool ResumeTable::start(const qel_base::Uuid& trace_id, const qel_base::Uuid& session_id,
                        const qel_base::Uuid& msg_id) {
  std::lock_guard lock(mutex_);
  const auto pending = std::ranges::find(pending_, trace_id);
  if (pending == pending_.end()) return false;
  pending_.erase(pending);
  // A known session gets the new id but keeps its place, so eviction follows first start, not
  // latest use.
  if (entries_.insert_or_assign(session_id, msg_id).second) order_.push_back(session_id);
  if (order_.size() > kCapacity) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

void ResumeTable::record(const qel_base::Uuid& session_id, const qel_base::Uuid& msg_id) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(session_id); it != entries_.end()) it->second = msg_id;
}

void ResumeTable::remove(const qel_base::Uuid& session_id) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(session_id) == 0) return;
  order_.erase(std::ranges::find(order_, session_id));
}

}  // namespace qel_exec_proto
