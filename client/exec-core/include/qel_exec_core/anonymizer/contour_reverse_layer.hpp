// The inbound layer of the session: every envelope from the assistant service
// is unmasked here before the bridge's router acts on it, and the real values
// of a tool call are taught to the adapter log mask before the tool can run.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/connection.hpp"

namespace qel_exec_core::anonymizer::contour_reverse {

// The layer's own answer when the mask of a tool call's values could not be built.
inline constexpr std::string_view kRejectedKind = "tool_call";
inline constexpr std::string_view kRejectedMessage =
    "Не удалось подготовить маску журнала переходника. Вызов не выполнен.";

// The event ring's type of the four envelope types the layer unmasks; none
// for every other type, which passes untouched.
std::optional<mapping_events::EnvelopeType> unmasked_type(std::string_view type);

class ReverseContour final : public qel_exec_proto::WsInboundHandler {
 public:
  // Teaches the adapter log mask a tool call's real values; blocking work.
  using Registrar = std::function<void(const std::vector<RemaskPair>&)>;

  struct Handles {
    db::SharedDbHandle& db;
    mapping_events::MaskingEventRing& events;
    const qel_platform::Clock& clock;
    boost::asio::any_io_executor blocking;    // the pool for blocking work
    qel_exec_proto::WsInboundHandler& inner;  // the bridge's router
  };

  // `registrar` defaults to the process-wide adapter log mask.
  explicit ReverseContour(Handles handles, Registrar registrar = {});

  // Unmasks the envelope in place, teaches the mask a tool call's values
  // and records the event; the layer's rejection ("tool_call", and
  // kRejectedMessage) when a tool call's values could not be registered.
  boost::asio::awaitable<std::optional<qel_exec_proto::WsHandlerError>> prepare(qel_exec_proto::Envelope& envelope);

  // prepare(), then the inner handler: its answer, or the layer's rejection.
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle_inbound(
      qel_exec_proto::Envelope envelope);

  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(
      qel_exec_proto::Envelope envelope) override {
    return handle_inbound(std::move(envelope));
  }

 private:
  boost::asio::awaitable<ReverseOutcome> unmask(qel_exec_proto::Envelope& envelope, mapping_events::EnvelopeType type);
  // False when the worker did not finish: it threw or was cancelled.
  boost::asio::awaitable<bool> register_pairs(std::vector<RemaskPair> pairs);

  Handles handles_;
  Registrar registrar_;
};

}  // namespace qel_exec_core::anonymizer::contour_reverse
