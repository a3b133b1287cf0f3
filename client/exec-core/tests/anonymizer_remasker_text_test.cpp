/*
 * Checks the steps beneath the remasker: the spellings derived from one value, the lower-casing
 * whose output can be traced back to input offsets, and the rule that keeps some logins to login
 * places. variants and push_escaped_forms supply the texts to search for, each tagged as a whole
 * value or a line piece. lowercase_with_offsets lets a match in lowered text be cut out of the
 * original, so its map is tested over all of Unicode. The last tests run the login rule through a
 * built remasker and then ask it directly.
 */
#include <gtest/gtest.h>

#include <qel_base/unicode.hpp>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using remasker::kNoPosition;
using remasker::RemaskEntry;

// Short for a lowered byte at which no input character begins, to keep the offset tables below
// readable.
constexpr std::size_t F = kNoPosition;

struct EscapeCase {
  std::string value;
  std::vector<std::string> expected;
};

TEST(PushEscapedForms, AddsTheValueItsDoubledBackslashesAndEscapedApostrophes) {
  // Three forms are added in a fixed order: the value itself, then with backslashes doubled, then
  // with apostrophes escaped as well. Equal forms are not merged here, so "abc" is added three
  // times, while an empty value adds nothing. For the value a\'b the second form is a\\'b and the
  // third a\\\'b.
  const std::vector<EscapeCase> cases = {
      {"", {}},
      {"abc", {"abc", "abc", "abc"}},
      {"C:\\Base", {"C:\\Base", "C:\\\\Base", "C:\\\\Base"}},
      {"it's", {"it's", "it's", "it\\'s"}},
      {"a\\'b", {"a\\'b", "a\\\\'b", "a\\\\\\'b"}},
  };
  for (const EscapeCase& c : cases) {
    // An entry that is already in the list must survive in front, so the expected forms begin at
    // index 1.
    std::vector<RemaskEntry> list{{"kept", 7}};
    remasker::push_escaped_forms(list, remasker::kLinePiece, c.value);
    // Has to stop the test on a mismatch, as the loop below indexes the list by the expected
    // count.
    ASSERT_EQ(list.size(), 1 + c.expected.size()) << c.value;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(list[i + 1], (RemaskEntry{c.expected[i], remasker::kLinePiece})) << c.value;
    }
  }
}

// The offsets hold one entry more than the lowered text has bytes, the last being the end of the
// input.
struct LowerCase {
  std::string input;
  std::string lowered;
  std::vector<std::size_t> offsets;
};

// The input offset of every byte of the lowered text and of its end.
std::vector<std::size_t> input_offsets(const remasker::LoweredText& out) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at <= out.text.size(); ++at) offsets.push_back(out.input_offset(at));
  return offsets;
}

TEST(LowercaseWithOffsets, MapsEveryLowerCasedCharacterBackToItsInput) {
  // Lengths may change both ways. U+0130 takes two bytes and lowers to three, so the x behind it
  // maps to offset 2; U+212A takes three and lowers to one, so the next character maps to 3. The
  // last letter of "ΟΔΟΣ" becomes σ and not the word-final ς, because neighbours are not
  // considered. The literal with \xFF is split since B would otherwise be read as another hex
  // digit of the escape.
  const std::vector<LowerCase> cases = {
      {"", "", {0}},
      {"AbC", "abc", {0, 1, 2, 3}},
      {"ДОМ", "дом", {0, F, 2, F, 4, F, 6}},
      {"\u0130x", "i\u0307x", {0, F, F, 2, 3}},
      {"\u212A1", "k1", {0, 3, 4}},
      {"\u023A", "\u2C65", {0, F, F, 2}},
      {"ΟΔΟΣ", "οδοσ", {0, F, 2, F, 4, F, 6, F, 8}},
      {"a\xFF"
       "B",
       "a\xFF"
       "b",
       {0, 1, 2, 3}},
  };
  for (const LowerCase& c : cases) {
    const remasker::LoweredText out = remasker::lowercase_with_offsets(c.input);
    EXPECT_EQ(out.text, c.lowered) << c.input;
    EXPECT_EQ(input_offsets(out), c.offsets) << c.input;
  }
}

