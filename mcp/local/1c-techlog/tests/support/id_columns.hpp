// The session and connection ids the index writer stores beside the
// properties of a row, for fixtures that write rows themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "indexer/duckdb/appender.hpp"
#include "qel_base/json.hpp"

namespace qel_techlog_server::testing {

// The text of the member `name` of a JSON object text; none when absent.
inline std::optional<std::string> props_member(std::string_view props, std::string_view name) {
  auto parsed = qel_base::json::parse(props);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto found = parsed->find(std::string(name));
  if (found == parsed->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The session_id and connect_id columns of a row with these properties.
inline bool append_ids(indexer::duckdb::Appender& appender, std::string_view props) {
  for (const auto* name : {"SessionID", "t:connectID"}) {
    const auto id = props_member(props, name);
    if (!appender.append_optional(id ? std::optional<std::string_view>(*id) : std::nullopt)) return false;
  }
  return true;
}

}  // namespace qel_techlog_server::testing
