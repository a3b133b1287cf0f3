// Hexadecimal text of byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_base::hex {

// Two lower-case digits per byte.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Digits of either case, an even number of them; nothing else.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace qel_base::hex
