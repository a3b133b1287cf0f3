#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qel_observability/testing/capture.hpp>

#include "anonymizer_regex_support.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using qel_exec_core::anonymizer::testing::hidden_texts;

struct PiiCase {
  MaskCategory category;
  std::string text;
  std::vector<std::string> hidden;
};

void PrintTo(const PiiCase& c, std::ostream* os) { *os << short_name(c.category) << ": " << c.text; }

const regex_pack::BuiltinRegex& pattern_of(MaskCategory category) {
  for (const auto& entry : regex_pack::builtin_patterns()) {
    if (entry.category == category) return entry.pattern;
  }
  throw std::logic_error("no built-in pattern");
}

class PiiRanges : public ::testing::TestWithParam<PiiCase> {};

TEST_P(PiiRanges, HidePlausibleMatchesOnly) {
  const PiiCase& c = GetParam();
  EXPECT_EQ(hidden_texts(c.category, pattern_of(c.category), c.text), c.hidden);
}

constexpr auto Email = MaskCategory::Email;
constexpr auto Phone = MaskCategory::Phone;
constexpr auto Snils = MaskCategory::Snils;
constexpr auto Passport = MaskCategory::Passport;
constexpr auto Inn = MaskCategory::Inn;

INSTANTIATE_TEST_SUITE_P(
    Email, PiiRanges,
    ::testing::Values(PiiCase{Email, "mail ivan.petrov@example.com now", {"ivan.petrov@example.com"}},
                      PiiCase{Email, "Ivan_P+tag@Mail.Example.RU, a.b@c.de",
                              {"Ivan_P+tag@Mail.Example.RU", "a.b@c.de"}},
                      PiiCase{Email, "user@localhost", {}}, PiiCase{Email, "a@b.c", {}},
                      PiiCase{Email, "почта@пример.рф", {}}, PiiCase{Email, "", {}}));

INSTANTIATE_TEST_SUITE_P(
    Phone, PiiRanges,
    ::testing::Values(PiiCase{Phone, "звоните +7 (912) 345-67-89 завтра", {"+7 (912) 345-67-89"}},
                      PiiCase{Phone, "8 912 345 67 89", {"8 912 345 67 89"}},
                      PiiCase{Phone, "тел. 89123456789.", {"89123456789"}},
                      PiiCase{Phone, "+79123456789", {"+79123456789"}},
                      PiiCase{Phone, "8.912.345.67.89", {"8.912.345.67.89"}},
                      PiiCase{Phone, "8\u00a0912\u00a0345\u00a067\u00a089", {"8\u00a0912\u00a0345\u00a067\u00a089"}},
                      PiiCase{Phone, "+7912345678", {}},
                      // Never cut out of a longer number; the search goes on after the run.
                      PiiCase{Phone, "id 189123456789 end", {}}, PiiCase{Phone, "id 891234567890 end", {}},
                      PiiCase{Phone, "8912345678912 89123456789", {"89123456789"}},
                      PiiCase{Phone, "1+7 912 345 67 89", {}},
                      PiiCase{Phone, "+7 912 345 67 890", {}},
                      // Digit groups on two lines are no number, nor are a dump's bytes.
                      PiiCase{Phone, "0000040 a1a0 646e 8021 8281 8483\n0000060 8685 8887", {}},
                      PiiCase{Phone, "тел. 8 912\n345 67 89", {}},
                      PiiCase{Phone, "0000040 204 205 206 207 210 211 212 213 214 215 216 217 220 221 222 223", {}},
                      PiiCase{Phone, "85868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2", {}},
                      PiiCase{Phone, "89123456789 2024 1230", {"89123456789"}},
                      PiiCase{Phone, "0000000 8685 8887 8a89 8c8b\nзвоните 8 912 345-67-89\n89123456789",
                              {"8 912 345-67-89", "89123456789"}}));

