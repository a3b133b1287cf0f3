// An infobase of the profile as the histories take it: its name and the
// key-safe label used in meta keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history {

struct InfobaseEntry {
  std::string name;
  std::string label;
  friend bool operator==(const InfobaseEntry&, const InfobaseEntry&) = default;
};

// Trimmed, with '.', '/', ' ' and '\' as '_'; none when nothing is left.
std::optional<std::string> infobase_label(std::string_view name);

}  // namespace qel_exec_history
