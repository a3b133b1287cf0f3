#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::contour_reverse {

namespace {

using mapping_events::EnvelopeType;
using qel_exec_proto::WsHandlerError;

constexpr std::string_view kLogTarget = "qel::anonymizer";

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<EnvelopeType> unmasked_type(std::string_view type) {
  if (type == "tool_call") return EnvelopeType::ToolCall;
  if (type == "assistant_message") return EnvelopeType::AssistantMessage;
  if (type == "assistant_chunk") return EnvelopeType::AssistantChunk;
  if (type == "error") return EnvelopeType::Error;
  return std::nullopt;
}

ReverseContour::ReverseContour(Handles handles, Registrar registrar)
    : handles_(std::move(handles)),
      registrar_(registrar ? std::move(registrar) : Registrar(adapter_log_mask::register_unmasked_pairs)) {}

boost::asio::awaitable<ReverseOutcome> ReverseContour::unmask(qel_exec_proto::Envelope& envelope, EnvelopeType type) {
  // Held only for the lookups of this one envelope.
  db::SharedDbHandle::Guard guard = co_await handles_.db.lock();
  switch (type) {
    case EnvelopeType::ToolCall: co_return unmask_tool_args(envelope.payload, guard.connection());
    case EnvelopeType::Error: co_return unmask_human_message(envelope.payload, guard.connection());
    default: co_return unmask_payload(envelope.payload, guard.connection());
  }
}

boost::asio::awaitable<bool> ReverseContour::register_pairs(std::vector<RemaskPair> pairs) {
  auto work = [registrar = registrar_, pairs = std::move(pairs)]() -> boost::asio::awaitable<void> {
    registrar(pairs);
    co_return;
  };
  std::exception_ptr failure;
  try {
    co_await boost::asio::co_spawn(handles_.blocking, std::move(work), boost::asio::use_awaitable);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  const bool cancelled = is_cancellation(failure);
  qel_observability::warn(kLogTarget, "adapter log mask build failed; rejecting tool_call",
                          {{"panicked", !cancelled}, {"cancelled", cancelled}});
  co_return false;
}

boost::asio::awaitable<std::optional<WsHandlerError>> ReverseContour::prepare(qel_exec_proto::Envelope& envelope) {
  const std::optional<EnvelopeType> type = unmasked_type(envelope.type);
  if (!type) co_return std::nullopt;

  ReverseOutcome outcome = co_await unmask(envelope, *type);
  std::optional<WsHandlerError> rejected;
  if (*type == EnvelopeType::ToolCall && !outcome.unmasked_pairs.empty()) {
    // The output mask must know the real values before the tool can print them.
    const bool registered = co_await register_pairs(std::move(outcome.unmasked_pairs));
    if (!registered) {
      mark_mask_build_failed(envelope.payload);
      rejected.emplace(std::string(kRejectedKind), std::string(kRejectedMessage));
    }
  }
  record_event(handles_.events, handles_.clock, envelope, *type, outcome);
  co_return rejected;
}

boost::asio::awaitable<std::expected<void, WsHandlerError>> ReverseContour::handle_inbound(
    qel_exec_proto::Envelope envelope) {
  std::optional<WsHandlerError> rejected = co_await prepare(envelope);
  std::expected<void, WsHandlerError> routed = co_await handles_.inner.handle(std::move(envelope));
  if (rejected) co_return std::unexpected(std::move(*rejected));
  co_return routed;
}

}  // namespace qel_exec_core::anonymizer::contour_reverse
