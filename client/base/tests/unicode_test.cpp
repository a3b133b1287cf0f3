/*
 * Checks the Unicode helpers: lower-casing, trimming, character classes, escaping of control
 * characters, UTF-8 decoding and validation, UTF-16 conversion and the fallback to cp1251. Most
 * tests are tables that pair an input with its exact output. Ill-formed input runs through many of
 * them, because each helper treats it differently: lower-casing and trimming keep the bytes,
 * escaping and UTF-16 conversion put U+FFFD in their place, and the cp1251 fallback reads the
 * whole text anew.
 */
#include "qel_base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace u = qel_base::unicode;

TEST(UnicodeLowerTest, FullMappingPerCharacter) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The result may differ in length from the input: U+0130 grows from two bytes to three, and "ẞ"
  // shrinks from three to two. The literal with \xFF is split because the "D" after it would be
  // taken as another hex digit.
  const Case cases[] = {
      {"Hello, World", "hello, world"},
      {"ПРИВЕТ Мир Ёлка", "привет мир ёлка"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // U+0130 becomes i + combining dot
      {"ΟΔΟΣ Σ", "οδοσ σ"},                      // no final-sigma context
      {"ẞ ǅ Ⅻ", "ß ǆ ⅻ"},
      {"𐐀", "𐐨"},                               // outside the BMP
      {"", ""},
      {"ABC\xFF" "DЕФ", "abc\xFF" "dеф"},        // ill-formed byte kept
  };
  for (const auto& c : cases) EXPECT_EQ(u::to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeTrimTest, WhiteSpacePropertyOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "\xC3x" the lead byte asks for a continuation that never comes, and trimming must not
  // swallow the "x" with it. The bytes E2 80 are only the start of U+2028 and stay, while the full
  // E2 80 A8 is white space and goes, so trimming from the end has to recognise a three-byte
  // character backwards.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\f x \u00A0\u2003\u3000", "x"},
      {"\u0085x\u2028\u2029", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space has no White_Space
      {"   ", ""},
      {"", ""},
      {"привет\u00A0", "привет"},
      {"\xC3x", "\xC3x"},  // a broken sequence keeps the letter after it
      {" \xE2\x80", "\xE2\x80"},
      {"x\xE2\x80\xA8", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::trim(c.in), c.out) << c.in;
  EXPECT_EQ(u::trim_start("  a  "), "a  ");
  EXPECT_EQ(u::trim_end("  a  "), "  a");
}

TEST(UnicodeClassTest, WordAlphabeticNumeric) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric, word;
  };
  // The word class is not just alphabetic or numeric: "½" is numeric but no word character, while
  // "_", the combining accent and the zero-width joiner are word characters with neither property.
  // "Ⅻ" has all three.
  const Case cases[] = {
      {U'a', true, false, true},       {U'Ж', true, false, true},       {U'ё', true, false, true},
      {U'7', false, true, true},       {U'٣', false, true, true},       {U'Ⅻ', true, true, true},
      {U'½', false, true, false},      {U'_', false, false, true},      {U'\u0301', false, false, true},
      {U'\u200D', false, false, true}, {U'-', false, false, false},     {U' ', false, false, false},
      {U'€', false, false, false},     {U'中', true, false, true},
  };
  for (const auto& c : cases) {
    // Cast to unsigned so that a failure prints the code point in hex; streams do not print
    // char32_t as a character.
    EXPECT_EQ(u::is_alphabetic(c.c), c.alphabetic) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(u::is_numeric(c.c), c.numeric) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(u::is_word_char(c.c), c.word) << std::hex << static_cast<unsigned>(c.c);
  }
  EXPECT_TRUE(u::is_white_space(U'\u00A0'));
  EXPECT_FALSE(u::is_white_space(U'\u200B'));
}

