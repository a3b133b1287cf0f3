// URI references and JSON-pointer fragments as schema identifiers use them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_exec_core::json_schema {

// `reference` resolved against the absolute URI `base`.
std::expected<std::string, std::string> resolve_uri(std::string_view base, std::string_view reference);

// The URI before "#", and the fragment after it with its percent-escapes
// decoded (empty when there is none).
std::pair<std::string, std::string> split_fragment(std::string_view uri);

// One reference token of a JSON pointer, with "~" and "/" escaped.
std::string escape_pointer_token(std::string_view token);

// The unescaped tokens of a JSON pointer such as "/a/b~1c".
std::vector<std::string> pointer_tokens(std::string_view pointer);

}  // namespace qel_exec_core::json_schema
