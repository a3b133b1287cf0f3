// How the launcher reads the settings of the environment profile: leniently,
// a value of the wrong kind counting as not given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_exec_launcher::local_mcp_launcher::profile_text {

using Json = nlohmann::json;

// A JSON string whose text, trimmed of white space, is not empty; trimmed.
std::optional<std::string_view> usable_text(const Json& value);

// The object's member as usable text; none for a non-object.
std::optional<std::string_view> usable_member(const Json& object, std::string_view key);

// The object's member when it is a JSON string of at least one character.
const std::string* nonempty_string_member(const Json& object, std::string_view key);

// A JSON number written without sign, decimal point or exponent.
std::optional<std::uint64_t> non_negative_integer(const Json& value);
std::optional<std::uint64_t> non_negative_member(const Json& object, std::string_view key);

// Equal length and equal bytes once A–Z are mapped to a–z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The first object of the `infobases` array whose `id` is a string equal to
// `id` ignoring ASCII case; the stored id is compared whole, untrimmed.
const Json* infobase_by_exact_id(const Json& settings, std::string_view id);

}  // namespace qel_exec_launcher::local_mcp_launcher::profile_text
