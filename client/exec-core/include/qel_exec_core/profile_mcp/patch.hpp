// The arguments of profile.set: read into a patch, then applied to the row.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/profile_mcp/error.hpp"

namespace qel_exec_core::profile_mcp {

struct ProfilePatch {
  std::optional<std::string> tenant_id;  // a text that is given is never empty
  std::optional<std::string> ws_endpoint;
  std::optional<std::string> api_key_alias;
  std::optional<nlohmann::json> extra;  // an object
  friend bool operator==(const ProfilePatch&, const ProfilePatch&) = default;
};

// Members in ascending key order; the first that fails decides the refusal.
std::expected<ProfilePatch, InvalidArguments> parse_patch(const nlohmann::json& arguments);

// The values to write: given texts replace the row's, members of the patch's
// `extra` replace the row's members whole, and `commit_state` is never taken
// from a patch. Without a row every text must be given.
std::expected<db::profile::ProfileFields, InvalidArguments> apply_patch(
    const std::optional<db::profile::ProfileRow>& existing, const ProfilePatch& patch);

// The row's fields with `extra.commit_state` set to the state.
db::profile::ProfileFields with_commit_state(const db::profile::ProfileRow& row, std::string_view state);

}  // namespace qel_exec_core::profile_mcp
