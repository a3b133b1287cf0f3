/*
 * Tracks which infobase each conversation works with and how much clear text it has sent.
 * SessionOutbox notes a session_start under its trace id before sending; record_inbound later
 * turns that note into a bound session, or drops it when an error comes back. Pending starts and
 * sessions have separate locks, and bind_session, which needs both, takes the pending one first.
 */
#include "qel_desktop/bridge/session_tables.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop::bridge {

std::size_t UuidHash::operator()(const qel_base::Uuid& id) const noexcept {
  return std::hash<std::string>{}(id.to_string());
}

void SessionTables::remember_pending_start(const qel_base::Uuid& trace_id, std::optional<SessionInfobase> infobase) {
  std::lock_guard lock(pending_lock_);
  pending_[trace_id] = std::move(infobase);
  pending_order_.push_back(trace_id);
  // Drops the oldest starts until the table fits. Erasing an id that was already answered changes
  // nothing, so the loop simply moves on to the next one.
  while (pending_.size() > kPendingLimit && !pending_order_.empty()) {
    pending_.erase(pending_order_.front());
    pending_order_.pop_front();
  }
  // Ids answered meanwhile leave stale places in the order; keep it bounded too.
  while (pending_order_.size() > 2 * kPendingLimit) pending_order_.pop_front();
}

void SessionTables::forget_pending_start(const qel_base::Uuid& trace_id) {
  std::lock_guard lock(pending_lock_);
  pending_.erase(trace_id);
}

// NoStart means that nobody here asked for this session. Refused leaves both tables as they were,
// including the pending start.
Binding SessionTables::bind_session(const qel_base::Uuid& trace_id, const qel_base::Uuid& session_id) {
  // Pending starts first, session infobases second: the one order.
  std::lock_guard pending(pending_lock_);
  const auto it = pending_.find(trace_id);
  if (it == pending_.end()) return Binding::NoStart;
  std::lock_guard sessions(sessions_lock_);
  // The service names the session; rebinding a live one would move the
  // user's conversation onto another infobase.
  if (sessions_.contains(session_id)) return Binding::Refused;
  // Creates the session with an empty clear-text budget. The infobase may be absent, and the
  // session is bound all the same.
  sessions_[session_id].infobase = std::move(it->second);
  pending_.erase(it);
  return Binding::Bound;
}

