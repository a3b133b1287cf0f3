#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/aho_corasick.hpp"

namespace {

using qel_exec_core::anonymizer::AhoCorasick;
using Match = AhoCorasick::Match;

std::vector<Match> brute_force(const std::vector<std::string>& patterns, const std::string& text) {
  std::vector<Match> out;
  for (std::uint32_t id = 0; id < patterns.size(); ++id) {
    for (std::size_t pos = text.find(patterns[id]); pos != std::string::npos; pos = text.find(patterns[id], pos + 1)) {
      out.push_back({id, pos, pos + patterns[id].size()});
    }
  }
  return out;
}

std::vector<Match> sorted(std::vector<Match> matches) {
  std::ranges::sort(matches, [](const Match& a, const Match& b) {
    return std::tie(a.start, a.end, a.pattern) < std::tie(b.start, b.end, b.pattern);
  });
  return matches;
}

TEST(AhoCorasick, ReportsEveryOverlappingOccurrence) {
  const std::vector<std::string> patterns = {"he", "she", "his", "hers", "e"};
  const auto ac = AhoCorasick::build(patterns);
  ASSERT_TRUE(ac.has_value());
  const std::vector<Match> expected = {{1, 1, 4}, {0, 2, 4}, {4, 3, 4}, {3, 2, 6}};
  EXPECT_EQ(ac->find_all("ushers"), expected);
}

TEST(AhoCorasick, RepeatedPatternTextsReportEachIndex) {
  const auto ac = AhoCorasick::build({"ab", "ab", "b"});
  ASSERT_TRUE(ac.has_value());
  EXPECT_EQ(sorted(ac->find_all("abab")), sorted({{0, 0, 2}, {1, 0, 2}, {2, 1, 2}, {0, 2, 4}, {1, 2, 4}, {2, 3, 4}}));
}

TEST(AhoCorasick, AgreesWithBruteForceOnRandomInput) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> letter(0, 3);
  std::uniform_int_distribution<int> length(1, 5);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> patterns(8);
    for (std::string& p : patterns) {
      p.resize(static_cast<std::size_t>(length(rng)));
      for (char& c : p) c = static_cast<char>('a' + letter(rng));
    }
    std::string text(64, ' ');
    for (char& c : text) c = static_cast<char>('a' + letter(rng));
    const auto ac = AhoCorasick::build(patterns);
    ASSERT_TRUE(ac.has_value());
    EXPECT_EQ(sorted(ac->find_all(text)), sorted(brute_force(patterns, text))) << text;
  }
}

TEST(AhoCorasick, MatchesBytesAboveAscii) {
  const auto ac = AhoCorasick::build({"\xD0\xB4\xD0\xBE\xD0\xBC", "\xFF"});
  ASSERT_TRUE(ac.has_value());
  EXPECT_EQ(ac->find_all("x\xD0\xB4\xD0\xBE\xD0\xBC\xFF"), (std::vector<Match>{{0, 1, 7}, {1, 7, 8}}));
}

TEST(AhoCorasick, BuildFailsOnAnEmptyPatternOrBeyondTheStateLimit) {
  EXPECT_FALSE(AhoCorasick::build({"a", ""}).has_value());
  const auto limited = AhoCorasick::build({"abcd", "xyz"}, 6);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), "automaton state limit exceeded");
  EXPECT_TRUE(AhoCorasick::build({"abcd", "abxy"}, 7).has_value());
}

}  // namespace
