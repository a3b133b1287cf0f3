// What the server of a probe says back is answered, stored and logged, so
// the secrets it was handed are taken out of it first: servers quote the
// password they were given in their failure texts, often JSON-escaped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_launcher::autodetect::mcp {

using TextMask = std::function<std::string(std::string_view)>;

// Every text of `secrets` (at any depth) in each form a secret is hidden in
// (as written, escaped, in any letter case, encoded, spread over lines, cut;
// one under six characters only where it stands whole), also "login:secret"
// encoded for each of `logins`, the secrets the program already hides in
// server output and the free-text secrets become "[скрыто: секрет]"; the rest
// of the text stays.
TextMask secret_mask(const std::optional<nlohmann::json>& secrets, const std::vector<std::string>& logins = {});

// The logins a server's settings hand it: the texts of every member named
// "user" or ending in "_user", at any depth, without repeats.
std::vector<std::string> handed_logins(const nlohmann::json& config);

}  // namespace qel_exec_launcher::autodetect::mcp
