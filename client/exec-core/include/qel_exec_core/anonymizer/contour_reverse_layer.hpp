// The inbound layer of the session: every envelope from the assistant service
// is unmasked here before the bridge's router acts on it, and the real values
// of a tool call are taught to the adapter log mask before the tool can run.
#pragma once

#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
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

// Pseudonyms looked up under one hold of the database lock.
inline constexpr std::size_t kLookupsPerHold = 500;
// Pseudonyms read from the mapping under one hold of the lock.
inline constexpr std::int64_t kPseudonymsPerPage = 20'000;

// The pseudonyms the mapping holds, kept in memory and read again, page by
// page, after the mapping changed: a pseudonym-shaped word the mapping does
// not hold costs no query. One user at a time.
class KnownPseudonyms {
 public:
  using Set = std::unordered_set<std::string>;
  boost::asio::awaitable<std::expected<std::shared_ptr<const Set>, AnonymizerError>> current(db::SharedDbHandle& db);

 private:
  std::shared_ptr<const Set> set_;
  std::uint64_t generation_ = 0;
};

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
  // The stored values of the pseudonyms, a few under each hold of the lock.
  boost::asio::awaitable<std::expected<KnownValues, AnonymizerError>> look_up(std::vector<std::string> pseudonyms);
  // Marks the restored logins that can be ordinary words, by their stored
  // rows, so that later answers hide them in login places alone.
  boost::asio::awaitable<std::expected<void, AnonymizerError>> mark_login_words(std::vector<RemaskPair>& pairs);
  // False when the worker did not finish: it threw or was cancelled.
  boost::asio::awaitable<bool> register_pairs(std::vector<RemaskPair> pairs);

  Handles handles_;
  Registrar registrar_;
  KnownPseudonyms pseudonyms_;
};

}  // namespace qel_exec_core::anonymizer::contour_reverse
