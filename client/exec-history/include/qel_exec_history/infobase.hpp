// An infobase of the profile as the histories take it: its name and the
// key-safe label used in meta keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_exec_history {

struct InfobaseEntry {
  std::string name;
  std::string label;
  friend bool operator==(const InfobaseEntry&, const InfobaseEntry&) = default;
};

// Trimmed, with '.', '/', ' ' and '\' as '_'; none when nothing is left.
std::optional<std::string> infobase_label(std::string_view name);

// The element of the profile's `infobases` whose trimmed string `id` equals
// the trimmed id; none for a blank id, which names no infobase.
const nlohmann::json* infobase_entry(const nlohmann::json& profile, std::string_view id);

// The trimmed `db_server` of that infobase; empty when it has none.
std::string infobase_db_server(const nlohmann::json& profile, std::string_view id);

// Its trimmed name and label; none when the infobase is unknown or its name
// gives no label.
std::optional<InfobaseEntry> infobase_label_of(const nlohmann::json& profile, std::string_view id);

}  // namespace qel_exec_history
