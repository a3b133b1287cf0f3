// Per conversation, the id of the last envelope the service sent there, so
// that every new connection can resume where the last one stopped. Only
// conversations the program started are kept, and only the newest
// kCapacity of them: the service cannot grow the table, nor the resumes of
// the next connection, with session ids of its own.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qel_base/uuid.hpp"

namespace qel_exec_proto {

class ResumeTable {
 public:
  static constexpr std::size_t kCapacity = 1000;
  // Starts the service has not answered yet; the oldest are forgotten first.
  static constexpr std::size_t kPendingStarts = 64;

  struct Entry {
    qel_base::Uuid session_id;
    qel_base::Uuid last_seen_msg_id;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // In the order the conversations started.
  std::vector<Entry> snapshot() const;
  // The trace id of a session_start the program sends.
  void expect_start(const qel_base::Uuid& trace_id);
  // The service's session_started: adds its conversation when it answers an
  // expected start, dropping the oldest conversation beyond kCapacity; false
  // when it answers none.
  bool start(const qel_base::Uuid& trace_id, const qel_base::Uuid& session_id, const qel_base::Uuid& msg_id);
  // Overwrites the last seen id of a conversation in the table; any other is ignored.
  void record(const qel_base::Uuid& session_id, const qel_base::Uuid& msg_id);
  void remove(const qel_base::Uuid& session_id);

 private:
  // Held for one operation only, never across an await, so a plain mutex
  // never stalls a runtime thread for long.
  mutable std::mutex mutex_;
  std::map<qel_base::Uuid, qel_base::Uuid> entries_;
  std::deque<qel_base::Uuid> order_;    // the conversations of entries_, oldest first
  std::deque<qel_base::Uuid> pending_;  // trace ids of unanswered starts, oldest first
};

}  // namespace qel_exec_proto