TEST(UnicodeClassTest, InvisibleAreControlsFormatsAndSeparators) {
  for (const char32_t c : {U'\0', U'\n', U'\x7F', U'\u0085', U'\u009B', U'\u200B', U'\u200E', U'\u202E', U'\u2066',
                           U'\u2069', U'\uFEFF', U'\u2028', U'\u2029', U'\U000E0001'}) {
    EXPECT_TRUE(u::is_invisible(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Plain and no-break spaces count as visible although they draw nothing, and so do a combining
  // accent and U+FFFD.
  for (const char32_t c : {U'a', U' ', U'\u00A0', U'«', U'Ж', U'\u0301', U'…', U'\uFFFD'}) {
    EXPECT_FALSE(u::is_invisible(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8Test, APrefixNeverEndsInsideACharacter) {
  const std::string text = "aЖ€😀";  // 1, 2, 3 and 4 bytes
  // Characters end at bytes 1, 3, 6 and 10, and a limit between two of these falls back to the
  // lower one: 5 lies inside "€", so the result ends at 3. A limit beyond the text gives all of
  // it.
  const std::vector<std::pair<std::size_t, std::string_view>> cases = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "aЖ"}, {5, "aЖ"}, {6, "aЖ€"}, {9, "aЖ€"}, {10, text}, {99, text}};
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(u::prefix_at_boundary(text, bytes), expected) << bytes;
}

TEST(UnicodeClassTest, ControlsAndFormatsAreEscaped) {
  struct Case {
    std::string in;
    std::string kept;
    std::string out;
  };
  const Case cases[] = {
      {std::string("a\0b\x1b[31m\x07", 9), "", "a\\u{0}b\\u{1b}[31m\\u{7}"},
      {"\x7f\xc2\x85\u202e\u200b\u2028\u2029\ufeff", "", "\\u{7f}\\u{85}\\u{202e}\\u{200b}\\u{2028}\\u{2029}\\u{feff}"},
      {"line\nnext\ttab\r", "\n\t", "line\nnext\ttab\\u{d}"},
      {"Склад «1С» \xf0\x9f\x98\x80 \u00a0", "", "Склад «1С» \xf0\x9f\x98\x80 \u00a0"},
      {"bad \xff\xfe end", "", "bad \ufffd\ufffd end"},
      {"\U000e0001", "", "\\u{e0001}"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::escape_controls(c.in, c.kept), c.out) << c.in;
}

TEST(Utf8Test, DecodeValidateAndCount) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t scalars;
  };
  // A fault counts once per maximal subpart. E2 82 could still have become a character, so it
  // counts as one; ED cannot be followed by A0, so its three bytes count separately.
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"жёлтый", true, 6},
      {"€𐐀", true, 2},
      {"\xC0\x80", false, 2},          // overlong
      {"\xED\xA0\x80", false, 3},      // surrogate
      {"\xF4\x90\x80\x80", false, 4},  // above U+10FFFF
      {"\xE2\x82", false, 1},          // truncated: one maximal subpart
      {"\xE2\x82" "a", false, 2},
      {"\x80\xBF", false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(u::count_scalars(c.text), c.scalars) << c.text;
  }

  // Long texts, with one fault at either side of each 64-byte step.
  const std::string sound = std::string(60, 'a') + "жёлтый€𐐀" + std::string(70, 'b') + "ж";
  EXPECT_TRUE(u::is_valid_utf8(sound));
  // Some offsets split a character: 63 is inside "ё" and the last one inside the final "ж". At 63
  // the lone \x80 even completes the lead byte as another letter, but the byte left behind still
  // makes the text invalid.
  for (const std::size_t at : std::initializer_list<std::size_t>{0, 62, 63, 64, 65, 127, 128, sound.size() - 1}) {
    for (const char* fault : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
      const std::string text = sound.substr(0, at) + fault + sound.substr(at);
      EXPECT_FALSE(u::is_valid_utf8(text)) << at << " " << fault;
    }
  }

  // Characters start at bytes 0, 1, 3 and 6.
  const std::string s = "aж€𐐀";
  EXPECT_EQ(u::decode_at(s, 0).code_point, U'a');
  auto zh = u::decode_at(s, 1);
  EXPECT_TRUE(zh.valid);
  EXPECT_EQ(zh.code_point, U'ж');
  EXPECT_EQ(zh.length, 2u);
  EXPECT_EQ(u::decode_at(s, 3).length, 3u);
  EXPECT_EQ(u::decode_at(s, 6).code_point, U'𐐀');
  auto mid = u::decode_at(s, 2);  // a continuation byte
  EXPECT_FALSE(mid.valid);
  EXPECT_EQ(mid.code_point, u::kReplacement);
  // Length 1 lets a caller that steps by length move on past a bad byte.
  EXPECT_EQ(mid.length, 1u);
}

TEST(Utf16Test, ConversionsAreLossy) {
  EXPECT_EQ(u::utf8_to_utf16("aж€𐐀"), u"aж€𐐀");
  EXPECT_EQ(u::utf16_to_utf8(u"aж€𐐀"), "aж€𐐀");
  // The cut-off E2 82 becomes one replacement character, not two, and the "z" after it is kept.
  EXPECT_EQ(u::utf8_to_utf16("a\xE2\x82z\xFF"), u"a\uFFFDz\uFFFD");
  const char16_t lone_high[] = {u'x', 0xD800, u'y', 0};
  const char16_t lone_low_at_end[] = {u'x', 0xDC00, 0};
  EXPECT_EQ(u::utf16_to_utf8(lone_high), "x\uFFFDy");
  EXPECT_EQ(u::utf16_to_utf8(lone_low_at_end), "x\uFFFD");
}

TEST(UnicodeCp1251Test, TextThatIsNotUtf8IsReadAsCp1251) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The choice is made for the whole text, never per byte: "ok \xD0" is cut-off UTF-8, so D0 is
  // read as the cp1251 letter "Р". In the NUL case the length grows from 3 to 4 because "ж" takes
  // two bytes in UTF-8.
  const Case cases[] = {
      {"ASCII kept", "FATAL: pw=pg!", "FATAL: pw=pg!"},
      {"UTF-8 kept", "Пароль: ж€ 𐐀", "Пароль: ж€ 𐐀"},
      {"empty", "", ""},
      {"Russian text", "\xCF\xE0\xF0\xEE\xEB\xFC: pg!", "Пароль: pg!"},
      {"ё, № and the euro sign", "\xB8\xA8 \xB9 \x88", "ёЁ № €"},
      // One byte that is not UTF-8 makes the whole text cp1251: the UTF-8 "ж"
      // before it reads as two letters.
      {"mixed", "\xD0\xB6 \xE6", "Р¶ ж"},
      {"UTF-8 cut short", "ok \xD0", "ok Р"},
      {"a NUL inside", std::string("a\0\xE6", 3), std::string("a\0ж", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(u::utf8_or_cp1251(c.in), c.out) << c.name;
}

}  // namespace
