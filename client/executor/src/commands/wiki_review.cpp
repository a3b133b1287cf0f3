// qel/wiki.apply_proposal, qel/wiki.reject_proposal and qel/wiki.undo_change.
#include <fmt/format.h>

#include "commands/payload.hpp"
#include "commands/wiki.hpp"
#include "commands/wiki_internal.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_wiki/wiki/apply.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_exec_wiki/wiki/undo.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::wiki {

struct ApplyProposalRequest {
  std::string proposal_id;
  // Stays empty when the caller leaves the field out; ApplyBody then reads it as false, so a large
  // deletion counts as confirmed only on an explicit true.
  std::optional<bool> confirm_large_deletion;
};

constexpr auto qel_record(qel_base::records::Tag<ApplyProposalRequest>) {
  using namespace qel_base::records;
  return struct_record<ApplyProposalRequest>("ApplyProposalRequest",
                                             required("proposal_id", &ApplyProposalRequest::proposal_id),
                                             optional("confirm_large_deletion", &ApplyProposalRequest::confirm_large_deletion));
}

struct ProposalIdRequest {
  std::string proposal_id;
};

constexpr auto qel_record(qel_base::records::Tag<ProposalIdRequest>) {
  using namespace qel_base::records;
  return struct_record<ProposalIdRequest>("ProposalIdRequest", required("proposal_id", &ProposalIdRequest::proposal_id));
}

struct ChangeIdRequest {
  std::int64_t change_id = 0;
};

constexpr auto qel_record(qel_base::records::Tag<ChangeIdRequest>) {
  using namespace qel_base::records;
  return struct_record<ChangeIdRequest>("ChangeIdRequest", required("change_id", &ChangeIdRequest::change_id));
}

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace store = qel_exec_wiki::wiki;
using store::WikiMcpError;

// The reason is a non-empty text; anything else but absence is refused.
std::expected<std::optional<std::string>, IpcError> reason_of(const Envelope& request) {
  // The reason is read by hand from the raw payload because ProposalIdRequest has no such field.
  // The result has two layers: the outer one fails on a wrong type, the inner optional is empty
  // when there is no reason.
  const Value* reason = member(request.payload, "reason");
  if (!reason || reason->is_null()) return std::nullopt;
  if (!reason->is_string()) return std::unexpected(IpcError::invalid_payload(request.type, "payload.reason must be a string"));
  auto text = reason->get<std::string>();
  // An empty string counts as no reason given, the same as an absent or null field, and is not an
  // error.
  if (text.empty()) return std::nullopt;
  return text;
}

// Splits undo errors by whether they carry a Russian detail. Those that do go back as an invalid
// payload and are not logged here; the rest are logged as a warning and answered as a handler
// failure with the English text.
IpcError undo_failure(const std::string& type, const store::UndoError& error) {
  if (auto detail = error.russian_detail()) return IpcError::invalid_payload(type, std::move(*detail));
  log::warn(kIpcTarget, "wiki undo internal error", {{"kind", type}, {"error", error.english()}});
  return IpcError::handler_failed(type, error.english());
}

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct ApplyBody {
  // Held by the body, while run is const and keeps its working state in locals, so one body can
  // serve many requests.
  WikiDeps deps;

  // Checks run before the lock is requested, so a malformed request is refused without waiting for
  // the database. The envelope is taken by value because the coroutine frame must own it across
  // the co_await.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<ApplyProposalRequest>(request.payload);
    if (!decoded) {
      co_return IpcOutcome::failure(
          invalid_record(request.type, "payload: proposal_id — строка, confirm_large_deletion — true или false: ", decoded.error()));
    }
    // Decoding only proves that the field is present and is a string; "" passes it and has to be
    // refused here.
    if (decoded->proposal_id.empty()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "payload.proposal_id must not be empty"));
    }
    auto locking = deps.db->lock();
    // The guard is a local of the coroutine, so it lives until co_return has built the outcome;
    // the store call and the log line both run while it is held.
    auto guard = co_await std::move(locking);
    // The text literal passes this command's name to the store along with the proposal. Clock and
    // random come from the stamp instead of being created here.
    auto outcome = store::apply::apply_pending_proposal(guard.connection(), decoded->proposal_id, "qel/wiki.apply_proposal",
                                                        decoded->confirm_large_deletion.value_or(false),
                                                        *deps.stamp.clock, *deps.stamp.random);
    if (!outcome) co_return IpcOutcome::failure(store_failure(request.type, outcome.error()));
    log::info(kIpcTarget, "wiki.apply_proposal",
              {{"trace_id", request.trace_id.to_string()}, {"proposal_id", decoded->proposal_id},
               {"change_id", outcome->change_id}, {"page_id", outcome->page_id}});
    co_return deps.stamp.result(request, Value{{"change_id", outcome->change_id}, {"page_id", outcome->page_id}});
  }
};

