// The profile as three tools with MCP-style answers: profile.get,
// profile.set and profile.commit. Each operation holds the database lock
// from the read of the row until its answer is ready.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/profile_mcp/error.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_core::profile_mcp {

template <class T>
using ProfileResult = std::expected<T, ProfileMcpError>;

// A call as it arrives from a tool caller: the model gate for profile.set,
// the input-schema check, the tool, and the logged outcome. Never creates
// the profile.
boost::asio::awaitable<std::expected<nlohmann::json, mcp_host::McpError>> call_tool(db::SharedDbHandle& db,
                                                                                    const qel_platform::Clock& clock,
                                                                                    std::string name,
                                                                                    nlohmann::json arguments);

// The snapshot JSON of the stored row.
boost::asio::awaitable<ProfileResult<nlohmann::json>> get_profile(db::SharedDbHandle& db);

// Applies a patch to the draft; `allow_init` lets an absent profile be
// created (the window's first-run wizard).
boost::asio::awaitable<ProfileResult<nlohmann::json>> set_profile(db::SharedDbHandle& db,
                                                                  const qel_platform::Clock& clock,
                                                                  nlohmann::json arguments, bool allow_init);

// Turns the draft into the committed profile once its identity fields are
// filled; a committed profile is answered unchanged.
boost::asio::awaitable<ProfileResult<nlohmann::json>> commit_profile(db::SharedDbHandle& db,
                                                                     const qel_platform::Clock& clock);

// Sets one member of `extra`, or removes it without a value, whatever the
// commit state; for the window's own commands only.
boost::asio::awaitable<ProfileResult<ProfileRow>> update_extra_key(db::SharedDbHandle& db,
                                                                   const qel_platform::Clock& clock, std::string key,
                                                                   std::optional<nlohmann::json> value);

// Logs the outcome with its duration since `started` and gives the answer.
std::expected<nlohmann::json, mcp_host::McpError> finish_call(std::string_view tool, const qel_platform::Clock& clock,
                                                              std::chrono::steady_clock::time_point started,
                                                              ProfileResult<nlohmann::json> outcome);

}  // namespace qel_exec_core::profile_mcp