TEST(LowercaseWithOffsets, AgreesWithLoweringEachCharacterAlone) {
  // Every scalar value, in runs, against the per-character mapping: the map
  // relies on no character but U+0130 growing into several.
  for (char32_t first = 0x80; first < 0x110000; first += 0x400) {
    std::string input;
    std::vector<std::size_t> starts;
    std::string expected;
    for (char32_t c = first; c < first + 0x400 && c < 0x110000; ++c) {
      // Surrogates are not scalar values and have no UTF-8 form. A block made up of them alone
      // leaves the input empty, and then both lists hold just the offset 0.
      if (c >= 0xD800 && c < 0xE000) continue;
      starts.push_back(input.size());
      const std::size_t before = input.size();
      qel_base::unicode::append_utf8(input, c);
      // Lowered one character at a time, so that no rule about neighbouring letters can enter the
      // expected text.
      expected += qel_base::unicode::to_lower(std::string_view(input).substr(before));
    }
    const remasker::LoweredText out = remasker::lowercase_with_offsets(input);
    ASSERT_EQ(out.text, expected);
    std::vector<std::size_t> mapped;
    for (const std::size_t o : input_offsets(out)) {
      // Bytes inside a lowered character carry no offset. What remains must be the start of every
      // input character in order, followed by the end of the input.
      if (o != kNoPosition) mapped.push_back(o);
    }
    starts.push_back(input.size());
    ASSERT_EQ(mapped, starts) << "block starting at " << static_cast<unsigned>(first);
  }
}

TEST(LowercaseWithOffsets, AsciiAgreesWithFullLowering) {
  std::string input;
  std::vector<std::size_t> offsets;
  // Every ASCII character is one byte before and after lowering, so the map has to be the
  // identity.
  for (int c = 0; c < 0x80; ++c) {
    offsets.push_back(input.size());
    input.push_back(static_cast<char>(c));
  }
  offsets.push_back(input.size());
  const remasker::LoweredText out = remasker::lowercase_with_offsets(input);
  EXPECT_EQ(out.text, qel_base::unicode::to_lower(input));
  EXPECT_EQ(input_offsets(out), offsets);
}

TEST(RemaskVariants, CoverPathSpellingsEscapesAndLinePieces) {
  auto has = [](const std::vector<RemaskEntry>& list, const std::string& text, std::uint8_t kind) {
    return std::ranges::find(list, RemaskEntry{text, kind}) != list.end();
  };
  const auto path = remasker::variants("C:\\Temp\\x\\");
  // The trailing separator may be missing in either slash style, and the doubled form is how JSON
  // writes the path.
  for (const std::string form : {"C:\\Temp\\x\\", "C:/Temp/x/", "C:/Temp/x", "C:\\Temp\\x", "C:\\\\Temp\\\\x"}) {
    EXPECT_TRUE(has(path, form, remasker::kWholeValue)) << form;
  }
  // This value has two backslashes before "share". The spelling with a single one must be among
  // the forms, or a text with the plain path would not match.
  const auto unc = remasker::variants("\\\\srv\\\\share");
  EXPECT_TRUE(has(unc, "\\\\srv\\share", remasker::kWholeValue));
  EXPECT_TRUE(has(unc, "//srv/share", remasker::kWholeValue));

  const auto lines = remasker::variants("Иванов\nИван Иванович");
  EXPECT_TRUE(has(lines, "Иванов\nИван Иванович", remasker::kWholeValue));
  EXPECT_TRUE(has(lines, "Иванов\\nИван Иванович", remasker::kWholeValue));
  // The kind tells a single line from the full value, so that later steps can judge the two
  // differently.
  EXPECT_TRUE(has(lines, "Иванов", remasker::kLinePiece));
  EXPECT_TRUE(has(lines, "Иван Иванович", remasker::kLinePiece));

  const auto escaped = remasker::variants("Пётр");
  EXPECT_TRUE(has(escaped, "\\u041f\\u0451\\u0442\\u0440", remasker::kWholeValue));

  const auto company = remasker::variants("ООО \"Ромашка & Ко\" d'Arc <x>");
  // Writers differ in how they escape markup: by name with or without the apostrophe, in decimal,
  // or in hex. Each form applies one style to the whole value.
  for (const std::string form : {"ООО &quot;Ромашка &amp; Ко&quot; d&apos;Arc &lt;x&gt;",
                                 "ООО &quot;Ромашка &amp; Ко&quot; d'Arc &lt;x&gt;",
                                 "ООО &#34;Ромашка &#38; Ко&#34; d&#39;Arc &#60;x&#62;",
                                 "ООО &#x22;Ромашка &#x26; Ко&#x22; d&#x27;Arc &#x3C;x&#x3E;"}) {
    EXPECT_TRUE(has(company, form, remasker::kWholeValue)) << form;
  }
  // The same value end to end: its references sit inside a quoted attribute, and the quotes and
  // the tag around them have to stay.
  const std::string echoed = "<Event comment=\"ООО &quot;Ромашка &amp; Ко&quot; d&apos;Arc &lt;x&gt;\"/>";
  const std::string remasked =
      remasker::remask_text(echoed, {{"org_3f2a", "ООО \"Ромашка & Ко\" d'Arc <x>"}});
  EXPECT_EQ(remasked, "<Event comment=\"org_3f2a\"/>");

  // Sorted by bytes, each text once.
  EXPECT_TRUE(std::ranges::is_sorted(path, {}, &RemaskEntry::text));
  // Relies on the sorting checked just before, since only then do equal texts lie side by side.
  EXPECT_EQ(std::ranges::adjacent_find(path, {}, &RemaskEntry::text), path.end());
}

