#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qel_exec_core/anonymizer/clear_words.hpp"

namespace qel_exec_core::anonymizer::clear_words_test {
namespace {

namespace clear_words = qel_exec_core::anonymizer::clear_words;
using Json = nlohmann::json;

std::vector<std::string> sorted(const clear_words::Words& words) {
  std::vector<std::string> out(words.begin(), words.end());
  std::ranges::sort(out);
  return out;
}

// The call's words once `restored` are known, `args` read where pseudonyms
// are restored and `meta` where they are not.
std::optional<clear_words::Words> words_of(const Json& args, const Json& meta,
                                           const std::unordered_set<std::string>& restored) {
  clear_words::SentWords sent;
  clear_words::collect(args, true, sent);
  clear_words::collect(meta, false, sent);
  return clear_words::outside_restored(sent, restored);
}

TEST(ClearWords, CountsTheCallersRunsOfLettersAndDigitsOutsideWhatWasRestored) {
  struct Case {
    Json args;
    Json meta;
    std::unordered_set<std::string> restored;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {Json{{"scenario", "exception_hunt"}}, nullptr, {}, {"exception", "hunt", "scenario"}},
      {Json::array({"Admin ADMIN admin", "Ёлка ёЛКА"}), nullptr, {}, {"admin", "ёлка"}},
      {Json::array({"8.3.25"}), nullptr, {}, {"25", "3", "8"}},
      {Json::array({"user_1a2b3c4d, Смирнова"}), nullptr, {"user_1a2b3c4d"}, {"смирнова"}},
      // Not restored, a pseudonym's shape is the caller's text like any other.
      {Json::array({"user_1a2b3c4d"}), nullptr, {}, {"1a2b3c4d", "user"}},
      // A known pseudonym inside an unknown one is restored in place.
      {Json::array({"os_user_1a2b3c4d"}), nullptr, {"user_1a2b3c4d"}, {"os"}},
      // Member names and meta hold no restored value.
      {Json{{"user_1a2b3c4d", "x"}}, Json{{"m", "user_1a2b3c4d"}}, {"user_1a2b3c4d"}, {"1a2b3c4d", "m", "user", "x"}},
      // A tool may decode what it echoes: the decoded word counts too.
      {Json::array({"adm%69n"}), nullptr, {}, {"69n", "adm", "admin"}},
  };
  for (const Case& c : cases) {
    const auto words = words_of(c.args, c.meta, c.restored);
    ASSERT_TRUE(words) << c.args.dump();
    EXPECT_EQ(sorted(*words), c.words) << c.args.dump();
  }
}

TEST(ClearWords, NoPseudonymsShapeNeedsNoWordsAndTooManyAreNone) {
  Json guesses = Json::array({"user_1a2b3c4d"});
  for (std::size_t i = 0; i <= clear_words::kWordsSeen; ++i) guesses.push_back("w" + std::to_string(i));
  EXPECT_FALSE(words_of(guesses, nullptr, {"user_1a2b3c4d"}));
  EXPECT_FALSE(clear_words::may_restore(Json{{"q", "no shape here"}}));
  EXPECT_TRUE(clear_words::may_restore(Json{{"q", Json::array({"see host_0badf00d"})}}));
}

// However many pseudonyms a call carries, those restored are no words; those
// not restored are the caller's words like any other.
TEST(ClearWords, RestoredPseudonymsAreNeverWordsHoweverMany) {
  Json pseudonyms = Json::array();
  std::unordered_set<std::string> restored;
  for (std::size_t i = 0; i < 2 * clear_words::kWordsSeen; ++i) {
    const std::string pseudonym = fmt::format("{}_{:08x}", i % 2 == 0 ? "counterparty" : "ip", 0xf0000000 + i);
    pseudonyms.push_back(pseudonym);
    restored.insert(pseudonym);
  }
  const auto words = words_of(Json{{"names", pseudonyms}}, nullptr, restored);
  ASSERT_TRUE(words);
  EXPECT_EQ(sorted(*words), std::vector<std::string>{"names"});
  EXPECT_FALSE(words_of(Json{{"names", pseudonyms}}, nullptr, {}));
}

TEST(ClearWords, TheSchemasMemberNamesAndEnumValuesAreItsWords) {
  const Json schema = {{"type", "object"},
                       {"properties",
                        {{"log_location", {{"type", "string"}}},
                         {"scenario", {{"enum", Json::array({"exception_hunt", 3})}}},
                         {"rows", {{"items", {{"properties", {{"Host", Json::object()}}}}}}}}}};
  EXPECT_EQ(sorted(clear_words::schema_words(schema)),
            (std::vector<std::string>{"exception", "host", "hunt", "location", "log", "rows", "scenario"}));
}

}  // namespace
}  // namespace qel_exec_core::anonymizer::clear_words_test
