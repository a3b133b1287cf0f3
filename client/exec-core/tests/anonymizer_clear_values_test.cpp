/*
 * Checks how find_distinct gathers clear values from a JSON tree: it looks in object keys as well
 * as strings at any depth tested, reports a repeated value once, and gives up shortly after
 * passing its limit. Results are compared as sorted lists, so the order of finding is not part of
 * the contract.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/clear_values.hpp"

namespace qel_exec_core::anonymizer::clear_values_test {
namespace {

using qel_exec_core::anonymizer::clear_values::find_distinct;
using Json = nlohmann::json;

// Takes its argument by value, so the case table stays untouched; duplicates are kept and would
// still fail the comparison.
std::vector<std::string> sorted(std::vector<std::string> values) {
  std::ranges::sort(values);
  return values;
}

TEST(ClearValues, FindsWhatAResultsFreeTextWouldMaskWhereverTheValueHoldsIt) {
  struct Case {
    Json value;
    std::vector<std::string> found;
  };
  // In the last row, 1580 exceeds 255, so the dotted number is no IPv4 address.
  const std::vector<Case> cases = {
      {Json{{"q", "from 10.1.2.3 and 10.1.2.4"}}, {"10.1.2.3", "10.1.2.4"}},
      {Json{{"10.1.2.3", "x"}}, {"10.1.2.3"}},
      {Json{{"_meta", {{"names", {"ivan@example.com", R"(C:\Users\o.petrov\)"}}}}}, {"ivan@example.com", "o.petrov"}},
      {Json::array({Json::array({Json::array({"/N\"Иванов И.И.\""})})}), {"Иванов И.И."}},
      {Json{{"a", "10.1.2.3"}, {"b", Json::array({"10.1.2.3", "10.1.2.3"})}}, {"10.1.2.3"}},
      // Escaped forms count as the value a tool that decodes them would echo.
      {Json{{"q", "ivan%40example.com"}}, {"ivan@example.com"}},
      {Json{{"q", "ivan&#64;example.com"}}, {"ivan@example.com"}},
      // A secret gets no pseudonym: nothing to guess with.
      {Json{{"q", "password=Sup3rSecret!9"}}, {}},
      {Json{{"n", 10}, {"t", true}, {"z", nullptr}, {"q", "8.3.22.1580"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(find_distinct(c.value, 100)), sorted(c.found)) << c.value.dump();
}

TEST(ClearValues, StopsOnceItHasMoreThanEnough) {
  Json guesses = Json::array();
  // Dividing by 250 keeps every octet valid and every address distinct: the last, i = 19999, gives
  // 10.0.79.249.
  for (int i = 0; i < 20'000; ++i) guesses.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  // One more than the limit of 16 tells a caller that the limit was exceeded.
  EXPECT_EQ(find_distinct(guesses, 16).size(), 17u);
  EXPECT_EQ(find_distinct(Json::array({"10.0.0.1", "10.0.0.2"}), 16).size(), 2u);
}

}  // namespace
}  // namespace qel_exec_core::anonymizer::clear_values_test
