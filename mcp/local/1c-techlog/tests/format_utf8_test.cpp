/*
 * Checks how many leading bytes of a text valid_utf8_prefix accepts as well-formed UTF-8. A table
 * of named texts runs through one parameterised test body, so a new edge case is a new row with
 * its byte count worked out by hand. The texts place good and bad sequences inside runs of ASCII
 * and Cyrillic and around offsets 16 and 32, where a reader that works in blocks has to carry a
 * character over.
 */
#include <gtest/gtest.h>

#include <string>

#include "format/utf8_prefix.hpp"

namespace {

using qel_techlog_server::format::valid_utf8_prefix;

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  std::string text;
  // Counted in bytes, not characters: "abc", the 28 bytes of the Cyrillic word and "x" give 32.
  std::size_t valid;
};

const std::string cyrillic = "ПолучитьДанные";  // 14 characters, 28 bytes

class Utf8Prefix : public testing::TestWithParam<Case> {};

TEST_P(Utf8Prefix, EndsAtTheFirstBadByte) {
  EXPECT_EQ(valid_utf8_prefix(GetParam().text), GetParam().valid);
}

// Some literals are split, as in "\xD0" "a", because a hex escape takes in each hex digit that
// follows it; unsplit, the letter would join the escape. A character that breaks off is left out
// whole: in SecondContinuationAmongAscii "ab" and the two-byte D0 90 make 4, and the extra 90 ends
// the prefix.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Prefix,
    testing::Values(Case{"Empty", "", 0}, Case{"LongAscii", std::string(40, 'a'), 40},
                    Case{"LongCyrillic", cyrillic + cyrillic, 56},
                    Case{"CyrillicAfterAsciiAtOddOffset", "abc" + cyrillic + "x", 32},
                    Case{"ThreeAndFourByteAmongCyrillic", cyrillic + "€😀" + cyrillic, 63},
                    Case{"MissingContinuationInsideRun", cyrillic.substr(0, 10) + "\xD0" "a" + cyrillic, 10},
                    Case{"OverlongLeadInsideRun", cyrillic.substr(0, 4) + "\xC1\x81" + cyrillic, 4},
                    Case{"OverlongLeadC0InsideRun", cyrillic.substr(0, 6) + "\xC0\x80" + cyrillic, 6},
                    Case{"LoneContinuation", std::string(20, 'a') + "\x80", 20},
                    Case{"LeadCutAtEnd", cyrillic + "\xD0", 28},
                    Case{"SurrogateIsNotText", "ab\xED\xA0\x80", 2},
                    // A block of sixteen bytes at a time: characters cut by a block's end.
                    Case{"TwoByteCharacterAcrossBlocks", std::string(15, 'a') + "Д" + std::string(16, 'b'), 33},
                    Case{"ThreeByteCharacterAcrossBlocks", std::string(14, 'a') + "€" + std::string(16, 'b'), 33},
                    Case{"LeadEndsBlockNextBeginsAscii", std::string(15, 'a') + "\xD0" + std::string(16, 'b'), 15},
                    Case{"LeadEndsBlockAndText", std::string(15, 'a') + "\xD0", 15},
                    Case{"BlockBeginsWithContinuation", std::string(16, 'a') + "\x90" + std::string(16, 'b'), 16},
                    Case{"CyrillicRunsOverManyBlocks", cyrillic + " " + cyrillic + ", " + cyrillic, 87},
                    Case{"OverlongAmongAscii", "ab\xC1\x81" "cdefghijklmnopqrs", 2},
                    Case{"SecondContinuationAmongAscii", "ab\xD0\x90\x90" "cdefghijklmnopqr", 4},
                    Case{"MixedTextThenBadByte", "Иванов И.И., Петров П.П. " "\xFF" "Иванов", 41},
                    // Thirty-two bytes at a time where the processor allows.
                    Case{"TwoByteCharacterAcrossWideBlocks", std::string(31, 'a') + "Д" + cyrillic, 61},
                    Case{"LeadEndsWideBlockNextBeginsAscii", std::string(31, 'a') + "\xD0" + std::string(32, 'b'), 31},
                    Case{"LeadEndsWideBlockAndText", cyrillic + "abc" + "\xD0", 31},
                    Case{"BadByteInSecondHalfOfWideBlock", cyrillic + "\xFF" + cyrillic, 28},
                    Case{"ContinuationBeginsWideBlock", cyrillic + "ab" + "\x80" + cyrillic, 30},
                    Case{"LongCyrillicRunThenThreeByte", cyrillic + cyrillic + cyrillic + "€" + cyrillic, 115},
                    Case{"AsciiPastSixtyFourThenCyrillicCut", std::string(70, 'a') + cyrillic + "\xD0", 98}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
