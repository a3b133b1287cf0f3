// Length of the valid UTF-8 prefix of a text, fast on ASCII.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel_techlog_server::format {

std::size_t valid_utf8_prefix(std::string_view text);

inline bool valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

}  // namespace qel_techlog_server::format