struct PlaceCase {
  std::string text;
  std::string masked;
};

// A login that can be an ordinary word hides where a login place reads it
// and nowhere else; restored by the bridge, or no ordinary word, it hides
// wherever it stands whole.
TEST(LoginPlaceBorder, AnOrdinaryWordsLoginHidesOnlyInLoginPlaces) {
  // "mark" is a login here and an English verb elsewhere, so the flag ties the pair to places that
  // name a login.
  const RemaskPair mark{.pseudonym = "user_0a1b2c3d", .real_value = "mark", .login_places_only = true};
  const std::optional<Remasker> only_places = remasker::build({mark}, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(only_places && !only_places->is_failed());
  // Login places here are the -U option, the Usr= field, the /N switch and the part before an @.
  // In "/Nmark" a letter touches the value, which would block a whole-word match elsewhere; the
  // switch makes it a login all the same. The last row has no login place and stays as it is.
  const std::vector<PlaceCase> cases = {
      {"psql -U mark buh; mark the backup", "psql -U user_0a1b2c3d buh; mark the backup"},
      {"Usr=mark,SessionID=3 then mark it", "Usr=user_0a1b2c3d,SessionID=3 then mark it"},
      {"1cv8 DESIGNER /Nmark and mark", "1cv8 DESIGNER /Nuser_0a1b2c3d and mark"},
      {"ssh mark@h7 uptime", "ssh user_0a1b2c3d@h7 uptime"},
      {"mark the backup as done", "mark the backup as done"},
  };
  for (const PlaceCase& c : cases) EXPECT_EQ(remasker::replace(*only_places, c.text), c.masked) << c.text;

  RemaskPair restored = mark;
  // login_places_only is still set on this copy, so the result shows that restored outranks it.
  restored.restored = true;
  const std::optional<Remasker> everywhere = remasker::build({restored}, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(everywhere);
  EXPECT_EQ(remasker::replace(*everywhere, "mark the backup"), "user_0a1b2c3d the backup");
}

TEST(LoginPlaceBorder, OnlyFreeTextLoginsThatAreOrdinaryWordsAreKeptToLoginPlaces) {
  // Three conditions have to meet: an ordinary word, the user category and a free-text source.
  // Each of the negative lines below breaks one of them, such as "zhukova", which is no ordinary
  // word, or "files", which is a host.
  EXPECT_TRUE(hides_in_login_places_only("mark", MaskCategory::User, FindingSource::Freetext));
  // The overload on strings has to agree with the one on enums; "regex" counts as free text here.
  EXPECT_TRUE(hides_in_login_places_only("backup", "user", "regex"));
  EXPECT_FALSE(hides_in_login_places_only("mark", MaskCategory::User, FindingSource::Schema));
  EXPECT_FALSE(hides_in_login_places_only("backup", "user", "structural"));
  EXPECT_FALSE(hides_in_login_places_only("zhukova", MaskCategory::User, FindingSource::Freetext));
  EXPECT_FALSE(hides_in_login_places_only("Кузнецов Олег", MaskCategory::User, FindingSource::Freetext));
  EXPECT_FALSE(hides_in_login_places_only("files", MaskCategory::Host, FindingSource::Freetext));
}

}  // namespace
