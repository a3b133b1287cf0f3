/*
 * Checks how repeated failures of a background job are folded into one alert. cause_key turns an
 * error text into a comparable key, and FailureStreak counts failures in a row that share a key,
 * logs an error at the third and logs a recovery when a success ends an alerted streak. Logged
 * events are read through a ScopedCapture, which must be open before the failures are recorded,
 * while note_failure hands the alert back as a value.
 */
#include "qel_exec_core/failure_streak.hpp"

#include <gtest/gtest.h>

#include "qel_observability/testing/capture.hpp"

namespace {

using namespace qel_exec_core::failure_streak;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::string_view keeps_failing = "background job keeps failing with the same cause";
constexpr std::string_view recovered = "background job recovered";

struct KeyCase {
  std::string name;
  std::string text;
  std::string key;
};

class CauseKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CauseKey, Normalises) { EXPECT_EQ(cause_key(GetParam().text), GetParam().key); }

// The first quote mark decides which mark closes it, so the apostrophe inside "b 'c" opens
// nothing. An apostrophe within a word counts as a mark too: the one in Can't pairs with the one
// before C:, and without a partner it leaves the text as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, CauseKey,
    ::testing::Values(KeyCase{"blanks_and_case", "  Connection   REFUSED\tby\u00A0peer ", "connection refused by peer"},
                    KeyCase{"quoted_details", "host 'srv-01' said \"no\" «Ошибка» ''", "host '…' said \"…\" «…» '…'"},
                    KeyCase{"nested_quotes_inside", "a \"b 'c\" d", "a \"…\" d"},
                    KeyCase{"a_later_apostrophe_closes", "Can't connect to 'C:\\x", "can'…'c:\\x"},
                    KeyCase{"unpaired_apostrophe_keeps_the_tail", "Can't connect to C:\\x", "can't connect to c:\\x"},
                    KeyCase{"lower_case_is_full", "ОШИБКА İ", "ошибка i\u0307"},
                    KeyCase{"first_eighty_characters", std::string(100, 'X'), std::string(80, 'x')}),
    [](const auto& info) { return info.param.name; });

TEST(CauseKey, CountsCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Ж";
  std::string key;
  // Each of these letters takes two bytes in UTF-8, so the key is 160 bytes long; a limit counted
  // in bytes would keep only 40 letters.
  for (int i = 0; i < 80; ++i) key += "ж";
  EXPECT_EQ(cause_key(text), key);
}

TEST(FailureStreak, SameCauseThreeTimesAlertsOnce) {
  ScopedCapture capture;
  FailureStreak streak("ops_history");
  streak.record_failure("Cannot reach 'srv-a':  timeout");
  // Differs in case, blanks and host, yet gives the same key, so the count goes on.
  streak.record_failure("cannot reach 'srv-b': timeout");
  EXPECT_FALSE(capture->contains(Level::Error, "qel::alert", keeps_failing));
  streak.record_failure("Cannot reach 'srv-c': timeout");
  streak.record_failure("Cannot reach 'srv-d': timeout");
  const auto alerts = capture->with_target("qel::alert");
  ASSERT_EQ(alerts.size(), 1u);
  const auto& alert = alerts[0];
  EXPECT_EQ(alert.level, Level::Error);
  EXPECT_EQ(alert.message, keeps_failing);
  EXPECT_EQ(alert.field_text("tags.fingerprint"), "ops_history: cannot reach '…': timeout");
  EXPECT_EQ(alert.field_text("tags.job"), "ops_history");
  EXPECT_EQ(alert.field_text("cause"), "cannot reach '…': timeout");
  EXPECT_EQ(alert.field_text("failures"), "3");
  // The alert carries the third text as it was given, not the key. The fourth failure adds no
  // alert.
  EXPECT_EQ(alert.field_text("error"), "Cannot reach 'srv-c': timeout");
}

TEST(FailureStreak, ANewCauseRestartsTheCount) {
  ScopedCapture capture;
  FailureStreak streak("collector");
  // Five failures in a row, but B starts again at one, so the alert comes with the fifth and says
  // 3.
  for (const auto* text : {"A", "A", "B", "B", "B"}) streak.record_failure(text);
  const auto alerts = capture->with_target("qel::alert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].field_text("cause"), "b");
  EXPECT_EQ(alerts[0].field_text("failures"), "3");
}

TEST(FailureStreak, RecoveryIsLoggedOnlyAfterAnAlert) {
  ScopedCapture capture;
  FailureStreak quiet("a");
  quiet.record_failure("x");
  quiet.record_failure("x");
  quiet.record_success();
  EXPECT_TRUE(capture->events().empty());

  FailureStreak loud("b");
  // The fourth failure is silent but still counted, so the recovery reports 4.
  for (int i = 0; i < 4; ++i) loud.record_failure("x");
  loud.record_success();
  const auto done = capture->find(Level::Info, "qel::alert", recovered);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->field_text("job"), "b");
  EXPECT_EQ(done->field_text("cause"), "x");
  EXPECT_EQ(done->field_text("failures"), "4");
  EXPECT_EQ(loud.count(), 0u);
  EXPECT_FALSE(loud.alerted());
  loud.record_success();
  // The alert and one recovery: a success after the streak was reset logs nothing more.
  EXPECT_EQ(capture->with_target("qel::alert").size(), 2u);
}

TEST(FailureStreak, AnAlertedStreakKeepsItsMarkAcrossANewCause) {
  FailureStreak streak("w");
  for (int i = 0; i < 3; ++i) streak.record_failure("x");
  // The new cause sets the count back to one but leaves the alerted mark. The mark does not hold
  // back the next alert either: the third "y" raises one.
  EXPECT_EQ(streak.note_failure("y"), std::nullopt);
  EXPECT_TRUE(streak.alerted());
  EXPECT_EQ(streak.note_failure("y"), std::nullopt);
  EXPECT_EQ(streak.note_failure("y"), (StreakAlert{KeepsFailing{3, "y"}}));
}

TEST(FailureStreak, TheLoggedTextIsCutAtThreeHundredCharacters) {
  ScopedCapture capture;
  FailureStreak streak("long");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "ы";
  for (int i = 0; i < 3; ++i) streak.record_failure(text);
  const auto alert = capture->find(Level::Error, "qel::alert", keeps_failing);
  ASSERT_TRUE(alert.has_value());
  // 300 two-byte letters make 600 bytes, and the 80 letters of the key make 160.
  EXPECT_EQ(*alert->field_text("error"), text.substr(0, 600));
  EXPECT_EQ(*alert->field_text("cause"), text.substr(0, 160));
}

}  // namespace
