/*
 * Runs one JSON request through the router and returns the answer as JSON text. The request is
 * decoded, dispatched and timed, and the outcome becomes an object whose kind is reply, ack or
 * error. A request that cannot be decoded is the only case returned as unexpected; a handler's
 * failure is still a normal result that carries an error envelope.
 */
#include <chrono>

#include "qel_exec_proto/ipc.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_proto {
namespace {

namespace log = qel_observability;
constexpr std::string_view ipc_send_target = "qel_desktop_lib::ws_bridge";

// Both flags are fixed at false whatever the error kind; only the code and the message vary.
qel_base::json::Value error_payload(const IpcError& error) {
  return qel_base::json::Value{
      {"error_code", error.code()}, {"human_message", error.text()}, {"fatal", false}, {"retryable", false}};
}

// `kind` comes first, so the outer object is written by hand; the envelope
// inside keeps its keys in byte order.
std::string answer_text(std::string_view kind, const Envelope* envelope) {
  // The kind is inserted unescaped, so it must be plain text with no quotes or backslashes, as the
  // literals passed below are. A null envelope leaves the member out: "ack" gives {"kind":"ack"}.
  std::string text = "{\"kind\":\"";
  text += kind;
  text += '"';
  if (envelope != nullptr) {
    text += ",\"envelope\":";
    text += qel_base::json::write_compact(serialize(*envelope));
  }
  text += '}';
  return text;
}

}  // namespace

Envelope error_envelope(qel_platform::Clock& clock, qel_platform::Random& random, const Envelope& request,
                        const IpcError& error) {
  return reply_to(clock, random, request, "ipc_error", error_payload(error));
}

// The coroutine starts only when awaited and holds its arguments by reference, so the caller must
// keep them alive until it finishes.
boost::asio::awaitable<std::expected<std::string, std::string>> ipc_send(const qel_base::json::Value& request,
                                                                         const IpcRouter& router,
                                                                         qel_platform::Clock& clock,
                                                                         qel_platform::Random& random) {
  auto decoded = from_value(request);
  if (!decoded) {
    log::warn(ipc_send_target, "ipc_send: invalid envelope", {{"error", decoded.error().json_error()}});
    co_return std::unexpected("QEL_E_INVALID_MESSAGE: invalid JSON: " + decoded.error().json_error());
  }
  // Refers into decoded, which lives in the coroutine frame and therefore outlasts the wait for
  // dispatch.
  const Envelope& envelope = *decoded;
  const auto started = clock.steady_now();
  IpcOutcome outcome = co_await router.dispatch(envelope);
  const auto duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
  const auto trace_id = envelope.trace_id.to_string();

  if (const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value)) {
    log::info(ipc_send_target, "ipc_send: reply", {{"trace_id", trace_id}, {"kind", envelope.type}, {"duration_ms", duration_ms}});
    co_return answer_text("reply", &reply->envelope);
  }
  if (std::holds_alternative<IpcOutcome::Ack>(outcome.value)) {
    log::info(ipc_send_target, "ipc_send: ack", {{"trace_id", trace_id}, {"kind", envelope.type}, {"duration_ms", duration_ms}});
    co_return answer_text("ack", nullptr);
  }
  // Reply and Ack have returned by now, so Failure is the alternative left for std::get.
  const IpcError& error = std::get<IpcOutcome::Failure>(outcome.value).error;
  log::warn(ipc_send_target, "ipc_send: handler error",
            {{"trace_id", trace_id},
             {"kind", envelope.type},
             {"duration_ms", duration_ms},
             {"qel_code", error.code()},
             {"error", error.text()}});
  // Built from the request, so its in_reply_to and trace_id let the receiver match the error to
  // what it sent.
  const Envelope answer = error_envelope(clock, random, envelope, error);
  co_return answer_text("error", &answer);
}

}  // namespace qel_exec_proto
