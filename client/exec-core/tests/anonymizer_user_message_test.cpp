/*
 * Checks how a user's message is masked before it is sent: a well-formed screen marker on the
 * first line passes byte for byte, and the text after it is masked. Expected texts are built with
 * `pseudonym::assign`, which has to give the same pseudonym for the same category and value as the
 * masking does. The tests also look at what a call leaves behind: one event in the fixture's ring
 * on success, none on failure, and alias rows in the database.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anonymizer_user_fixture.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/db/mapping.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using qel_exec_core::anonymizer::testing::UserMessageTest;

// 1234567894 has a valid INN check digit, so in a body it is masked.
constexpr std::string_view kMarker = "[[qel-screen from=1234567894 to=1234567894 infobase=trade_01]]\n";

// The same number stands in the marker and in the body, so only its place decides whether it is
// masked. Its check digit holds: the weighted sum of the first nine digits is 279, and 279 mod 11
// is 4, the last digit.
TEST_F(UserMessageTest, SendsTheMarkerLineAsItIsAndMasksTheRest) {
  const std::string message = std::string(kMarker) + "Итог за период 1234567894";
  const auto result = mask(message);
  ASSERT_TRUE(result.has_value());
  const std::string inn = pseudonym::assign(MaskCategory::Inn, "1234567894");
  EXPECT_EQ(result->masked_text, std::string(kMarker) + "Итог за период " + inn);
  EXPECT_EQ(result->replacements_used, std::vector<std::string>{inn});
}

// The marker line ends after "\r\n"; losing or moving the "\r" would change the text that is sent.
TEST_F(UserMessageTest, KeepsBothBytesOfAWindowsLineBreakInTheMarker) {
  const std::string marker = "[[qel-screen from=1 to=2 infobase=x]]\r\n";
  EXPECT_EQ(masked(marker + "mail a@example.ru"),
            marker + "mail " + pseudonym::assign(MaskCategory::Email, "a@example.ru"));
}

TEST_F(UserMessageTest, SendsAMessageOfOnlyAMarkerUnchangedAndStillRecordsIt) {
  const auto result = mask(kMarker);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->masked_text, kMarker);
  EXPECT_TRUE(result->replacements_used.empty());
  EXPECT_EQ(ring_.recent(10).size(), 1u);
}

// Five finds give three entries: the repeated address counts once, and the two different passwords
// share one replacement text. The expected list is sorted because the order is that of the bytes,
// not of the message.
TEST_F(UserMessageTest, ListsEachReplacementOnceInByteOrder) {
  const auto result = mask("a@example.ru, ещё раз a@example.ru; password=one и pwd=two\nи b@example.ru");
  ASSERT_TRUE(result.has_value());
  const std::string a = pseudonym::assign(MaskCategory::Email, "a@example.ru");
  const std::string b = pseudonym::assign(MaskCategory::Email, "b@example.ru");
  EXPECT_EQ(result->masked_text, a + ", ещё раз " + a + "; password=[скрыто: секрет] и pwd=[скрыто: секрет]\nи " + b);
  std::vector<std::string> expected = {a, b, std::string(kSecretReplacement)};
  std::ranges::sort(expected);
  EXPECT_EQ(result->replacements_used, expected);
}

TEST_F(UserMessageTest, RecordsOneOutboundEventWithTheMaskedText) {
  // A set clock lets the event's timestamp be compared exactly.
  clock_.set_unix_seconds(1'750'000'000);
  const auto result = mask("пишите a@example.ru");
  ASSERT_TRUE(result.has_value());
  // Asking for up to ten events, not one, lets a second record of the same message show up in the
  // size check.
  const auto events = ring_.recent(10);
  ASSERT_EQ(events.size(), 1u);
  const mapping_events::MaskingEvent& event = events.front();
  EXPECT_EQ(event.timestamp, clock_.now());
  EXPECT_EQ(event.direction, mapping_events::Direction::Outbound);
  EXPECT_EQ(event.envelope_type, mapping_events::EnvelopeType::UserMessage);
  EXPECT_EQ(event.session_id, session_);
  EXPECT_EQ(event.trace_id, trace_);
  EXPECT_EQ(event.masked_text, result->masked_text);
  EXPECT_EQ(event.pseudonyms_used, result->replacements_used);
}

TEST_F(UserMessageTest, SendsAMessageWithoutFindsUnchanged) {
  // Without a session the event is still recorded, with its session id empty.
  session_.reset();
  const std::string message = "Почему тормозит проведение документов?";
  EXPECT_EQ(masked(message), message);
  const auto events = ring_.recent(10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().session_id, std::nullopt);
  EXPECT_EQ(events.front().masked_text, message);
  EXPECT_TRUE(events.front().pseudonyms_used.empty());
}

TEST_F(UserMessageTest, RecordsPseudonymsForReverseUnmasking) {
  ASSERT_TRUE(mask("тел. +7 912 345-67-89").has_value());
  const auto row = qel_exec_core::db::mapping::find_by_value(db(), "+7 912 345-67-89");
  // Two layers are checked: the outer one says that the query worked, the inner one that a row was
  // found.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->pseudonym, pseudonym::assign(MaskCategory::Phone, "+7 912 345-67-89"));
  EXPECT_EQ((*row)->source, "regex");
}

TEST_F(UserMessageTest, FailsWithoutAnEventWhenTheMappingFails) {
  // The trigger refuses only the second address, so the call fails after the first one has already
  // been stored.
  exec("CREATE TRIGGER refuse_b BEFORE INSERT ON mapping_aliases WHEN NEW.real_value = 'b@example.ru' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto result = mask("a@example.ru и b@example.ru");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), AnonymizerError::Kind::Db);
  EXPECT_TRUE(ring_.recent(10).empty());
  // The row made for the earlier find stays.
  EXPECT_EQ(scalar("SELECT real_value FROM mapping_aliases"), "a@example.ru");
}

// Each parameter is a marker-like line that breaks the marker's form in one way.
class NotAMarker : public UserMessageTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(NotAMarker, IsMaskedLikeAnyOtherText) {
  const std::string message = GetParam() + "текст";
  const std::string inn = pseudonym::assign(MaskCategory::Inn, "1234567894");
  std::string expected = message;
  // Searching from the start after each replacement ends only because the pseudonym doesn't
  // contain the number itself.
  for (std::size_t at = expected.find("1234567894"); at != std::string::npos; at = expected.find("1234567894")) {
    expected.replace(at, 10, inn);
  }
  EXPECT_EQ(masked(message), expected);
}

// In order: a `to` of 16 digits, a blank in the infobase name, a name in Cyrillic, an unknown
// `cmode`, no line break, a lone "\r", a leading blank, and a marker that isn't on the first line.
// In the first one only `from` is replaced, since 1234567890123456 doesn't contain 1234567894.
INSTANTIATE_TEST_SUITE_P(
    Lines, NotAMarker,
    ::testing::Values("[[qel-screen from=1234567894 to=1234567890123456 infobase=trade]]\n",
                      "[[qel-screen from=1234567894 to=1 infobase=my trade]]\n",
                      "[[qel-screen from=1234567894 to=1 infobase=торговля]]\n",
                      "[[qel-screen from=1234567894 to=1 infobase=trade cmode=other cfrom=1 cto=2]]\n",
                      "[[qel-screen from=1234567894 to=1 infobase=trade]] ",
                      "[[qel-screen from=1234567894 to=1 infobase=trade]]\r",
                      " [[qel-screen from=1234567894 to=1 infobase=trade]]\n",
                      "Вопрос\n[[qel-screen from=1234567894 to=1 infobase=trade]]\n"));

// The compared period may end before it starts (`cto=7`), and the name may hold dots, hyphens,
// underscores and capitals: the form of the fields counts, not the order of the times.
TEST_F(UserMessageTest, KeepsAMarkerWithAComparedPeriod) {
  const std::string marker =
      "[[qel-screen from=1234567894 to=1234567894 infobase=a.b-c_D9 cmode=baseline cfrom=1234567894 cto=7]]\n";
  EXPECT_EQ(masked(marker), marker);
}

}  // namespace