INSTANTIATE_TEST_SUITE_P(
    SnilsAndPassport, PiiRanges,
    ::testing::Values(PiiCase{Snils, "СНИЛС 123-456-789 01", {"123-456-789 01"}},
                      PiiCase{Snils, "123-456-789-01;", {"123-456-789-01"}},
                      PiiCase{Snils, "123-456-78901", {}}, PiiCase{Snils, "1123-456-789 01", {}},
                      PiiCase{Snils, "123-456-789 012", {}},
                      PiiCase{Passport, "паспорт 4510 123456 выдан", {"4510 123456"}},
                      PiiCase{Passport, "4510-123456", {"4510-123456"}}, PiiCase{Passport, "4510 1234567", {}},
                      PiiCase{Passport, "4510123456", {}}));

INSTANTIATE_TEST_SUITE_P(
    Inn, PiiRanges,
    ::testing::Values(
        // Ten or twelve digits: the check digits, or a keyword before them.
        PiiCase{Inn, "ИНН 7707083893", {"7707083893"}}, PiiCase{Inn, "7707083893", {"7707083893"}},
        PiiCase{Inn, "7707083890", {}}, PiiCase{Inn, "ИНН 7707083890", {"7707083890"}},
        PiiCase{Inn, "500100732259", {"500100732259"}}, PiiCase{Inn, "770102030463", {"770102030463"}},
        PiiCase{Inn, "100000000000", {}}, PiiCase{Inn, "770102030473", {}}, PiiCase{Inn, "770102030464", {}},
        PiiCase{Inn, "ИНН 100000000000", {"100000000000"}},
        PiiCase{Inn, "12345678901", {}}, PiiCase{Inn, "1234567890123", {}}, PiiCase{Inn, "инн1234567894", {}},
        PiiCase{Inn, "at 1234567890 seconds", {}}, PiiCase{Inn, "at 1234567894", {"1234567894"}},
        // Byte counts and counters of these lengths.
        PiiCase{Inn, "Memory=2147483648, MemoryPeak=4294967296", {}}, PiiCase{Inn, "107374182400", {}},
        PiiCase{Inn, "Memory=2147483648, ИНН 4294967296", {"4294967296"}},
        // A figure with its unit, though its digits hold: the program's own.
        PiiCase{Inn, "Минимум 1500000000 Б, максимум 1073741838,5 МБ/с", {}},
        PiiCase{Inn, "обычно 1073741838–1500000000 Б; 1500000000 шт, 1500000000%", {}},
        PiiCase{Inn, "1500000000\u00a0ГиБ 1500000000 bytes", {}},
        PiiCase{Inn, "1500000000 Большой", {"1500000000"}}, PiiCase{Inn, "1500000000 с", {"1500000000"}},
        // A bare «с» is also the preposition.
        PiiCase{Inn, "Контрагент 7707083893 с 2020 года", {"7707083893"}},
        PiiCase{Inn, "ИНН 1500000000 Б", {"1500000000"}},
        // A Unix time named as one, before "=" or ":", though its digits hold.
        PiiCase{Inn, "ts=1700000000", {}}, PiiCase{Inn, "ts=1700000008", {}},
        PiiCase{Inn, "\"timestamp\": 1700000008, created_at='1700000008' EPOCH:1700000008", {}},
        PiiCase{Inn, "start_time = 1700000008; Time:1700000008", {}},
        PiiCase{Inn, "tsx=1700000008 ts 1700000008 format=1700000008", {"1700000008", "1700000008", "1700000008"}},
        PiiCase{Inn, "ИНН: ts=1700000008", {"1700000008"}},
        PiiCase{Inn, "ИНН 1234567890", {"1234567890"}}, PiiCase{Inn, "Inn: 1234567890", {"1234567890"}},
        PiiCase{Inn, "client_inn=1234567890", {"1234567890"}},
        PiiCase{Inn, "паспортные данные 1234567890", {"1234567890"}},
        PiiCase{Inn, "PASSPORT_NO 1234567890", {"1234567890"}},
        PiiCase{Inn, "серия 1234567890", {"1234567890"}}, PiiCase{Inn, "серией 1234567890", {"1234567890"}},
        PiiCase{Inn, "серый 1234567890", {}}, PiiCase{Inn, "иннокентий 1234567890", {}},
        // The keyword must stand within the 24 characters before the number.
        PiiCase{Inn, "ИНН" + std::string(21, ' ') + "1234567890", {"1234567890"}},
        PiiCase{Inn, "ИНН" + std::string(22, ' ') + "1234567890", {}},
        PiiCase{Inn, "1234567890 ИНН", {}}));

