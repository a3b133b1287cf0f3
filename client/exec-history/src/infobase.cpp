/*
 * Looks up infobase entries in a JSON profile by id and derives labels from their names. Malformed
 * or missing parts of the profile count as not found.
 */
#include "qel_exec_history/infobase.hpp"

#include "qel_base/unicode.hpp"

namespace qel_exec_history {

// Trims before replacing, so " a/b c " gives "a_b_c". Different names can share a label: "a.b" and
// "a b" both become "a_b".
std::optional<std::string> infobase_label(std::string_view name) {
  std::string label(qel_base::unicode::trim(name));
  for (char& c : label) {
    if (c == '.' || c == '/' || c == ' ' || c == '\\') c = '_';
  }
  if (label.empty()) return std::nullopt;
  return label;
}

namespace {

std::string trimmed_text(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(qel_base::unicode::trim(it->get_ref<const std::string&>()));
}

}  // namespace

// The result points into the profile and is valid only while the profile lives unchanged. Both ids
// are trimmed, an empty id finds nothing, and the first of duplicate ids wins.
const nlohmann::json* infobase_entry(const nlohmann::json& profile, std::string_view id) {
  const auto wanted = qel_base::unicode::trim(id);
  if (wanted.empty() || !profile.is_object()) return nullptr;
  const auto list = profile.find("infobases");
  if (list == profile.end() || !list->is_array()) return nullptr;
  for (const auto& entry : *list) {
    if (entry.is_object() && trimmed_text(entry, "id") == wanted) return &entry;
  }
  return nullptr;
}

std::string infobase_db_server(const nlohmann::json& profile, std::string_view id) {
  const auto* entry = infobase_entry(profile, id);
  return entry != nullptr ? trimmed_text(*entry, "db_server") : std::string();
}

std::optional<InfobaseEntry> infobase_label_of(const nlohmann::json& profile, std::string_view id) {
  const auto* entry = infobase_entry(profile, id);
  if (entry == nullptr) return std::nullopt;
  auto name = trimmed_text(*entry, "name");
  auto label = infobase_label(name);
  if (!label) return std::nullopt;
  return InfobaseEntry{std::move(name), std::move(*label)};
}

}  // namespace qel_exec_history