struct RejectBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<ProposalIdRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "payload.proposal_id required: ", decoded.error()));
    if (decoded->proposal_id.empty()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "payload.proposal_id must not be empty"));
    }
    // Read before the lock, so a reason of the wrong type is refused before the proposal is
    // touched.
    auto reason = reason_of(request);
    if (!reason) co_return IpcOutcome::failure(std::move(reason.error()));
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    // `already` is an expected holding a bool: `!already` means the call failed, while `*already`
    // is the flag. Testing `already` alone would not tell a repeated rejection from a first one.
    auto already = store::apply::reject_pending_proposal(guard.connection(), decoded->proposal_id, *reason, *deps.stamp.clock);
    if (!already) co_return IpcOutcome::failure(store_failure(request.type, already.error()));
    log::info(kIpcTarget, "wiki.reject_proposal",
              {{"trace_id", request.trace_id.to_string()}, {"proposal_id", decoded->proposal_id}, {"already_rejected", *already}});
    // A proposal that had been rejected before still answers success; only already_rejected tells
    // the two cases apart.
    co_return deps.stamp.result(request, Value{{"success", true}, {"already_rejected", *already}});
  }
};

struct UndoBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<ChangeIdRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "payload.change_id required: ", decoded.error()));
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    // One timestamp, taken once the lock is held, serves both the undo and the expiry, so the two
    // judge age by the same moment and time spent waiting for the lock is counted.
    const std::string now = store::page_write::now_text(*deps.stamp.clock);
    auto undone = store::undo::undo_change(guard.connection(), decoded->change_id, now);
    // Expiry runs after the undo, so the requested change is tried before stale ones are swept,
    // and it runs whether or not the undo succeeded. Its own failure is only logged and never
    // alters the reply.
    if (auto expired = store::repository::changes::expire_stale_changes(guard.connection(), now); !expired) {
      log::warn(kIpcTarget, "wiki.undo_change: expire_stale_changes failed (ignored)",
                {{"error", qel_exec_core::db::to_string(expired.error())}});
    }
    // The undo result is checked only here, because returning earlier would skip the expiry above.
    if (!undone) co_return IpcOutcome::failure(undo_failure(request.type, undone.error()));
    log::info(kIpcTarget, "wiki.undo_change",
              {{"trace_id", request.trace_id.to_string()}, {"change_id", decoded->change_id},
               store::undo::restored_page_field(*undone)});
    Value reply{{"success", true}};
    // `undone` is an expected around an optional: the first star gives the optional, the second
    // the page id. Without a restored page the key is left out of the reply instead of being sent
    // as null.
    if (*undone) reply["restored_page_id"] = **undone;
    co_return deps.stamp.result(request, std::move(reply));
  }
};

#pragma GCC diagnostic pop

}  // namespace

// Maps a store error to the IPC error the caller sees. A refusal the caller can act on carries the
// Russian text and is not logged; an internal one is logged in English and answered as a handler
// failure.
IpcError store_failure(const std::string& type, const WikiMcpError& error) {
  switch (error.kind()) {
    // Keeps its own code in the answer, so a caller can tell a missing confirmation from other
    // refusals and repeat the request with confirm_large_deletion set to true.
    case WikiMcpError::Kind::LargeDeletionUnconfirmed:
      return IpcError::coded(type, error.russian(), std::string(error.qel_code()));
    case WikiMcpError::Kind::UnknownTool:
    case WikiMcpError::Kind::InvalidArguments:
    case WikiMcpError::Kind::PageNotFound:
    case WikiMcpError::Kind::ProposalNotFound:
    case WikiMcpError::Kind::ProposalAlreadyResolved: return IpcError::invalid_payload(type, error.russian());
    default:
      // Kinds not listed above are still the caller's fault when their code says so; a new kind
      // with this code needs no case of its own.
      if (error.qel_code() == "QEL_E_INVALID_ARGS") return IpcError::invalid_payload(type, error.russian());
      log::warn(kIpcTarget, "wiki ipc handler internal error", {{"kind", type}, {"error", error.english()}});
      return IpcError::handler_failed(type, error.russian());
  }
}

std::shared_ptr<const qel_exec_proto::IpcHandler> apply_handler(WikiDeps deps) { return make_handler(ApplyBody{std::move(deps)}); }
std::shared_ptr<const qel_exec_proto::IpcHandler> reject_handler(WikiDeps deps) { return make_handler(RejectBody{std::move(deps)}); }
std::shared_ptr<const qel_exec_proto::IpcHandler> undo_handler(WikiDeps deps) { return make_handler(UndoBody{std::move(deps)}); }

}  // namespace qel_executor::commands::wiki
