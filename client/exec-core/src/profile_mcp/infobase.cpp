#include "qel_exec_core/profile_mcp/infobase.hpp"

#include "qel_base/unicode.hpp"
#include "profile_mcp/ascii_case.hpp"

namespace qel_exec_core::profile_mcp {

namespace {

// The trimmed `id` of the first matching entry, with the entry itself.
const nlohmann::json* matching_entry(const nlohmann::json& extra, std::string_view id, std::string_view& stored_id) {
  if (!extra.is_object()) return nullptr;
  const auto infobases = extra.find("infobases");
  if (infobases == extra.end() || !infobases->is_array()) return nullptr;
  for (const auto& entry : *infobases) {
    if (!entry.is_object()) continue;
    const auto entry_id = entry.find("id");
    if (entry_id == entry.end() || !entry_id->is_string()) continue;
    const std::string_view trimmed = qel_base::unicode::trim(entry_id->get_ref<const std::string&>());
    if (equals_ignoring_ascii_case(trimmed, id)) {
      stored_id = trimmed;
      return &entry;
    }
  }
  return nullptr;
}

std::optional<std::string> non_blank_text(const nlohmann::json& entry, const char* name) {
  const auto member = entry.find(name);
  if (member == entry.end() || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = qel_base::unicode::trim(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

const nlohmann::json* find_infobase(const nlohmann::json& extra, std::string_view id) {
  std::string_view stored_id;
  return matching_entry(extra, id, stored_id);
}

std::optional<std::string> infobase_id_of(const nlohmann::json& extra, std::string_view id) {
  std::string_view stored_id;
  if (matching_entry(extra, id, stored_id) == nullptr) return std::nullopt;
  return std::string(stored_id);
}

std::optional<InfobaseAdmin> infobase_admin(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto user = non_blank_text(entry, "infobase_admin_user");
  auto alias = non_blank_text(entry, "infobase_password_alias");
  if (!user || !alias) return std::nullopt;
  return InfobaseAdmin{.user = std::move(*user), .password_alias = std::move(*alias)};
}

void copy_infobase_admin(nlohmann::json& target, const nlohmann::json& entry) {
  if (!target.is_object()) return;
  const auto admin = infobase_admin(entry);
  if (!admin) return;
  target["infobase_admin_user"] = admin->user;
  target["infobase_password_alias"] = admin->password_alias;
}

void put_text(nlohmann::json& target, std::string_view name, const std::optional<std::string>& value) {
  if (value && target.is_object()) target[std::string(name)] = *value;
}

}  // namespace qel_exec_core::profile_mcp
