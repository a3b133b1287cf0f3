// The profile as every reader sees it: the row (or none) with its commit
// state, and the JSON form in which the profile tools and the window answer.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_exec_core::profile_mcp {

using db::profile::ProfileRow;

inline constexpr std::string_view kDraft = "draft";
inline constexpr std::string_view kCommitted = "committed";
inline constexpr std::string_view kAbsent = "absent";

struct ProfileSnapshot {
  std::optional<ProfileRow> profile;
  std::string_view commit_state = kAbsent;  // one of the three texts above
  friend bool operator==(const ProfileSnapshot&, const ProfileSnapshot&) = default;
};

// Takes the database lock for the read only.
boost::asio::awaitable<db::DbResult<ProfileSnapshot>> read_snapshot(db::SharedDbHandle& db);

// "committed" exactly when `extra.commit_state` is the JSON string
// "committed"; "draft" in every other case.
std::string_view commit_state_of(const ProfileRow& row);

// {"commit_state": …, "profile": the row or null}; times as RFC 3339 in UTC.
nlohmann::json snapshot_json(const std::optional<ProfileRow>& row);

}  // namespace qel_exec_core::profile_mcp
