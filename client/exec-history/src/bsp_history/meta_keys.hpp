// The meta keys the key-operation history keeps per infobase label.
#pragma once

#include <string>
#include <string_view>

namespace qel_exec_history::bsp_history::keys {

inline std::string pending(std::string_view label) { return "bsp.history." + std::string(label) + ".pending"; }
inline std::string last_export(std::string_view label) { return "bsp.history." + std::string(label) + ".last_export"; }
inline std::string gaps(std::string_view label) { return "bsp.history." + std::string(label) + ".gaps"; }
inline std::string targets(std::string_view label) { return "bsp.targets." + std::string(label); }

}  // namespace qel_exec_history::bsp_history::keys
