// The infobase entries of the profile's `extra.infobases` and the settings
// objects built from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_exec_core::profile_mcp {

// The first entry whose trimmed `id` equals `id` ignoring ASCII case; `id`
// itself is not trimmed. Points into `extra`; null when none matches.
const nlohmann::json* find_infobase(const nlohmann::json& extra, std::string_view id);

// The same match, giving the stored spelling of the id, trimmed.
std::optional<std::string> infobase_id_of(const nlohmann::json& extra, std::string_view id);

struct InfobaseAdmin {
  std::string user;
  std::string password_alias;  // alias of the password in the secret store
  friend bool operator==(const InfobaseAdmin&, const InfobaseAdmin&) = default;
};

// Both `infobase_admin_user` and `infobase_password_alias`, trimmed, when
// both are texts that are not blank.
std::optional<InfobaseAdmin> infobase_admin(const nlohmann::json& entry);

// Puts the entry's administrator pair into the target object; anything else
// leaves the target as it is.
void copy_infobase_admin(nlohmann::json& target, const nlohmann::json& entry);

// Sets the member of the target object to the text when there is one.
void put_text(nlohmann::json& target, std::string_view name, const std::optional<std::string>& value);

}  // namespace qel_exec_core::profile_mcp
