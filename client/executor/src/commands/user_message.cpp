/*
 * Masks a message the user typed and sends the masked text to the assistant service, then
 * acknowledges it to the window. read_message settles the text and the session, the masking runs
 * under the database lock, and the new envelope is sent after that lock is gone. A failure at any
 * of these steps ends the request with an error, so text that could not be masked is not sent.
 */
#include "commands/user_message.hpp"

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/contour1.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines of this file for ones from aligned_alloc and reports their
// release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::user_message {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace contour1 = qel_exec_core::anonymizer::contour1;
constexpr std::string_view kType = "qel/user_message";

IpcError invalid(std::string detail) { return IpcError::invalid_payload(std::string(kType), std::move(detail)); }
IpcError failed(std::string detail) { return IpcError::handler_failed(std::string(kType), std::move(detail)); }

struct UserMessage {
  std::string text;
  qel_base::Uuid session_id;
};

// The text first, then the session id: the payload's wins over the envelope's.
std::expected<UserMessage, IpcError> read_message(const Envelope& request) {
  const Value* text = member(request.payload, "text");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return std::unexpected(invalid("payload.text must be a non-empty string"));
  }
  const Value* session = member(request.payload, "session_id");
  // A string here settles the matter: one that is no UUID is refused rather than replaced by the
  // envelope's id.
  if (session != nullptr && session->is_string()) {
    auto parsed = qel_base::Uuid::parse(session->get_ref<const std::string&>());
    if (!parsed) return std::unexpected(invalid("payload.session_id is not a valid UUID: " + parsed.error()));
    return UserMessage{text->get<std::string>(), *parsed};
  }
  // Null counts as absent and falls through to the envelope's id; another type, such as the number
  // 7, is refused.
  if (session != nullptr && !session->is_null()) return std::unexpected(invalid("payload.session_id must be a UUID string"));
  if (!request.session_id) return std::unexpected(invalid("session_id is required (in payload or envelope)"));
  return UserMessage{text->get<std::string>(), *request.session_id};
}

struct UserMessageBody {
  UserMessageDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = deps.stamp.clock->steady_now();
    auto message = read_message(request);
    if (!message) co_return IpcOutcome::failure(std::move(message.error()));
    const std::string trace_id = request.trace_id.to_string();

    // Two layers: the optional is empty until the block below fills it, and the expected tells
    // success from failure. It is declared out here so that the result outlives the lock, which
    // ends with the block, before the network send.
    std::optional<std::expected<contour1::UserMessageMasking, qel_exec_core::anonymizer::AnonymizerError>> masking;
    {
      // The stored secrets a user may type, hidden as on every other road.
      const auto secrets = qel_exec_core::anonymizer::adapter_log_mask::registry().current();
      // May be empty, in which case the masking gets no remaskers. Both locals stay in scope
      // through the masking call because it works with raw pointers.
      const auto mapping = qel_exec_core::anonymizer::adapter_log_mask::registry().mapping_mask();
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      masking = contour1::mask_user_message(
          message->text, {.connection = lock.connection(), .clock = *deps.stamp.clock, .secrets = secrets.get()},
          *deps.mapping_events, request.trace_id, message->session_id,
          mapping ? mapping->remaskers() : std::vector<const qel_exec_core::anonymizer::Remasker*>{});
    }
    if (!*masking) {
      const std::string error = qel_exec_core::anonymizer::to_string(masking->error());
      log::warn(kIpcTarget, "user_message: mask failed", {{"trace_id", trace_id}, {"error", error}});
      co_return IpcOutcome::failure(failed(error));
    }
    // A reference into masking: masked_text is moved out below, while replacements_used stays for
    // the log and the reply.
    auto& masked = **masking;

    // Keeps the request's trace id and carries the session id chosen by read_message, which may
    // differ from the envelope's.
    Envelope outgoing = qel_exec_proto::new_message(*deps.stamp.clock, *deps.stamp.random, "user_message",
                                                    request.trace_id, message->session_id,
                                                    Value{{"text", std::move(masked.masked_text)}});
    auto sending = deps.sender->send(std::move(outgoing));
    auto sent = co_await std::move(sending);
    if (!sent) {
      log::warn(kIpcTarget, "user_message: ws send failed", {{"trace_id", trace_id}, {"error", sent.error()}});
      co_return IpcOutcome::failure(failed("ws sender unavailable: " + sent.error()));
    }
    const std::string session_id = message->session_id.to_string();
    // The log gets only the number of replacements; the reply below carries replacements_used
    // itself.
    log::info(kIpcTarget, "user_message: masked + forwarded",
              {{"trace_id", trace_id}, {"session_id", session_id},
               {"duration_ms", whole_ms(deps.stamp.clock->steady_now() - started)},
               {"pseudonyms_used", masked.replacements_used.size()}});
    co_return deps.stamp.reply(request, "qel/user_message.ack",
                               Value{{"session_id", session_id}, {"pseudonyms_used", masked.replacements_used}});
  }
};

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(UserMessageDeps deps) {
  return make_handler(UserMessageBody{std::move(deps)});
}

}  // namespace qel_executor::commands::user_message
#pragma GCC diagnostic pop
