/*
 * Checks a multi-pattern text search that reports each occurrence as a pattern index with a
 * half-open byte range. Small hand-written cases fix the order and the offsets, while random ones
 * compare the result with a plain search or with automatons built from parts of the list. Results
 * are sorted before comparison where the order of the matches is not the point.
 */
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
    // Searching on from pos + 1, not from the end of the match, also finds occurrences that
    // overlap themselves, such as "aa" twice in "aaa".
    for (std::size_t pos = text.find(patterns[id]); pos != std::string::npos; pos = text.find(patterns[id], pos + 1)) {
      out.push_back({id, pos, pos + patterns[id].size()});
    }
  }
  return out;
}

std::vector<Match> sorted(std::vector<Match> matches) {
  std::ranges::sort(matches, [](const Match& a, const Match& b) {
    // All three fields take part, so two lists with the same matches always sort into the same
    // sequence, repeated texts included.
    return std::tie(a.start, a.end, a.pattern) < std::tie(b.start, b.end, b.pattern);
  });
  return matches;
}

TEST(AhoCorasick, ReportsEveryOverlappingOccurrence) {
  const std::vector<std::string> patterns = {"he", "she", "his", "hers", "e"};
  const auto ac = AhoCorasick::build(patterns);
  ASSERT_TRUE(ac.has_value());
  // Unsorted on purpose of the check: matches come by their end, and the longer one first at the
  // same end. "she", "he" and "e" all end at 4, then "hers" ends at 6; "his" does not occur.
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
  // Four letters and patterns of one to five characters make overlaps, nested patterns and
  // repeated texts frequent.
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

// A list long enough to be sorted in parts on threads finds what its parts
// find alone, and patterns of one text in their index order.
TEST(AhoCorasick, ALargeListFindsWhatItsPartsFind) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> letter(0, 5);
  std::uniform_int_distribution<int> length(4, 9);
  const auto word = [&](std::size_t size) {
    std::string out(size, ' ');
    for (char& c : out) c = static_cast<char>('a' + letter(rng));
    return out;
  };
  std::vector<std::string> patterns;
  for (int i = 0; i < 70'000; ++i) patterns.push_back(word(static_cast<std::size_t>(length(rng))));
  const std::string text = word(3000);

  // Must divide the 70,000 patterns evenly; otherwise the last slice would reach past the end of
  // the vector.
  constexpr std::size_t kPart = 7'000;
  std::vector<Match> expected;
  for (std::size_t from = 0; from < patterns.size(); from += kPart) {
    const std::vector<std::string> part(patterns.begin() + static_cast<std::ptrdiff_t>(from),
                                        patterns.begin() + static_cast<std::ptrdiff_t>(from + kPart));
    const auto alone = AhoCorasick::build(part);
    ASSERT_TRUE(alone.has_value());
    for (Match m : alone->find_all(text)) {
      // A part numbers its patterns from 0, so its offset is added to get the index in the whole
      // list.
      m.pattern += static_cast<std::uint32_t>(from);
      expected.push_back(m);
    }
  }
  const auto whole = AhoCorasick::build(patterns);
  ASSERT_TRUE(whole.has_value());
  const std::vector<Match> found = whole->find_all(text);
  EXPECT_EQ(sorted(found), sorted(expected));
  for (std::size_t k = 1; k < found.size(); ++k) {
    if (found[k].start == found[k - 1].start && found[k].end == found[k - 1].end) {
      EXPECT_LT(found[k - 1].pattern, found[k].pattern) << "at " << found[k].start;
    }
  }
}

TEST(AhoCorasick, MatchesBytesAboveAscii) {
  const auto ac = AhoCorasick::build({"\xD0\xB4\xD0\xBE\xD0\xBC", "\xFF"});
  ASSERT_TRUE(ac.has_value());
  // Offsets count bytes, not characters: the three Cyrillic letters take two bytes each and cover
  // 1 to 7.
  EXPECT_EQ(ac->find_all("x\xD0\xB4\xD0\xBE\xD0\xBC\xFF"), (std::vector<Match>{{0, 1, 7}, {1, 7, 8}}));
}

TEST(AhoCorasick, BuildFailsOnAnEmptyPatternOrBeyondTheStateLimit) {
  EXPECT_FALSE(AhoCorasick::build({"a", ""}).has_value());
  // The two words share no beginning and need seven states besides the root, which is over the
  // limit of 6.
  const auto limited = AhoCorasick::build({"abcd", "xyz"}, 6);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), "automaton state limit exceeded");
  // Here "ab" is shared, so the root and a, b, c, d, x, y make 7 states, which just fits.
  EXPECT_TRUE(AhoCorasick::build({"abcd", "abxy"}, 7).has_value());
}

}  // namespace
