// Typed reads of the profile's top-level keys: a key of another JSON type
// counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_exec_core/helpers.hpp"

namespace qel_executor::collector::profile {

inline constexpr std::string_view kLogTarget = "qel::collector";

// The member's text when it is a non-empty JSON string.
inline std::optional<std::string> non_empty_text(const nlohmann::json& object, std::string_view key) {
  auto text = qel_exec_core::json_text_field(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace qel_executor::collector::profile