// Digits inside a GUID's shape and one repeated digit are no INN, with a
// document keyword too; an INN beside other hex or hyphens is one.
INSTANTIATE_TEST_SUITE_P(
    InnBesideGuids, PiiRanges,
    ::testing::Values(
        PiiCase{Inn, "Ссылка=00000000-0000-0000-0000-000000000000, ИНН 000000000000", {}},
        PiiCase{Inn, "{9F1C2D3E-4B5A-6C7D-8E9F-500100732259}", {}},
        PiiCase{Inn, "ref=9f1c2d3e-4b5a-6c7d-8e9f-500100732259 ИНН 500100732259", {"500100732259"}},
        PiiCase{Inn, "ИНН 1111111111 и 0000000000", {}},
        PiiCase{Inn, "4b5a-6c7d-8e9f-500100732259 9f1c2d3e-4b5a-6c7d-500100732259", {"500100732259", "500100732259"}},
        PiiCase{Inn, "9f1c2d3e_4b5a_6c7d_8e9f-500100732259", {"500100732259"}}));

TEST(BuiltinPatterns, ComeInTheOrderOfTheTextMaskers) {
  const auto& entries = regex_pack::builtin_patterns();
  const std::vector<std::pair<MaskCategory, const regex_pack::BuiltinRegex*>> expected = {
      {MaskCategory::Email, &regex_pack::EMAIL}, {MaskCategory::Phone, &regex_pack::PHONE_RU},
      {MaskCategory::Snils, &regex_pack::SNILS}, {MaskCategory::Passport, &regex_pack::PASSPORT},
      {MaskCategory::Inn, &regex_pack::INN},     {MaskCategory::Secret, &regex_pack::SECRET},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].category, expected[i].first) << i;
    EXPECT_EQ(&entries[i].pattern, expected[i].second) << i;
  }
}

TEST(MaskingRanges, AreOnCharacterBoundariesOfCyrillicText) {
  const std::string text = "Ёлка: ivan@example.ru, ещё petr@example.ru";
  const auto ranges = regex_pack::masking_ranges(MaskCategory::Email, regex_pack::EMAIL, text);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(text.substr(ranges[1].start, ranges[1].end - ranges[1].start), "petr@example.ru");
  EXPECT_EQ(ranges[0].start, std::string("Ёлка: ").size());
}

TEST(MaskingRanges, HideTheRestOfTheTextWhenTheEngineGivesUp) {
  qel_observability::testing::ScopedCapture capture;
  // A quoted value this long outgrows the engine's depth limit.
  const std::string text = "user=ivan password=\"" + std::string(400'000, 'a') + "\" tail";
  const auto ranges = regex_pack::masking_ranges(MaskCategory::Secret, regex_pack::SECRET, text);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_LE(ranges[0].start, text.find("password"));
  EXPECT_EQ(ranges[0].end, text.size());
  EXPECT_TRUE(ranges[0].gave_up);
  EXPECT_TRUE(capture->contains(qel_observability::Level::Warn, "qel::anonymizer",
                                "anonymizer: pattern search gave up; hiding the rest of the text"));
}

TEST(MaskingRanges, HideTextThatIsNotUtf8) {
  const std::string text = "ivan@example.ru \xff";
  const auto ranges = regex_pack::masking_ranges(MaskCategory::Email, regex_pack::EMAIL, text);
  EXPECT_EQ(ranges, (std::vector<regex_pack::MaskingRange>{{0, text.size(), true}}));
}

TEST(NextCharEnd, StepsOverOneCharacter) {
  const std::string text = "aё";
  EXPECT_EQ(regex_pack::next_char_end(text, 0), 1u);
  EXPECT_EQ(regex_pack::next_char_end(text, 1), 3u);
  EXPECT_EQ(regex_pack::next_char_end(text, 3), 4u);
  EXPECT_EQ(regex_pack::next_char_end("", 0), 1u);
}

}  // namespace
