// The technological-log directory of the 1C server, kept in the profile's
// `extra.techlog_dir`; the launcher and the collector read it from there.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_core::profile_mcp::techlog_dir {

// The profile as the caller last saw it; the write goes ahead only while
// the row still holds exactly this.
struct ProfileGuard {
  std::string tenant_id;
  nlohmann::json extra;
};

struct NoProfile {};
struct Conflict {
  std::string message;
};
using ProfileWriteError = std::variant<NoProfile, Conflict, db::ClientDbError>;

// Under one hold of the lock: reads the row, checks the guard, sets the key.
boost::asio::awaitable<std::expected<db::profile::ProfileRow, ProfileWriteError>> write_techlog_dir(
    db::SharedDbHandle& db, const qel_platform::Clock& clock, std::string directory,
    std::optional<ProfileGuard> guard = std::nullopt);

}  // namespace qel_exec_core::profile_mcp::techlog_dir
