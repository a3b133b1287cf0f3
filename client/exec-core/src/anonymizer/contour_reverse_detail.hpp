// The one pass of reverse unmasking: the pseudonyms of a text found by one
// scan, each distinct one looked up once per envelope, the text rebuilt
// once. Nothing is rewritten before every lookup has succeeded.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/error.hpp"

struct sqlite3;

namespace qel_exec_core::anonymizer::contour_reverse::detail {

// The real values of the pseudonyms met so far; a pseudonym the store does
// not hold is remembered as such.
class Lookups {
 public:
  explicit Lookups(sqlite3* connection) : connection_(connection) {}

  // Null when the store holds no such pseudonym.
  std::expected<const std::string*, AnonymizerError> real_value(std::string_view pseudonym);

 private:
  sqlite3* connection_;
  std::map<std::string, std::optional<std::string>, std::less<>> known_;
};

// Every string of the value (keys never) with its known pseudonyms replaced;
// the distinct ones replaced, in byte order. On failure the value is unchanged.
std::expected<std::vector<std::string>, AnonymizerError> unmask_strings(nlohmann::json& value, Lookups& lookups);

}  // namespace qel_exec_core::anonymizer::contour_reverse::detail
