// The environment part of session_start, read from the profile's `extra`.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "qel_base/json.hpp"

namespace qel_executor::commands::session {

struct InfobaseAxis {
  std::string id;     // the entry's own id
  std::string label;  // "name (purpose)"
};

struct Environment {
  std::optional<InfobaseAxis> infobase;
  std::optional<std::string> dbms;  // "postgres" or "mssql"
  bool metadata_dump_missing = false;
};

// The refusal of an explicit infobase id that the profile does not hold,
// or the environment; a default id that is missing is only logged.
std::expected<Environment, std::string> environment_of(const qel_base::json::Value& extra,
                                                       const std::optional<std::string>& infobase_id);

// `needle` and `id` equal once ASCII letters are folded to lower case.
bool same_infobase_id(std::string_view id, std::string_view needle);

}  // namespace qel_executor::commands::session
