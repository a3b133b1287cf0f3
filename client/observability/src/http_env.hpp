// Settings of the HTTP senders read from the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include "qel_base/unicode.hpp"

namespace qel_observability {

// The variable's value when it is set and valid UTF-8.
inline std::optional<std::string_view> read_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !qel_base::unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

}  // namespace qel_observability
