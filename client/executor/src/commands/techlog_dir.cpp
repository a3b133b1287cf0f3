/*
 * Handles the command that stores a log directory in the profile. run times and logs the request,
 * while change does the work: decode the payload, normalize the text, read the profile's extra
 * data, check the path against it, then write. Each step returns early with a Refusal, so the
 * write is reached only by a path that passed both text checks. The database handle is shared with
 * the command context, and its lock is held only for the read.
 */
#include "commands/techlog_dir.hpp"

#include <variant>

#include "commands/account_change.hpp"
#include "qel_exec_core/profile_mcp/techlog_dir.hpp"
#include "qel_executor/commands/payload_records.hpp"
#include "qel_executor/commands/techlog_dir.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_dir {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
namespace write = qel_exec_core::profile_mcp::techlog_dir;
using account_change::Checked;
using account_change::Refusal;

const Refusal kNoProfile{"no_profile", "профиль среды не настроен — записывать некуда"};
const Refusal kWriteFailed{"write_failed", "профиль не записался — подробности в журнале программы"};

Refusal refused(const DirRejection& rejection) { return {rejection.code, rejection.message}; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  // request is taken by reference, which holds because run awaits this coroutine while its own
  // frame keeps the envelope alive.
  asio::awaitable<Checked<void>> change(const Envelope& request) const {
    const auto parsed = payload_records::decode<payload_records::PathRequest>(request.payload);
    if (!parsed) co_return std::unexpected(Refusal{"invalid_request", std::string(payload_records::kPathRefusal)});
    const auto normalized = normalize_dir_text(parsed->path);
    if (!normalized) co_return std::unexpected(refused(normalized.error()));
    auto locking = db->lock();
    // Copied out of the row so that the value outlives the block below, where both the lock and
    // the row end. An empty optional after it means the read worked but found no profile.
    std::optional<Value> extra;
    {
      auto lock = co_await std::move(locking);
      const auto row = db::profile::load_profile(lock.connection());
      if (!row) {
        log::warn(kIpcTarget, "profile.set_techlog_dir: профиль не прочитался", {{"error", db::to_string(row.error())}});
        co_return std::unexpected(kWriteFailed);
      }
      if (*row) extra = (*row)->extra;
    }
    if (!extra) co_return std::unexpected(kNoProfile);
    const auto absolute = check_absolute_for_server(*normalized, *extra);
    if (!absolute) co_return std::unexpected(refused(absolute.error()));
    auto writing = write::write_techlog_dir(*db, *stamp.clock, *absolute);
    const auto written = co_await std::move(writing);
    if (written) co_return Checked<void>{};
    // The lock was released after the read, so the profile can be gone by now; the caller then
    // gets the same refusal as when none was found at first.
    if (std::holds_alternative<write::NoProfile>(written.error())) co_return std::unexpected(kNoProfile);
    // NoProfile has returned already, so an error that is not ClientDbError is read as Conflict;
    // std::get throws if the variant holds anything else.
    const auto* failure = std::get_if<db::ClientDbError>(&written.error());
    log::warn(kIpcTarget, "profile.set_techlog_dir: запись не удалась",
              {{"error", failure ? db::to_string(*failure) : std::get<write::Conflict>(written.error()).message}});
    co_return std::unexpected(kWriteFailed);
  }

  // The envelope comes by value, so the coroutine frame owns it across suspensions. A refusal is
  // also sent as a normal result, with its code in the payload.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    const auto outcome = co_await change(request);
    const log::Field trace{"trace_id", request.trace_id.to_string()};
    const log::Field duration{"duration_ms", whole_ms(stamp.clock->steady_now() - started)};
    if (outcome) {
      log::info(kIpcTarget, "profile.set_techlog_dir: каталог записан", {trace, duration});
      co_return stamp.result(request, account_change::result_payload(std::nullopt));
    }
    log::warn(kIpcTarget, "profile.set_techlog_dir: отказ", {trace, duration, {"code", outcome.error().code}});
    co_return stamp.result(request, account_change::result_payload(outcome.error()));
  }
};

#pragma GCC diagnostic pop

}  // namespace

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {{"qel/profile.set_techlog_dir", make_handler(Body{context.db, stamp})}};
}

}  // namespace qel_executor::commands::techlog_dir
