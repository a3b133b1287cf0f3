// Enumerations stored as their texts, the texts listed in declared order.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qel_exec_core::db {

// The value whose text equals `text` exactly (case-sensitive).
template <class Enum, std::size_t N>
std::optional<Enum> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

template <class Enum, std::size_t N>
std::string_view enum_text(const std::array<std::string_view, N>& texts, Enum value) {
  return texts[static_cast<std::size_t>(value)];
}

}  // namespace qel_exec_core::db
