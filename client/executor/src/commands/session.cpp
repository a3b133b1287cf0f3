/*
 * Turns a start request into a session_start message for the service and acknowledges it once the
 * send has succeeded. Under one hold of the database lock it loads the profile, lets
 * environment_of choose the infobase and DBMS, and masks the infobase's id and label. The lock is
 * released before the message is sent. A missing profile or environment does not by itself stop a
 * session, but an infobase the caller named and the profile cannot supply does.
 */
#include "commands/session.hpp"

#include "commands/payload.hpp"
#include "commands/session_environment.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::session {

// An absent `infobase_id` lets the profile's own choice apply; a given one must be found there.
struct StartSessionRequest {
  std::optional<std::string> skill_id;
  std::optional<std::string> infobase_id;
};

constexpr auto qel_record(qel_base::records::Tag<StartSessionRequest>) {
  using namespace qel_base::records;
  // Two members, the number that with_missing_elements pads an array to; the two must change
  // together.
  return struct_record<StartSessionRequest>("StartSessionRequest", optional("skill_id", &StartSessionRequest::skill_id),
                                            optional("infobase_id", &StartSessionRequest::infobase_id));
}

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace anonymizer = qel_exec_core::anonymizer;
constexpr std::string_view kType = "qel/session.start";

IpcError invalid(std::string detail) { return IpcError::invalid_payload(std::string(kType), std::move(detail)); }

// The array form may leave out trailing members; they count as absent.
Value with_missing_elements(Value payload) {
  while (payload.is_array() && payload.size() < 2) payload.push_back(nullptr);
  // ["a"] becomes ["a", null] and [] becomes [null, null]; objects and longer arrays pass
  // unchanged.
  return payload;
}

// The profile's `extra`, or none when there is no readable row.
std::optional<Value> profile_extra(sqlite3* connection) {
  auto row = qel_exec_core::db::profile::load_profile(connection);
  if (!row) {
    // Logged here because the caller sees the same empty result for a failed read and for a
    // missing row.
    log::warn(kIpcTarget, "session.start: profile snapshot failed; sending without environment",
              {{"error", qel_exec_core::db::to_string(row.error())}});
    return std::nullopt;
  }
  if (!*row) return std::nullopt;
  // A row whose `extra` is not an object still counts as a profile, an empty one, so the
  // environment is worked out from it.
  return (*row)->extra.is_object() ? (*row)->extra : Value::object();
}

// The infobase axis as the service sees it: its id and label as pseudonyms
// of the infobase-name category, which reverse unmasking restores.
std::expected<Value, anonymizer::AnonymizerError> masked_axis(sqlite3* connection, const qel_platform::Clock& clock,
                                                              const InfobaseAxis& axis) {
  const anonymizer::apply_masks::MappingDb db{connection, clock, nullptr};
  // Masking works through the same connection, so the caller must still hold the lock. If either
  // value fails, the whole axis is given up and no real value takes its place.
  auto id = anonymizer::apply_masks::mask_value(db, axis.id, anonymizer::MaskCategory::Host, anonymizer::FindingSource::Schema);
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = anonymizer::apply_masks::mask_value(db, axis.label, anonymizer::MaskCategory::Host, anonymizer::FindingSource::Schema);
  if (!name) return std::unexpected(std::move(name.error()));
  return Value{{"id", id->replacement}, {"name", name->replacement}};
}

// Leaves out what is not known. `metadata_dump` is written only as false; its absence means that
// the profile names a dump root.
Value environment_json(const Environment& environment, std::optional<Value> infobase) {
  Value out = Value::object();
  if (infobase) out["infobase"] = std::move(*infobase);
  if (environment.dbms) out["dbms"] = *environment.dbms;
  if (environment.metadata_dump_missing) out["metadata_dump"] = false;
  return out;
}

// Keeps the real id beside the payload, not in it, so it can be logged without being sent.
struct Outgoing {
  Value payload = Value::object();
  std::optional<std::string> infobase_id;  // the real id, for the log
};

// Reads the profile and builds the payload under one hold of the lock.
std::expected<Outgoing, IpcError> build_payload(sqlite3* connection, const qel_platform::Clock& clock,
                                                const StartSessionRequest& request) {
  Outgoing out;
  if (request.skill_id) out.payload["skill_id"] = *request.skill_id;
  const auto extra = profile_extra(connection);
  if (!extra) {
    // Without a profile the named infobase cannot be confirmed, so the request is refused; with
    // none named, the session starts without context.
    if (request.infobase_id) return std::unexpected(invalid("профиль среды недоступен"));
    return out;
  }
  auto environment = environment_of(*extra, request.infobase_id);
  // Fails only for an id given in the request; a stale id in the profile merely drops the
  // infobase.
  if (!environment) return std::unexpected(invalid(std::move(environment.error())));
  std::optional<Value> infobase;
  if (environment->infobase) {
    auto masked = masked_axis(connection, clock, *environment->infobase);
    // A masking failure ends the command as a handler failure, not as a bad payload: the caller's
    // input was acceptable.
    if (!masked) {
      return std::unexpected(IpcError::handler_failed(std::string(kType), anonymizer::to_string(masked.error())));
    }
    infobase = std::move(*masked);
    out.infobase_id = environment->infobase->id;
  }
  Value described = environment_json(*environment, std::move(infobase));
  // No `context` member is added for an empty description; run tests for that member to log
  // whether an environment went out.
  if (!described.empty()) out.payload["context"] = Value{{"environment", std::move(described)}};
  return out;
}

struct SessionBody {
  SessionDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<StartSessionRequest>(with_missing_elements(request.payload));
    if (!decoded) co_return IpcOutcome::failure(invalid_record(std::string(kType), "payload: ", decoded.error()));

    // Starts as an error only because a value is needed before the block; build_payload's result
    // replaces it under the lock.
    std::expected<Outgoing, IpcError> outgoing = std::unexpected(invalid(""));
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      outgoing = build_payload(lock.connection(), *deps.stamp.clock, *decoded);
    }
    if (!outgoing) co_return IpcOutcome::failure(std::move(outgoing.error()));

    // Read before the payload is moved into the message below.
    const bool has_context = outgoing->payload.contains("context");
    // Carries the request's trace id on, so the message, the log lines and the acknowledgement can
    // be matched.
    Envelope message = qel_exec_proto::new_message(*deps.stamp.clock, *deps.stamp.random, "session_start",
                                                   request.trace_id, std::nullopt, std::move(outgoing->payload));
    auto sending = deps.sender->send(std::move(message));
    auto sent = co_await std::move(sending);
    const std::string trace_id = request.trace_id.to_string();
    // No acknowledgement is given for a message that was not handed over; the sender's error goes
    // back to the caller.
    if (!sent) {
      log::warn(kIpcTarget, "session.start: ws send failed", {{"trace_id", trace_id}, {"error", sent.error()}});
      co_return IpcOutcome::failure(IpcError::handler_failed(std::string(kType), "ws sender unavailable: " + sent.error()));
    }
    log::info(kIpcTarget, "session.start: session_start forwarded",
              {{"trace_id", trace_id},
               {"skill_id", decoded->skill_id.value_or("(assistant/default)")},
               {"environment", has_context ? "передан" : "(не сообщаем)"},
               {"infobase_id", outgoing->infobase_id.value_or("(нет)")}});
    co_return deps.stamp.reply(request, "qel/session.start.ack", Value{{"trace_id", trace_id}});
  }
};

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(SessionDeps deps) {
  return make_handler(SessionBody{std::move(deps)});
}

}  // namespace qel_executor::commands::session
