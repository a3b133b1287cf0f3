// qel/wiki.list_proposals, qel/wiki.read and qel/wiki.toggle_protected.
#include "commands/payload.hpp"
#include "commands/wiki_internal.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::wiki {

struct PageIdRequest {
  std::string page_id;
};

// The field list that from_value decodes by; a payload without page_id fails there, before
// ReadBody checks for an empty text.
constexpr auto qel_record(qel_base::records::Tag<PageIdRequest>) {
  using namespace qel_base::records;
  return struct_record<PageIdRequest>("PageIdRequest", required("page_id", &PageIdRequest::page_id));
}

// is_protected is the wanted state, not a request to flip it, so sending the same payload twice
// ends in the same protection.
struct TogglePayload {
  std::string page_id;
  bool is_protected = false;
};

constexpr auto qel_record(qel_base::records::Tag<TogglePayload>) {
  using namespace qel_base::records;
  // The JSON key is "protected", which as a C++ keyword cannot name the member. Both keys are
  // required, so leaving this one out is an error and does not fall back to false.
  return struct_record<TogglePayload>("TogglePayload", required("page_id", &TogglePayload::page_id),
                                      required("protected", &TogglePayload::is_protected));
}

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace store = qel_exec_wiki::wiki;
namespace repo = store::repository;

// Serves failed queries and failed transactions alike: the same text goes to the log and into the
// handler failure the window gets.
IpcError repo_error(const std::string& type, const store::WikiRepoError& error) {
  const std::string text = qel_exec_core::db::to_string(error);
  log::warn(kIpcTarget, "wiki repo error", {{"kind", type}, {"error", text}});
  return IpcError::handler_failed(type, text);
}

// Keeps the key in the answer with null as its value, so the window finds the same keys in each
// proposal.
Value nullable(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// page_protected is passed in because it belongs to the target page, which ListBody looks up for
// each proposal.
Value proposal_item(const store::WikiProposal& proposal, bool page_protected) {
  return Value{{"id", proposal.id},
               {"proposal_kind", store::text_of(proposal.proposal_kind)},
               {"target_page_id", proposal.target_page_id},
               {"diff", proposal.diff},
               {"significance", store::text_of(proposal.significance)},
               {"confidence", store::text_of(proposal.confidence)},
               {"status", store::text_of(proposal.status)},
               {"important", proposal.important},
               {"source_trace_id", nullable(proposal.source_trace_id)},
               {"created_at", proposal.created_at},
               {"resolved_at", nullable(proposal.resolved_at)},
               {"guard_reason", proposal.guard_reason ? Value(store::text_of(*proposal.guard_reason)) : Value(nullptr)},
               {"page_protected", page_protected}};
}

std::expected<store::ProposalStatus, IpcError> status_filter(const Envelope& request) {
  const Value* status = member(request.payload, "status");
  // No filter means the pending queue: a missing or null status gives Pending, "applied" selects
  // the applied ones, and an unknown word such as "open" is an error instead of an empty list.
  if (!status || status->is_null()) return store::ProposalStatus::Pending;
  if (!status->is_string()) return std::unexpected(IpcError::invalid_payload(request.type, "payload.status must be a string"));
  const auto text = status->get<std::string>();
  if (auto parsed = store::status_from(text)) return *parsed;
  return std::unexpected(IpcError::invalid_payload(
      request.type, "payload.status должен быть pending|applied|rejected|expired, получено '" + text + "'"));
}

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct ListBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto status = status_filter(request);
    if (!status) co_return IpcOutcome::failure(std::move(status.error()));
    Value items = Value::array();
    {
      // One lock covers the list and the page lookups that follow, so other holders of this lock
      // cannot change pages between them.
      auto locking = deps.db->lock();
      auto guard = co_await std::move(locking);
      auto proposals = *status == store::ProposalStatus::Pending
                           ? repo::proposals::list_pending(guard.connection())
                           : repo::proposals::list_by_status(guard.connection(), *status);
      if (!proposals) co_return IpcOutcome::failure(repo_error(request.type, proposals.error()));
      for (const auto& proposal : *proposals) {
        // A single failing lookup fails the whole list instead of leaving out an item.
        auto page = repo::pages::get_page(guard.connection(), proposal.target_page_id);
        if (!page) co_return IpcOutcome::failure(repo_error(request.type, page.error()));
        // The target page may not exist, and a missing page counts as unprotected.
        items.push_back(proposal_item(proposal, *page && (*page)->is_protected));
      }
    }
    // Logged before the reply, which moves items away and would leave no count to read.
    log::info(kIpcTarget, "wiki.list_proposals",
              {{"trace_id", request.trace_id.to_string()}, {"status", store::text_of(*status)}, {"count", items.size()}});
    co_return deps.stamp.result(request, Value{{"proposals", std::move(items)}});
  }
};

