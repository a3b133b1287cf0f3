/*
 * Exercises the regex wrapper: compile errors, search, captures, iteration, replacement, limits,
 * UTF-8 errors, escaping and sharing between threads. Patterns are built through compiled(), and
 * plain searches mostly go through first(), which reduces a result to an optional match. Results
 * have two layers: the outer one holds a value or an error, the inner optional is empty when
 * nothing matched. Matches are half-open byte ranges counted from the start of the whole text,
 * even when a search starts later.
 */
#include "qel_base/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qel_base::regex {
namespace {

Regex compiled(std::string_view pattern, const CompileOptions& options = {}) {
  auto re = Regex::compile(pattern, options);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().message);
  return std::move(*re);
}

std::optional<Match> first(const Regex& re, std::string_view text, std::size_t start = 0) {
  // The outer layer tells whether the search ran, the inner one whether it matched, so a nullopt
  // handed back means "no match".
  auto found = re.find_at(text, start);
  EXPECT_TRUE(found.has_value());
  return *found;
}

TEST(RegexCompile, ErrorCarriesReasonAndOffset) {
  auto re = Regex::compile("ab(c");
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error().kind, ErrorKind::Compile);
  // The pattern is four bytes long, so offset 4 is its end, where a closing parenthesis was still
  // awaited.
  EXPECT_EQ(re.error().offset, 4u);
  EXPECT_TRUE(re.error().message.ends_with(" at offset 4")) << re.error().message;
}

TEST(RegexCompile, CaptureCountAndNames) {
  const Regex re = compiled(R"((?P<key>\w+)=(\d+)(x)?)");
  // Groups are numbered from 1 by opening parenthesis: key is 1, the digits 2, the optional x 3.
  // The whole match is not counted here, unlike in Captures::size().
  EXPECT_EQ(re.capture_count(), 3u);
  EXPECT_EQ(re.group_index("key"), 1u);
  EXPECT_EQ(re.group_index("nope"), std::nullopt);
}

TEST(RegexFind, FindAtSeesEarlierTextAsContext) {
  const Regex re = compiled(R"(\bcd)");
  // Position 2 is inside the word "abcd": no boundary there even though the search starts at it.
  EXPECT_EQ(first(re, "abcd cd", 2), (Match{5, 7}));
  // Byte 2 is a space, so a word starts at 3.
  EXPECT_EQ(first(re, "ab cd", 3), (Match{3, 5}));
  // The lookbehind has to read byte 0, which lies before the start offset of 1.
  const Regex behind = compiled(R"((?<=a)b)");
  EXPECT_EQ(first(behind, "ab", 1), (Match{1, 2}));
}

TEST(RegexFind, NoMatchIsNotAnError) {
  EXPECT_EQ(first(compiled("x"), "abc"), std::nullopt);
}

TEST(RegexFind, DollarMeansEndOfTextOnly) {
  const Regex re = compiled("a$");
  EXPECT_EQ(first(re, "a\n"), std::nullopt);
  EXPECT_EQ(first(re, "a"), (Match{0, 1}));
  // With the option off, "$" also matches before a final newline, and the match still ends at 1,
  // leaving the newline out.
  CompileOptions perl;
  perl.dollar_end_only = false;
  EXPECT_EQ(first(compiled("a$", perl), "a\n"), (Match{0, 1}));
}

