// What the server of a probe says back is answered, stored and logged, so
// the secrets it was handed are taken out of it first: servers quote the
// password they were given in their failure texts, often JSON-escaped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_exec_launcher::autodetect::mcp {

using TextMask = std::function<std::string(std::string_view)>;

// Every text of `secrets` (at any depth) in each written form the log mask
// knows (as written, JSON-escaped, \u- and XML-escaped, in any letter case),
// the secrets the program already hides in server output and the free-text
// secrets become "[скрыто: секрет]"; the rest of the text stays.
TextMask secret_mask(const std::optional<nlohmann::json>& secrets);

}  // namespace qel_exec_launcher::autodetect::mcp
