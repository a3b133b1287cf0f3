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
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/ws_sender.hpp"

namespace qel_desktop::bridge {

// A conversation's infobase: its id in the profile, which the local tools
// need, and the pseudonym the service was given for it.
struct SessionInfobase {
  std::string id;
  std::string pseudonym;
  friend bool operator==(const SessionInfobase&, const SessionInfobase&) = default;
};

struct UuidHash {
  std::size_t operator()(const qel_base::Uuid& id) const noexcept;
};

class SessionTables {
 public:
  // Starts the service never answered (a dropped connection) are forgotten
  // oldest first beyond this many.
  static constexpr std::size_t kPendingLimit = 64;

  void remember_pending_start(const qel_base::Uuid& trace_id, SessionInfobase infobase);
  void forget_pending_start(const qel_base::Uuid& trace_id);
  // Moves the pending start of `trace_id` to the session; false without one.
  bool bind_session(const qel_base::Uuid& trace_id, const qel_base::Uuid& session_id);
  // The infobase the session was bound to, if any.
  std::optional<SessionInfobase> unbind_session(const qel_base::Uuid& session_id);

  std::optional<SessionInfobase> session_infobase(const std::optional<qel_base::Uuid>& session_id) const;
  // Whether some live session still works on the infobase of this id.
  bool infobase_in_use(const std::string& infobase_id) const;
  std::size_t pending_count() const;

 private:
  mutable std::mutex pending_lock_;
  std::unordered_map<qel_base::Uuid, SessionInfobase, UuidHash> pending_;
  std::deque<qel_base::Uuid> pending_order_;  // oldest first; may hold forgotten ids
  mutable std::mutex sessions_lock_;
  std::unordered_map<qel_base::Uuid, SessionInfobase, UuidHash> sessions_;
};

// The infobase id of an outbound session_start, as the service sees it:
// payload.context.environment.infobase.id when every level is an object and
// the id a text.
std::optional<std::string> start_infobase(const qel_exec_proto::Envelope& envelope);

// The bookkeeping of one inbound envelope, before it is classified; the
// infobase of a session that just ended.
std::optional<SessionInfobase> record_inbound(SessionTables& tables, const qel_exec_proto::Envelope& envelope);

// The sender that the executor's commands use: remembers each session_start
// before it is queued and forgets it when it could not be queued. The start
// names its infobase by pseudonym; the real id comes from the mapping.
class SessionOutbox final : public qel_exec_proto::WsSender {
 public:
  SessionOutbox(std::shared_ptr<qel_exec_proto::WsSender> inner, std::shared_ptr<SessionTables> tables,
                std::shared_ptr<qel_exec_core::db::SharedDbHandle> db)
      : inner_(std::move(inner)), tables_(std::move(tables)), db_(std::move(db)) {}

  boost::asio::awaitable<std::expected<void, std::string>> send(qel_exec_proto::Envelope envelope) override;

 private:
  std::shared_ptr<qel_exec_proto::WsSender> inner_;
  std::shared_ptr<SessionTables> tables_;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db_;
};

}  // namespace qel_desktop::bridge