TEST(RegexFind, UnicodeClassesBoundariesAndCase) {
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<Match> expected;
  };
  // Cyrillic letters take two bytes each: "мой " fills bytes 0 to 6, so "пароль" runs from 7 to
  // 19. In "мойпароль" the letter before it is a word character, so \b must fail there, which an
  // ASCII-only \b would not notice.
  const std::vector<Case> cases = {
      {R"(\bпароль\b)", "мой пароль", Match{7, 19}},
      {R"(\bпароль)", "мойпароль", std::nullopt},
      {"(?i)ПАРОЛЬ", "пароль", Match{0, 12}},
      {"(?i)straße", "STRASSE", std::nullopt},  // simple case folding only
      {R"(\p{L}+)", "12Ёж", Match{2, 6}},
      {R"(\p{N})", "x٣", Match{1, 3}},
      {R"(\s)", "a\u00a0", Match{1, 3}},
      {R"(\s)", "a\u0085", Match{1, 3}},
      {R"(\s)", "a\u3000", Match{1, 4}},
      {R"(\s)", "a\x1c", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first(compiled(c.pattern), c.text), c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(RegexCaptures, NamedAndNumberedGroups) {
  // Both spellings of a named group, (?P<name>) and (?<name>), are used on purpose. In the text,
  // "ab" covers 2 to 4, "=" is byte 4 and "12" covers 5 to 7.
  const Regex re = compiled(R"((?P<key>\w+)=(?<value>\d+)(x)?)");
  auto caps = re.captures_at("  ab=12", 0);
  ASSERT_TRUE(caps.has_value() && caps->has_value());
  const Captures& c = **caps;
  // Three groups plus the whole match at index 0.
  EXPECT_EQ(c.size(), 4u);
  EXPECT_EQ(c.whole(), (Match{2, 7}));
  EXPECT_EQ(c.name("key"), (Match{2, 4}));
  EXPECT_EQ(c.get(1), c.name("key"));
  EXPECT_EQ(c.name("value"), (Match{5, 7}));
  EXPECT_EQ(c.get(3), std::nullopt);  // took no part
  // A number beyond the last group gives the same nullopt as a group that exists but took no part.
  EXPECT_EQ(c.get(9), std::nullopt);
  EXPECT_EQ(c.name("missing"), std::nullopt);
}

TEST(RegexIterate, NonOverlappingLeftToRight) {
  auto all = compiled("aa").find_all("aaaaa");
  ASSERT_TRUE(all.has_value());
  // The search resumes where the last match ended, so the fifth "a" is left without a partner.
  EXPECT_EQ(*all, (std::vector<Match>{{0, 2}, {2, 4}}));
}

TEST(RegexIterate, EmptyMatchesAdvanceByWholeCharacters) {
  auto all = compiled("x*").find_all("ёxx");
  ASSERT_TRUE(all.has_value());
  // The empty match at the end of "xx" is skipped; steps never split "ё".
  EXPECT_EQ(*all, (std::vector<Match>{{0, 0}, {2, 4}}));
}

TEST(RegexIterate, LeftmostFirstAlternation) {
  auto all = compiled("ab|abc").find_all("abc");
  ASSERT_TRUE(all.has_value());
  // The first alternative that fits wins, not the longest; the "c" left over matches neither.
  EXPECT_EQ(*all, (std::vector<Match>{{0, 2}}));
}

TEST(RegexReplace, Templates) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* expected;
  };
  // Only ${name} and ${number} are expanded: "$1", "$$" and "${}" stay as written, while an
  // unknown name or number inserts nothing, hence the two trailing spaces. "x*" on "ab" matches
  // empty at 0, 1 and 2, giving three dashes; the last one counts because no match ended at 2
  // before it.
  const std::vector<Case> cases = {
      {R"((\w+)=(\w+))", "a=1 b=2", "${2}=${1}", "1=a 2=b"},
      {R"((?P<k>\w+)=)", "a=1", "${k}:", "a:1"},
      {R"((a)|(b))", "ab", "[${1}${2}]", "[a][b]"},  // a group that took no part inserts nothing
      {R"(\w+)", "ab", "$1 $$ ${} ${nope} ${7}", "$1 $$ ${}  "},
      {"x", "", "y", ""},
      {"x*", "ab", "-", "-a-b-"},
  };
  for (const auto& c : cases) {
    auto out = compiled(c.pattern).replace_all(c.text, c.replacement);
    ASSERT_TRUE(out.has_value()) << c.pattern;
    EXPECT_EQ(*out, c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(RegexLimits, CatastrophicPatternFailsClosed) {
  CompileOptions options;
  // The 40 letters can be split between the nested repeats in exponentially many ways, and the "!"
  // makes "$" fail for each of them, so the search runs into this limit.
  options.match_limit = 100'000;
  const Regex re = compiled("(a+)+$", options);
  const std::string text = std::string(40, 'a') + "!";
  auto found = re.find(text);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, ErrorKind::Limit);
  // Replacement has to pass the error on; returning the text unchanged would look like "nothing to
  // replace".
  auto replaced = re.replace_all(text, "x");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().kind, ErrorKind::Limit);
}

TEST(RegexLimits, DeepGroupRepetitionReportsLimitNotNoMatch) {
  CompileOptions options;
  options.depth_limit = 1'000;
  options.heap_limit_kib = 1'024;
  const Regex re = compiled(R"((?:a|b)*[!?])", options);
  // The text has neither "!" nor "?", so a nullopt would be true but unproven once a limit has
  // stopped the search.
  const std::string text(200'000, 'a');
  auto found = re.find(text);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, ErrorKind::Limit);
}

TEST(RegexUtf8, InvalidSubjectAndSplitOffsetAreErrors) {
  const Regex re = compiled("a");
  // The literal is split because "\xffa" would be read as one hex escape. The valid "a" after the
  // bad byte must not turn this into a match.
  auto bad = re.find("\xff" "a");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::BadUtf8);
  // "ё" fills bytes 0 and 1, so offset 1 points into the middle of it.
  auto split = re.find_at("ёa", 1);
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().kind, ErrorKind::BadUtf8);
}

TEST(RegexEscape, EveryLiteralMatchesOnlyItself) {
  // The length 8 keeps the embedded NUL, which would otherwise end the string. "\E" is listed
  // because it would close a \Q quotation early.
  const std::vector<std::string> literals = {"a.b", "(x)|[y]{2}*+?", "\\Q\\E$^", std::string("nul\0tab\t", 8),
                                             "ключ#1 ", "${1}"};
  for (const auto& literal : literals) {
    const Regex re = compiled(Regex::escape(literal));
    // With a byte added on either side, the match must start at 1 and end right before ">", so a
    // partial match cannot pass.
    const std::string text = "<" + literal + ">";
    EXPECT_EQ(first(re, text), (Match{1, 1 + literal.size()})) << literal;
  }
  EXPECT_EQ(first(compiled(Regex::escape("a.b")), "axb"), std::nullopt);
}

TEST(RegexThreads, OnePatternManyThreads) {
  const Regex re = compiled(R"((?i)\bпароль=(\S+))");
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; the main thread reads them
  // after the joins.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Numbers differ between threads (thread 3 uses 3000 to 3199), so a capture mixed up with
        // another thread's would show in the output.
        const std::string text = "x ПАРОЛЬ=" + std::to_string(t * 1000 + i) + " y";
        auto out = re.replace_all(text, "${1}");
        if (out && *out == "x " + std::to_string(t * 1000 + i) + " y") ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 200);
}

}  // namespace
}  // namespace qel_base::regex