struct ReadBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<PageIdRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "payload.page_id required: ", decoded.error()));
    if (decoded->page_id.empty()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "payload.page_id must not be empty"));
    }
    // Three layers: the outer optional is filled once the lookup has run, RepoResult tells a store
    // error, and the inner optional a missing page. For an unknown id *page holds a value and
    // **page is empty. Declared outside the block so that the lock is released before the answer
    // is built.
    std::optional<repo::RepoResult<std::optional<store::WikiPage>>> page;
    {
      auto locking = deps.db->lock();
      auto guard = co_await std::move(locking);
      page = repo::pages::get_page(guard.connection(), decoded->page_id);
    }
    if (!*page) co_return IpcOutcome::failure(repo_error(request.type, page->error()));
    // An unknown id is the caller's fault, so it is an invalid payload rather than a handler
    // failure.
    if (!**page) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "page '" + decoded->page_id + "' not found"));
    log::info(kIpcTarget, "wiki.read", {{"trace_id", request.trace_id.to_string()}, {"page_id", decoded->page_id}});
    co_return deps.stamp.result(request, Value{{"page", store::page_snapshot(***page)}});
  }
};

struct ToggleBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<TogglePayload>(request.payload);
    if (!decoded) {
      co_return IpcOutcome::failure(invalid_record(request.type, "payload page_id+protected required: ", decoded.error()));
    }
    if (decoded->page_id.empty()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "payload.page_id must not be empty"));
    }
    // Filled only after the commit, so the log and the reply describe a stored change.
    std::optional<store::WikiPage> updated;
    {
      auto locking = deps.db->lock();
      auto guard = co_await std::move(locking);
      // Opened before the page is read, so the existence check and the write belong to one
      // transaction. The returns before commit leave it uncommitted, and being declared after
      // guard it is destroyed while the lock is still held.
      auto transaction = qel_exec_core::db::Transaction::begin(guard.connection(), qel_exec_core::db::Transaction::Mode::Immediate);
      if (!transaction) co_return IpcOutcome::failure(repo_error(request.type, transaction.error()));
      auto page = repo::pages::get_page(guard.connection(), decoded->page_id);
      if (!page) co_return IpcOutcome::failure(repo_error(request.type, page.error()));
      if (!*page) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "page '" + decoded->page_id + "' not found"));
      // Only is_protected is set; the other members of the update keep their defaults.
      store::PageUpdate update;
      update.is_protected = decoded->is_protected;
      auto written = repo::pages::update_page(guard.connection(), decoded->page_id, update,
                                              store::page_write::now_text(*deps.stamp.clock));
      if (!written) co_return IpcOutcome::failure(repo_error(request.type, written.error()));
      // A failed commit is an error to the window even though update_page succeeded.
      if (auto committed = transaction->commit(); !committed) co_return IpcOutcome::failure(repo_error(request.type, committed.error()));
      updated = std::move(*written);
    }
    log::info(kIpcTarget, "wiki.toggle_protected",
              {{"trace_id", request.trace_id.to_string()}, {"page_id", updated->id}, {"protected", updated->is_protected}});
    // Reports the values of the page that update_page returned, not those of the request.
    co_return deps.stamp.result(request,
                                Value{{"success", true}, {"page_id", updated->id}, {"protected", updated->is_protected}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

// Each handler owns its WikiDeps, but the database handle inside is a shared_ptr, so handlers
// given the same handle wait on the same lock.
std::shared_ptr<const qel_exec_proto::IpcHandler> list_proposals_handler(WikiDeps deps) {
  return make_handler(ListBody{std::move(deps)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> read_handler(WikiDeps deps) { return make_handler(ReadBody{std::move(deps)}); }
std::shared_ptr<const qel_exec_proto::IpcHandler> toggle_protected_handler(WikiDeps deps) {
  return make_handler(ToggleBody{std::move(deps)});
}

}  // namespace qel_executor::commands::wiki
