// Per conversation, the id of the last envelope the service sent there, so
// that every new connection can resume where the last one stopped.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qel_base/uuid.hpp"

namespace qel_exec_proto {

class ResumeTable {
 public:
  struct Entry {
    qel_base::Uuid session_id;
    qel_base::Uuid last_seen_msg_id;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> snapshot() const;
  // Adds the conversation or overwrites its last seen id.
  void record(const qel_base::Uuid& session_id, const qel_base::Uuid& msg_id);
  void remove(const qel_base::Uuid& session_id);

 private:
  // Held for one map operation only, never across an await, so a plain
  // mutex never stalls a runtime thread for long.
  mutable std::mutex mutex_;
  std::map<qel_base::Uuid, qel_base::Uuid> entries_;
};

}  // namespace qel_exec_proto
