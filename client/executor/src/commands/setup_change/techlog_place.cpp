/*
 * Points the profile's `techlog_dir` at the directory an apply is going to use and can take that
 * step back. place_techlog_dir writes only when the resolved directory differs from the one in the
 * target's `extra`, and the PlacementRecord it returns is all that undo_placement needs later. The
 * restore reads the profile again under the database lock rather than relying on the earlier copy,
 * so a newer value from elsewhere stays in place.
 */
#include "commands/setup_change/techlog_place.hpp"

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/profile_mcp/techlog_dir.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_executor/setup/techlog.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::setup_change::techlog_place {
namespace {

namespace log = qel_observability;
namespace profile_mcp = qel_exec_core::profile_mcp;

// The last std::get relies on ClientDbError being the one alternative left after the two checks; a
// further alternative needs its own branch, or this throws.
std::string write_error_text(const profile_mcp::techlog_dir::ProfileWriteError& error) {
  if (std::holds_alternative<profile_mcp::techlog_dir::NoProfile>(error)) return "no profile row";
  if (const auto* conflict = std::get_if<profile_mcp::techlog_dir::Conflict>(&error)) return conflict->message;
  return qel_exec_core::db::to_string(std::get<qel_exec_core::db::ClientDbError>(error));
}

// Under one hold of the lock: the previous value goes back only while the
// row still shows this apply's directory under the same tenant.
asio::awaitable<std::expected<void, std::string>> restore_techlog_dir(SetupChangeContext& ctx,
                                                                      const PlacementRecord& record) {
  // The guard lives until the coroutine ends, so the comparison and the write below see the same
  // row.
  auto guard = co_await ctx.db->lock();
  auto row = qel_exec_core::db::profile::load_profile(guard.connection());
  if (!row) co_return std::unexpected(qel_exec_core::db::to_string(row.error()));
  if (!*row) co_return std::unexpected(std::string("no profile row"));
  const Value& current = ::qel_executor::setup::member((*row)->extra, "techlog_dir");
  // A row that has moved on counts as success: there is nothing of ours left to put back, and
  // undo_placement then adds no sentence to the summary.
  if ((*row)->tenant_id != record.tenant_id || !current.is_string() ||
      current.get_ref<const std::string&>() != record.directory) {
    co_return std::expected<void, std::string>();
  }
  auto written = qel_exec_core::db::profile::set_extra_key(guard.connection(), *ctx.clock, **row, "techlog_dir",
                                                           record.previous);
  if (!written) co_return std::unexpected(qel_exec_core::db::to_string(written.error()));
  log::info("qel_exec_core::profile_mcp::techlog_dir", "profile techlog directory restored after file refusal",
            {{"tenant_id", record.tenant_id}});
  co_return std::expected<void, std::string>();
}

}  // namespace

asio::awaitable<Placement> place_techlog_dir(SetupChangeContext& ctx, const StepContext& step_ctx,
                                             const store::SetupTarget& target) {
  auto dir = ::qel_executor::setup::techlog::resolve_techlog_dir(step_ctx);
  if (!dir) co_return SetupRefusal{ChangeOutcome::Failed, dir.error(), std::nullopt};
  const auto current = qel_exec_launcher::local_mcp_launcher::launch_spec::techlog_dir_from_extra(target.extra);
  // Unchanged carries no record, so the caller has nothing to roll back if the apply is refused
  // later.
  if (current && current->dir == *dir) co_return Unchanged{};
  std::optional<Value> previous;
  // The raw JSON value is kept, whatever its type, so the restore can put back exactly what stood
  // there. The contains check must stay, as operator[] on a const object requires the key to
  // exist.
  if (target.extra.is_object() && target.extra.contains("techlog_dir")) previous = target.extra["techlog_dir"];
  // The tenant and `extra` that the decision was based on go along as the guard; a Conflict comes
  // back as an ordinary write error and ends in the refusal below.
  auto writing = profile_mcp::techlog_dir::write_techlog_dir(*ctx.db, *ctx.clock, *dir,
                                                             profile_mcp::techlog_dir::ProfileGuard{target.tenant_id, target.extra});
  auto written = co_await std::move(writing);
  if (!written) {
    log::warn(kSetupTarget, "setup techlog directory not saved",
              {{"trace_id", target.trace_id}, {"error", write_error_text(written.error())}});
    co_return SetupRefusal{ChangeOutcome::Failed,
                           "Каталог не записался в профиль — файл не меняли. Повторите «Настроить».", std::nullopt};
  }
  co_return PlacementRecord{target.tenant_id, *dir, std::move(previous)};
}

asio::awaitable<void> undo_placement(SetupChangeContext& ctx, const PlacementRecord& record,
                                     std::string_view trace_id, std::string& summary) {
  auto restoring = restore_techlog_dir(ctx, record);
  auto restored = co_await std::move(restoring);
  if (restored) co_return;
  // The failure does not change the outcome of the apply; it reaches the log with its cause and
  // the user as one more sentence.
  log::warn(kSetupTarget, "setup techlog directory rollback failed", {{"trace_id", trace_id}, {"error", restored.error()}});
  summary += " Прежний каталог в профиле не восстановился — проверьте путь.";
}

}  // namespace qel_executor::commands::setup_change::techlog_place
