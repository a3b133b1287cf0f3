/*
 * Takes an inbound envelope from its type string to the inner handler, with the pseudonyms in its
 * payload turned back into real values on the way. handle_inbound waits for prepare, which unmasks
 * the payload and, for a tool call, has the restored pairs registered with the log mask before the
 * envelope goes on. The cached set of stored pseudonyms narrows a payload to the words worth a
 * database read, and the rewriting then works from values in memory. The database lock is taken
 * for short stretches and given up in between.
 */
#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/log.hpp"
#include "qel_observability/ordinary_words.hpp"

namespace qel_exec_core::anonymizer::contour_reverse {

namespace {

using mapping_events::EnvelopeType;
using qel_exec_proto::WsHandlerError;

constexpr std::string_view kLogTarget = "qel::anonymizer";

// The failure is thrown again to get at its type. A boost system_error with operation_aborted is a
// cancellation; anything else, a thrown non-exception included, is logged as a panic.
bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// What a failing store leaves: a tool call refused, any other text as it came.
ReverseOutcome failed_unmask(nlohmann::json& payload, EnvelopeType type) {
  // The empty outcome has no pairs and no text, so prepare registers nothing, returns no error and
  // records no event. For a tool call the mark in the payload is the only sign of the failure.
  if (type == EnvelopeType::ToolCall) mark_mask_build_failed(payload);
  return {};
}

}  // namespace

std::optional<EnvelopeType> unmasked_type(std::string_view type) {
  if (type == "tool_call") return EnvelopeType::ToolCall;
  if (type == "assistant_message") return EnvelopeType::AssistantMessage;
  if (type == "assistant_chunk") return EnvelopeType::AssistantChunk;
  if (type == "error") return EnvelopeType::Error;
  return std::nullopt;
}

// An empty registrar selects register_unmasked_pairs. The condition is evaluated before the move,
// so the argument is still whole when it is tested.
ReverseContour::ReverseContour(Handles handles, Registrar registrar)
    : handles_(std::move(handles)),
      registrar_(registrar ? std::move(registrar) : Registrar(adapter_log_mask::register_unmasked_pairs)) {}

// Reads the pseudonyms page by page, each page continuing after the last id of the one before. The
// new set replaces the cached one only when complete: a failed page leaves the old set and its
// generation in place.
boost::asio::awaitable<std::expected<std::shared_ptr<const KnownPseudonyms::Set>, AnonymizerError>>
KnownPseudonyms::current(db::SharedDbHandle& db) {
  auto next = std::make_shared<Set>();
  std::uint64_t generation = 0;
  std::int64_t after_id = 0;
  for (bool first = true;; first = false) {
    // Made anew in each round, so the lock is free between two pages and other users of the
    // database get their turn.
    db::SharedDbHandle::Guard guard = co_await db.lock();
    if (first) {
      // Read first: a row added while the pages are read comes with a later
      // page, or has the set read again for the next envelope.
      generation = guard.handle().alias_generation->load();
      if (set_ && generation == generation_) co_return set_;
    }
    auto page = db::wiki_sync::mapping_page(guard.connection(), after_id, kPseudonymsPerPage);
    if (!page) co_return std::unexpected(AnonymizerError::db(std::move(page.error())));
    for (RemaskPair& pair : page->pairs) next->insert(std::move(pair.pseudonym));
    // A short page is the last. Were a page 100 rows, 250 rows would take three rounds (100, 100,
    // 50), and 200 rows also three, the last one empty.
    if (page->pairs.size() < static_cast<std::size_t>(kPseudonymsPerPage)) break;
    after_id = page->last_id;
  }
  set_ = std::move(next);
  // The generation read before the first page is kept, not the present one. If it rose from 7 to 8
  // during the reading, 7 is stored, and the next call sees the difference and reads again.
  generation_ = generation;
  co_return set_;
}

// A pseudonym without a row is left out of the result; the rewriting then finds no value for it
// and leaves it standing in the text.
boost::asio::awaitable<std::expected<KnownValues, AnonymizerError>> ReverseContour::look_up(
    std::vector<std::string> pseudonyms) {
  KnownValues known;
  for (std::size_t from = 0; from < pseudonyms.size(); from += kLookupsPerHold) {
    // The last batch is cut to what remains: 10 names with 4 per hold are read as [0,4), [4,8) and
    // [8,10).
    const std::size_t to = std::min(pseudonyms.size(), from + kLookupsPerHold);
    db::SharedDbHandle::Guard guard = co_await handles_.db.lock();
    for (std::size_t i = from; i < to; ++i) {
      // The whole row: one the store cannot read refuses the envelope.
      auto row = find_by_pseudonym(guard.connection(), pseudonyms[i]);
      if (!row) co_return std::unexpected(AnonymizerError::db(std::move(row.error())));
      if (*row) known.emplace(std::move(pseudonyms[i]), std::move((*row)->real_value));
    }
  }
  co_return known;
}

// The set decides which words are worth a look-up, the look-ups take the
// lock a few at a time, and the envelope is unmasked with no lock held.
boost::asio::awaitable<ReverseOutcome> ReverseContour::unmask(qel_exec_proto::Envelope& envelope, EnvelopeType type) {
  std::expected<KnownValues, AnonymizerError> known;
  auto set = co_await pseudonyms_.current(handles_.db);
  if (set) {
    // The shared pointer held in `set` keeps this set alive even if another envelope has the cache
    // replaced meanwhile.
    auto named = named_pseudonyms(envelope.payload, type, **set);
    if (named) {
      known = co_await look_up(std::move(*named));
    } else {
      known = std::unexpected(std::move(named.error()));
    }
  } else {
    known = std::unexpected(std::move(set.error()));
  }
  if (!known) {
    qel_observability::warn(kLogTarget, "reverse unmask look-ups failed", {{"error", to_string(known.error())}});
    co_return failed_unmask(envelope.payload, type);
  }
  // Each case must rewrite the same part of the payload that named_pseudonyms walked. A pseudonym
  // outside that part was not looked up and would stay masked.
  switch (type) {
    case EnvelopeType::ToolCall: co_return unmask_tool_args(envelope.payload, *known);
    case EnvelopeType::Error: co_return unmask_human_message(envelope.payload, *known);
    default: co_return unmask_payload(envelope.payload, *known);
  }
}

// Reads the row again for the category and source the verdict needs, and sets the flag in place.
// The first failed read ends the loop, and prepare then rejects the call.
boost::asio::awaitable<std::expected<void, AnonymizerError>> ReverseContour::mark_login_words(
    std::vector<RemaskPair>& pairs) {
  for (RemaskPair& pair : pairs) {
    // Most values are no word: their rows are not read again.
    if (!qel_observability::ordinary_words::is_ordinary(pair.real_value)) continue;
    db::SharedDbHandle::Guard guard = co_await handles_.db.lock();
    auto row = find_by_pseudonym(guard.connection(), pair.pseudonym);
    if (!row) co_return std::unexpected(AnonymizerError::db(std::move(row.error())));
    // A row gone since the unmasking is no error: the pair keeps the flag it came with.
    if (*row) {
      pair.login_places_only =
          hides_in_login_places_only((*row)->real_value, short_name((*row)->category), (*row)->source);
    }
  }
  co_return std::expected<void, AnonymizerError>{};
}

boost::asio::awaitable<bool> ReverseContour::register_pairs(std::vector<RemaskPair> pairs) {
  // The closure owns its registrar and pairs. It is handed to co_spawn itself, not called here, so
  // the captures live as long as the coroutine that uses them.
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
    const auto marked = co_await mark_login_words(outcome.unmasked_pairs);
    if (!marked) qel_observability::warn(kLogTarget, "restored logins not read", {{"error", to_string(marked.error())}});
    // Registration is not tried when the marking failed. The pairs are moved away here, which
    // record_event does not notice, as it reads only the pseudonyms and the masked text.
    const bool registered = marked && co_await register_pairs(std::move(outcome.unmasked_pairs));
    if (!registered) {
      // By now the arguments hold real values; the mark removes them together with the pairs and
      // spans.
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
  // A rejected envelope is routed as well, carrying its mark instead of arguments. The rejection
  // then takes precedence over whatever the inner handler returned.
  std::expected<void, WsHandlerError> routed = co_await handles_.inner.handle(std::move(envelope));
  if (rejected) co_return std::unexpected(std::move(*rejected));
  co_return routed;
}

}  // namespace qel_exec_core::anonymizer::contour_reverse
