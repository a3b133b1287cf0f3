/*
 * Turns a read of the profile snapshot into a ProfileReader. Without a snapshot the reader yields
 * nullopt, without a committed profile the result is null, and otherwise the reader returns its
 * own copy of the profile's extra part.
 */
#include "qel_executor/collector/service/profile_read.hpp"

#include "qel_exec_core/profile_mcp/snapshot.hpp"

namespace qel_executor::collector::service {

boost::asio::awaitable<ProfileReader> committed_profile(qel_exec_core::db::SharedDbHandle& db) {
  namespace profile_mcp = qel_exec_core::profile_mcp;
  const auto snapshot = co_await profile_mcp::read_snapshot(db);
  if (!snapshot) co_return [] { return std::optional<nlohmann::json>(); };
  if (!snapshot->profile || snapshot->commit_state != profile_mcp::kCommitted) co_return nullptr;
  co_return [extra = snapshot->profile->extra] { return std::optional<nlohmann::json>(extra); };
}

}  // namespace qel_executor::collector::service
