/*
 * Turns JSON arguments into a typed patch and merges that patch with the stored profile into the
 * full set of fields to write. Parsing looks at the arguments alone, so it can refuse before a row
 * is read, while merging needs the row to fill in what the patch leaves out. The commit state
 * takes a separate route: the merge drops it from a patch, and with_commit_state is what puts it
 * in. Nothing here touches the database; the caller writes the result.
 */
#include "qel_exec_core/profile_mcp/patch.hpp"

#include <fmt/format.h>

namespace qel_exec_core::profile_mcp {

namespace {

// Only a zero-length string is refused. A string of spaces gets through, and
// missing_identity_field stops it later, at commit.
std::expected<std::string, InvalidArguments> parse_text_field(const std::string& key, const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(InvalidArguments{fmt::format("'{}' должно быть строкой", key)});
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::unexpected(InvalidArguments{fmt::format("'{}' не может быть пустой строкой", key)});
  return text;
}

// The pointer leads into `patch`, so writing through it fills the field. Null tells parse_patch
// that the key is unknown.
std::optional<std::string>* text_slot(ProfilePatch& patch, std::string_view key) {
  if (key == "tenant_id") return &patch.tenant_id;
  if (key == "ws_endpoint") return &patch.ws_endpoint;
  if (key == "api_key_alias") return &patch.api_key_alias;
  return nullptr;
}

// The patch wins over the stored row, and the error arises only when there is neither. On a first
// write the patch must therefore bring all three text fields; later it may bring none.
std::expected<std::string, InvalidArguments> pick_text(const std::optional<std::string>& given,
                                                       const std::optional<db::profile::ProfileRow>& existing,
                                                       std::string db::profile::ProfileRow::*column,
                                                       std::string_view name) {
  if (given) return *given;
  if (existing) return (*existing).*column;
  return std::unexpected(InvalidArguments{fmt::format("при первой инициализации требуется '{}'", name)});
}

}  // namespace

std::expected<ProfilePatch, InvalidArguments> parse_patch(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::unexpected(InvalidArguments{"аргументы должны быть JSON-объектом"});
  ProfilePatch patch;
  // Parsing stops at the first bad key, so the error names one problem even if there are several.
  // An empty object gives an empty patch, which is valid.
  for (const auto& [key, value] : arguments.items()) {
    if (key == "extra") {
      if (!value.is_object())
        return std::unexpected(InvalidArguments{fmt::format("'{}' должно быть JSON-объектом", key)});
      patch.extra = value;
    } else if (auto* slot = text_slot(patch, key)) {
      auto text = parse_text_field(key, value);
      if (!text) return std::unexpected(std::move(text.error()));
      *slot = std::move(*text);
    } else {
      return std::unexpected(InvalidArguments{fmt::format("неизвестный ключ '{}'", key)});
    }
  }
  return patch;
}

std::expected<db::profile::ProfileFields, InvalidArguments> apply_patch(
    const std::optional<db::profile::ProfileRow>& existing, const ProfilePatch& patch) {
  using db::profile::ProfileRow;
  auto tenant_id = pick_text(patch.tenant_id, existing, &ProfileRow::tenant_id, "tenant_id");
  if (!tenant_id) return std::unexpected(std::move(tenant_id.error()));
  auto ws_endpoint = pick_text(patch.ws_endpoint, existing, &ProfileRow::ws_endpoint, "ws_endpoint");
  if (!ws_endpoint) return std::unexpected(std::move(ws_endpoint.error()));
  auto api_key_alias = pick_text(patch.api_key_alias, existing, &ProfileRow::api_key_alias, "api_key_alias");
  if (!api_key_alias) return std::unexpected(std::move(api_key_alias.error()));

  // A stored `extra` that is not an object is dropped and the merge starts from an empty one.
  nlohmann::json extra = existing && existing->extra.is_object() ? existing->extra : nlohmann::json::object();
  if (patch.extra) {
    // The merge is one level deep: stored {"a":1,"b":{"x":1}} with patch {"b":{"y":2}} becomes
    // {"a":1,"b":{"y":2}}. A null in the patch is stored as null and does not remove the key.
    for (const auto& [key, value] : patch.extra->items()) {
      // The commit state changes only through profile.commit.
      if (key != "commit_state") extra[key] = value;
    }
  }
  return db::profile::ProfileFields{
      .tenant_id = std::move(*tenant_id),
      .ws_endpoint = std::move(*ws_endpoint),
      .api_key_alias = std::move(*api_key_alias),
      .extra = std::move(extra),
  };
}

db::profile::ProfileFields with_commit_state(const db::profile::ProfileRow& row, std::string_view state) {
  db::profile::ProfileFields fields = row.fields();
  if (!fields.extra.is_object()) fields.extra = nlohmann::json::object();
  fields.extra["commit_state"] = state;
  return fields;
}

}  // namespace qel_exec_core::profile_mcp
