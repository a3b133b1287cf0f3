// The conversations the page started and which infobase each works on,
// learnt from the traffic: the outbound session_start names it under its
// trace id, the service's session_started with that trace id binds the new
// session once, session_ended unbinds it. Each conversation also keeps what
// the service's calls carried in the clear.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// What a call's clear text did to its conversation's budgets.
enum class ClearTaken {
  Taken,
  ValuesOver,  // nothing taken
  WordsOver,   // nothing taken
  CharsOver,   // nothing taken
};

enum class Binding {
  Bound,
  NoStart,  // no pending start of that trace id: nothing changes
  Refused,  // the session is live already and keeps its binding
};

class SessionTables {
 public:
  // Starts the service never answered (a dropped connection) are forgotten
  // oldest first beyond this many.
  static constexpr std::size_t kPendingLimit = 64;
  // Distinct values in the clear that the calls of one conversation may
  // carry; calls of no conversation the page started share one such budget
  // for the program's run.
  static constexpr std::size_t kClearValuesPerConversation = 256;
  // Distinct clear words that the calls of one conversation carrying a
  // restored value may carry, shared the same way.
  static constexpr std::size_t kClearWordsPerConversation = 256;
  // Characters (code points) of clear text that the calls of one
  // conversation whose answers are masked may carry, each call's counted
  // whole however often it repeats an earlier one's; shared the same way.
  static constexpr std::size_t kClearCharsPerConversation = 8192;

  // A start without an infobase still starts a conversation.
  void remember_pending_start(const qel_base::Uuid& trace_id, std::optional<SessionInfobase> infobase);
  void forget_pending_start(const qel_base::Uuid& trace_id);
  // Moves the pending start of `trace_id` to the session. A live session is
  // never bound again: its pending start then stays where it was.
  Binding bind_session(const qel_base::Uuid& trace_id, const qel_base::Uuid& session_id);
  // The infobase the session was bound to, if any.
  std::optional<SessionInfobase> unbind_session(const qel_base::Uuid& session_id);

  std::optional<SessionInfobase> session_infobase(const std::optional<qel_base::Uuid>& session_id) const;
  // Whether some live session still works on the infobase of this id.
  bool infobase_in_use(const std::string& infobase_id) const;
  std::size_t pending_count() const;

  // Takes the values and the words (distinct digests) and the characters of
  // clear text into the budgets of the session's conversation, or the shared
  // ones when the page started none of that id: either every budget takes
  // its part, or, when one would pass its bound, none takes anything.
  ClearTaken take_clear(const std::optional<qel_base::Uuid>& session_id, const std::vector<std::string>& values,
                        const std::vector<std::string>& words, std::size_t chars);

 private:
  struct ClearBudget {
    std::unordered_set<std::string> values;
    std::unordered_set<std::string> words;
    std::size_t chars = 0;
  };
  struct Conversation {
    std::optional<SessionInfobase> infobase;
    ClearBudget clear;
  };

  mutable std::mutex pending_lock_;
  std::unordered_map<qel_base::Uuid, std::optional<SessionInfobase>, UuidHash> pending_;
  std::deque<qel_base::Uuid> pending_order_;  // oldest first; may hold forgotten ids
  mutable std::mutex sessions_lock_;
  std::unordered_map<qel_base::Uuid, Conversation, UuidHash> sessions_;
  ClearBudget shared_clear_;
};

// The infobase id of an outbound session_start, as the service sees it:
// payload.context.environment.infobase.id when every level is an object and
// the id a text.
std::optional<std::string> start_infobase(const qel_exec_proto::Envelope& envelope);

// What the bookkeeping of one inbound envelope found.
struct Recorded {
  std::optional<SessionInfobase> ended;  // the infobase of a session that just ended
  bool refused = false;                  // a second binding of a live session: the envelope is not acted on
};

// The bookkeeping of one inbound envelope, before it is classified.
Recorded record_inbound(SessionTables& tables, const qel_exec_proto::Envelope& envelope);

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
