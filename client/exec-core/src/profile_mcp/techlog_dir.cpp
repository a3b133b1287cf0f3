/*
 * Stores the techlog directory in the `extra` of an existing profile and returns the row as
 * written. Loading, the guard check and the write all happen under one database lock, so the row
 * that was compared is the row that gets updated. The commit state is not checked, so a committed
 * profile accepts the change too.
 */
#include "qel_exec_core/profile_mcp/techlog_dir.hpp"

#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::profile_mcp::techlog_dir {

boost::asio::awaitable<std::expected<db::profile::ProfileRow, ProfileWriteError>> write_techlog_dir(
    db::SharedDbHandle& db, const qel_platform::Clock& clock, std::string directory, std::optional<ProfileGuard> guard) {
  auto locking = db.lock();
  auto lock = co_await std::move(locking);
  auto row = db::profile::load_profile(lock.connection());
  if (!row) co_return std::unexpected(ProfileWriteError(std::move(row.error())));
  if (!*row) co_return std::unexpected(ProfileWriteError(NoProfile{}));
  // The whole `extra` is compared, so a change to an unrelated key since the guard was taken also
  // ends in Conflict. Without a guard the write goes ahead on whatever row is stored.
  if (guard && ((*row)->tenant_id != guard->tenant_id || (*row)->extra != guard->extra)) {
    co_return std::unexpected(ProfileWriteError(Conflict{"Профиль изменился — повторите «Настроить»."}));
  }
  auto written = db::profile::set_extra_key(lock.connection(), clock, **row, "techlog_dir", nlohmann::json(std::move(directory)));
  if (!written) co_return std::unexpected(ProfileWriteError(std::move(written.error())));
  qel_observability::info("qel_exec_core::profile_mcp::techlog_dir", "profile techlog directory written",
                          {{"tenant_id", written->tenant_id}, {"commit_state", std::string(commit_state_of(*written))}});
  co_return *std::move(written);
}

}  // namespace qel_exec_core::profile_mcp::techlog_dir
