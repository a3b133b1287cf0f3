// Which infobase each conversation works on, learnt from the traffic: the
// outbound session_start names it under its trace id, the service's
// session_started with that trace id binds the new session, session_ended
// unbinds it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "qel_base/uuid.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/ws_sender.hpp"

namespace qel_desktop::bridge {

struct UuidHash {
  std::size_t operator()(const qel_base::Uuid& id) const noexcept;
};

class SessionTables {
 public:
  // Starts the service never answered (a dropped connection) are forgotten
  // oldest first beyond this many.
  static constexpr std::size_t kPendingLimit = 64;

  void remember_pending_start(const qel_base::Uuid& trace_id, std::string infobase_id);
  void forget_pending_start(const qel_base::Uuid& trace_id);
  // Moves the pending start of `trace_id` to the session; false without one.
  bool bind_session(const qel_base::Uuid& trace_id, const qel_base::Uuid& session_id);
  // The infobase the session was bound to, if any.
  std::optional<std::string> unbind_session(const qel_base::Uuid& session_id);

  std::optional<std::string> session_infobase(const std::optional<qel_base::Uuid>& session_id) const;
  // Whether some live session still works on the infobase.
  bool infobase_in_use(const std::string& infobase_id) const;
  std::size_t pending_count() const;

 private:
  mutable std::mutex pending_lock_;
  std::unordered_map<qel_base::Uuid, std::string, UuidHash> pending_;
  std::deque<qel_base::Uuid> pending_order_;  // oldest first; may hold forgotten ids
  mutable std::mutex sessions_lock_;
  std::unordered_map<qel_base::Uuid, std::string, UuidHash> sessions_;
};

// The infobase id of an outbound session_start: payload.context.environment.infobase.id
// when every level is an object and the id a text.
std::optional<std::string> start_infobase(const qel_exec_proto::Envelope& envelope);

// The bookkeeping of one inbound envelope, before it is classified; the
// infobase of a session that just ended.
std::optional<std::string> record_inbound(SessionTables& tables, const qel_exec_proto::Envelope& envelope);

// The sender that the executor's commands use: remembers each session_start
// before it is queued and forgets it when it could not be queued.
class SessionOutbox final : public qel_exec_proto::WsSender {
 public:
  SessionOutbox(std::shared_ptr<qel_exec_proto::WsSender> inner, std::shared_ptr<SessionTables> tables)
      : inner_(std::move(inner)), tables_(std::move(tables)) {}

  boost::asio::awaitable<std::expected<void, std::string>> send(qel_exec_proto::Envelope envelope) override;

 private:
  std::shared_ptr<qel_exec_proto::WsSender> inner_;
  std::shared_ptr<SessionTables> tables_;
};

}  // namespace qel_desktop::bridge
