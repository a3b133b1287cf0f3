// qel/wiki.sync.get|set (the sharing switch) and qel/kb.has_pending_update|
// acknowledge_update (the update notice), and the table of every
// knowledge-base command.
#include <chrono>

#include "commands/wiki.hpp"
#include "commands/wiki_internal.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_core/db/kb_version.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::wiki {

struct SetRequest {
  bool enabled = false;
};

constexpr auto qel_record(qel_base::records::Tag<SetRequest>) {
  using namespace qel_base::records;
  // Extra fields make the decoding fail, so a request with a misspelt or additional key changes
  // nothing.
  return struct_record<SetRequest>("SetRequest", required("enabled", &SetRequest::enabled)).refuse_unknown();
}

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
constexpr std::string_view kSyncTarget = "qel::wiki_sync";

// Accepts both {} and [] as "no arguments". A null payload is neither an object nor an array, so
// it is not accepted.
bool is_empty_record(const Value& payload) { return (payload.is_object() || payload.is_array()) && payload.empty(); }

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct SyncBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // Taken before the lock is requested, so the logged duration includes the wait for the
    // database.
    const auto start = deps.stamp.clock->steady_now();
    // Carries the choice between the two commands past the lock: empty means read only, a value
    // means store it first.
    std::optional<bool> to_store;
    if (request.type == "qel/wiki.sync.set") {
      auto decoded = qel_base::records::from_value<SetRequest>(request.payload);
      if (!decoded) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "invalid wiki sync setting"));
      to_store = decoded->enabled;
    } else if (request.type != "qel/wiki.sync.get" || !is_empty_record(request.payload)) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "invalid wiki sync setting"));
    }
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    // Starts as an error, not as a plain false, so it could never pass for a real setting; both
    // branches below overwrite it.
    db::DbResult<bool> enabled = std::unexpected(db::no_rows_error());
    // For a get, the default DbResult<void> counts as success and control falls to the read. For a
    // set, a failed write skips the read and keeps the write's error. After a successful write the
    // setting is read back, so the reply reports what the store holds and does not echo the
    // request.
    if (auto stored = to_store ? db::wiki_sync::set_enabled(guard.connection(), *to_store) : db::DbResult<void>{}; !stored) {
      enabled = std::unexpected(std::move(stored.error()));
    } else {
      enabled = db::wiki_sync::is_enabled(guard.connection());
    }
    if (!enabled) {
      log::warn(kSyncTarget, "wiki sync setting failed",
                {{"trace_id", request.trace_id.to_string()}, {"reason", db::to_string(enabled.error())}});
      // The caller gets a fixed text; the database's reason goes to the log only.
      co_return IpcOutcome::failure(IpcError::handler_failed(request.type, "wiki sync setting unavailable"));
    }
    log::info(kSyncTarget, "wiki sync setting",
              {{"trace_id", request.trace_id.to_string()}, {"enabled", *enabled},
               {"duration_ms", whole_ms(deps.stamp.clock->steady_now() - start)}});
    co_return deps.stamp.result(request, Value{{"enabled", *enabled}});
  }
};

struct PendingBody {
  WikiDeps deps;

  // The payload is not looked at, so whatever the caller sends there is ignored.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    auto pending = db::kb_version::has_pending_update(guard.connection());
    if (!pending) {
      log::warn(kIpcTarget, "kb.has_pending_update db failure", {{"error", db::to_string(pending.error())}});
      // The command name is written out here and in the reply type below instead of being taken
      // from the request, so renaming the command in entries() means changing these too.
      co_return IpcOutcome::failure(IpcError::handler_failed("qel/kb.has_pending_update", db::to_string(pending.error())));
    }
    log::info(kIpcTarget, "kb.has_pending_update", {{"trace_id", request.trace_id.to_string()}, {"pending", *pending}});
    co_return deps.stamp.reply(request, "qel/kb.has_pending_update.result", Value{{"pending", *pending}});
  }
};

struct AcknowledgeBody {
  WikiDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    // The clock is passed on to the store call. The reply is sent only after that call succeeds,
    // so "acknowledged" is never reported for a failed write.
    if (auto done = db::kb_version::acknowledge(guard.connection(), *deps.stamp.clock); !done) {
      log::warn(kIpcTarget, "kb.acknowledge_update db failure", {{"error", db::to_string(done.error())}});
      co_return IpcOutcome::failure(IpcError::handler_failed("qel/kb.acknowledge_update", db::to_string(done.error())));
    }
    log::info(kIpcTarget, "kb.acknowledge_update", {{"trace_id", request.trace_id.to_string()}});
    co_return deps.stamp.reply(request, "qel/kb.acknowledge_update.result", Value{{"acknowledged", true}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> sync_setting_handler(WikiDeps deps) {
  return make_handler(SyncBody{std::move(deps)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> has_pending_update_handler(WikiDeps deps) {
  return make_handler(PendingBody{std::move(deps)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> acknowledge_update_handler(WikiDeps deps) {
  return make_handler(AcknowledgeBody{std::move(deps)});
}

// Builds the routing table from command name to handler. A new command has to be added here to be
// part of the table.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  // Const, so each factory call below receives its own copy and none can move the shared one away.
  const WikiDeps deps{context.db, stamp};
  // One handler is registered under both sync names, since SyncBody picks read or write from
  // request.type. Those names must stay equal to the ones it compares with, or it will refuse the
  // request.
  const auto sync = sync_setting_handler(deps);
  return {
      {"qel/wiki.list_proposals", list_proposals_handler(deps)},
      {"qel/wiki.read", read_handler(deps)},
      {"qel/wiki.toggle_protected", toggle_protected_handler(deps)},
      {"qel/wiki.apply_proposal", apply_handler(deps)},
      {"qel/wiki.reject_proposal", reject_handler(deps)},
      {"qel/wiki.undo_change", undo_handler(deps)},
      {"qel/wiki.sync.get", sync},
      {"qel/wiki.sync.set", sync},
      {"qel/kb.has_pending_update", has_pending_update_handler(deps)},
      {"qel/kb.acknowledge_update", acknowledge_update_handler(deps)},
  };
}

}  // namespace qel_executor::commands::wiki
