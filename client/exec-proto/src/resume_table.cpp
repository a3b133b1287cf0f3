#include "qel_exec_proto/resume_table.hpp"

namespace qel_exec_proto {

std::vector<ResumeTable::Entry> ResumeTable::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> entries;
  entries.reserve(entries_.size());
  for (const auto& [session_id, msg_id] : entries_) entries.push_back({session_id, msg_id});
  return entries;
}

void ResumeTable::record(const qel_base::Uuid& session_id, const qel_base::Uuid& msg_id) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(session_id, msg_id);
}

void ResumeTable::remove(const qel_base::Uuid& session_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(session_id);
}

}  // namespace qel_exec_proto
