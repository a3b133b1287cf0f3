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
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/anonymizer/error.hpp"

struct sqlite3;

namespace qel_exec_core::anonymizer::contour_reverse::detail {

// The real values of the pseudonyms met so far; a pseudonym the store does
// not hold is remembered as such. Made with a set, it asks nothing: a
// pseudonym of the set counts as known (standing for itself) and is listed.
class Lookups {
 public:
  explicit Lookups(ValueSource source) : source_(source) {}
  Lookups(const std::unordered_set<std::string>& set, std::vector<std::string>& named)
      : source_(static_cast<sqlite3*>(nullptr)), set_(&set), named_(&named) {}

  // Null when the store holds no such pseudonym.
  std::expected<const std::string*, AnonymizerError> real_value(std::string_view pseudonym);

 private:
  std::expected<std::optional<std::string>, AnonymizerError> look_up(std::string_view pseudonym);

  ValueSource source_;
  const std::unordered_set<std::string>* set_ = nullptr;
  std::vector<std::string>* named_ = nullptr;
  std::map<std::string, std::optional<std::string>, std::less<>> known_;
};

// The distinct pseudonyms a walk of the value's strings would look up and
// find known, without rewriting anything.
std::expected<void, AnonymizerError> look_up_strings(const nlohmann::json& value, Lookups& lookups);

// Every string of the value (keys never) with its known pseudonyms replaced;
// the distinct ones replaced, in byte order. With `spans`, where each
// replacement went, by JSON pointer. On failure the value is unchanged.
std::expected<std::vector<std::string>, AnonymizerError> unmask_strings(nlohmann::json& value, Lookups& lookups,
                                                                        RestoredSpans* spans = nullptr);

}  // namespace qel_exec_core::anonymizer::contour_reverse::detail