// An empty result means either an unknown session or one bound without an infobase. The session's
// clear-text budget goes away with it.
std::optional<SessionInfobase> SessionTables::unbind_session(const qel_base::Uuid& session_id) {
  std::lock_guard lock(sessions_lock_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  std::optional<SessionInfobase> infobase = std::move(it->second.infobase);
  sessions_.erase(it);
  return infobase;
}

std::optional<SessionInfobase> SessionTables::session_infobase(const std::optional<qel_base::Uuid>& session_id) const {
  if (!session_id) return std::nullopt;
  std::lock_guard lock(sessions_lock_);
  const auto it = sessions_.find(*session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.infobase;
}

bool SessionTables::infobase_in_use(const std::string& infobase_id) const {
  std::lock_guard lock(sessions_lock_);
  for (const auto& [session, conversation] : sessions_) {
    // Compares the real id, not the pseudonym; sessions without an infobase are skipped.
    if (conversation.infobase && conversation.infobase->id == infobase_id) return true;
  }
  return false;
}

std::size_t SessionTables::pending_count() const {
  std::lock_guard lock(pending_lock_);
  return pending_.size();
}

namespace {

// A digest repeated in the list is counted each time, so the figure may be higher than what insert
// will add, but not lower.
std::size_t fresh_count(const std::unordered_set<std::string>& held, const std::vector<std::string>& digests) {
  return static_cast<std::size_t>(
      std::ranges::count_if(digests, [&](const std::string& digest) { return !held.contains(digest); }));
}

}  // namespace

// All three limits are checked before anything is stored, so a refused request uses up no budget.
// The lock covers both check and update, so two calls cannot both take the last room.
ClearTaken SessionTables::take_clear(const std::optional<qel_base::Uuid>& session_id,
                                     const std::vector<std::string>& values, const std::vector<std::string>& words,
                                     std::size_t chars) {
  std::lock_guard lock(sessions_lock_);
  // Requests without a session, or with one that is not bound, all draw on this one shared budget.
  ClearBudget* held = &shared_clear_;
  if (session_id) {
    if (const auto it = sessions_.find(*session_id); it != sessions_.end()) held = &it->second.clear;
  }
  if (held->values.size() + fresh_count(held->values, values) > kClearValuesPerConversation) {
    return ClearTaken::ValuesOver;
  }
  if (held->words.size() + fresh_count(held->words, words) > kClearWordsPerConversation) return ClearTaken::WordsOver;
  // Subtracting avoids an overflow in the sum, and cannot wrap because the held count never passes
  // the limit. With a limit of 100 and 90 held, 10 more fit and 11 are refused.
  if (chars > kClearCharsPerConversation - held->chars) return ClearTaken::CharsOver;
  held->values.insert(values.begin(), values.end());
  held->words.insert(words.begin(), words.end());
  held->chars += chars;
  return ClearTaken::Taken;
}

// Reads context.environment.infobase.id from the payload. A missing level, a level that is not an
// object or an id that is not a string gives nullopt, not an exception.
std::optional<std::string> start_infobase(const qel_exec_proto::Envelope& envelope) {
  const qel_base::json::Value* level = &envelope.payload;
  for (const std::string_view key : {"context", "environment", "infobase"}) {
    if (!level->is_object()) return std::nullopt;
    const auto it = level->find(key);
    if (it == level->end()) return std::nullopt;
    level = &*it;
  }
  if (!level->is_object()) return std::nullopt;
  const auto id = level->find("id");
  if (id == level->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

Recorded record_inbound(SessionTables& tables, const qel_exec_proto::Envelope& envelope) {
  if (envelope.type == "error") {
    tables.forget_pending_start(envelope.trace_id);
  } else if (envelope.type == "session_started" && envelope.session_id) {
    // Only Refused is acted on; a session nobody asked for gives NoStart and an ordinary empty
    // record.
    if (tables.bind_session(envelope.trace_id, *envelope.session_id) == Binding::Refused) {
      qel_observability::warn("qel::ws", "session_started refused: the session is bound already",
                              {{"trace_id", envelope.trace_id.to_string()},
                               {"session_id", envelope.session_id->to_string()}});
      return Recorded{.refused = true};
    }
  } else if (envelope.type == "session_ended" && envelope.session_id) {
    return Recorded{.ended = tables.unbind_session(*envelope.session_id)};
  }
  return Recorded{};
}

namespace {

// The real value behind the pseudonym; the text itself when the mapping
// holds no such pseudonym.
boost::asio::awaitable<std::string> real_infobase(qel_exec_core::db::SharedDbHandle& db, const std::string& pseudonym) {
  auto guard = co_await db.lock();
  auto row = qel_exec_core::anonymizer::contour_reverse::find_by_pseudonym(guard.connection(), pseudonym);
  // Two tests, first that the lookup worked and then that it found a row. Failing either one
  // returns the pseudonym.
  if (row && *row) co_return (*row)->real_value;
  co_return pseudonym;
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> SessionOutbox::send(qel_exec_proto::Envelope envelope) {
  // Copied because the envelope is moved into the inner send, and a failed send still needs the
  // id.
  const qel_base::Uuid trace_id = envelope.trace_id;
  if (envelope.type == "session_start") {
    std::optional<SessionInfobase> infobase;
    if (auto pseudonym = start_infobase(envelope)) {
      std::string id = co_await real_infobase(*db_, *pseudonym);
      infobase = SessionInfobase{std::move(id), *std::move(pseudonym)};
    }
    // Noted before sending, since the answer could otherwise arrive before the table knows of the
    // start.
    tables_->remember_pending_start(trace_id, std::move(infobase));
  }
  std::expected<void, std::string> sent = co_await inner_->send(std::move(envelope));
  // A start that was not sent will not be answered, so its note is removed; for an id that is not
  // pending this does nothing.
  if (!sent) tables_->forget_pending_start(trace_id);
  co_return sent;
}

}  // namespace qel_desktop::bridge
