#include "local_mcp_launcher/profile_text.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"

namespace qel_exec_launcher::local_mcp_launcher::profile_text {

std::optional<std::string_view> usable_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string_view> usable_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return usable_text(*it);
}

const std::string* nonempty_string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return non_negative_integer(*it);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

const Json* infobase_by_exact_id(const Json& settings, std::string_view id) {
  if (!settings.is_object()) return nullptr;
  const auto list = settings.find("infobases");
  if (list == settings.end() || !list->is_array()) return nullptr;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto stored = entry.find("id");
    if (stored != entry.end() && stored->is_string() &&
        equal_ignoring_ascii_case(stored->get_ref<const std::string&>(), id)) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace qel_exec_launcher::local_mcp_launcher::profile_text
