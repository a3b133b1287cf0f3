// qel.log.write: the window's records in the program log, masked and capped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "commands/log.hpp"
#include "commands/payload.hpp"

namespace qel_executor::testing {
namespace {

using qel_observability::testing::CapturedEvent;

// Sends qel.log.write requests through a Harness and inspects what reaches the program log. The
// helper here keeps only events with the target qel::ui, in log order, because the harness log
// also collects events from other targets. The tests follow a record through masking, cutting to
// the size limit and reading of the level, and check that a refused payload logs no such event.
// The cutting and the cleaning of refusal texts are also tested directly, through cap_text and
// without_value.
std::vector<CapturedEvent> ui_events(Harness& h) {
  std::vector<CapturedEvent> out;
  for (auto& event : h.logs->events()) {
    if (event.target == "qel::ui") out.push_back(std::move(event));
  }
  return out;
}

TEST(LogWrite, RecordGoesToTheProgramLogMasked) {
  Harness h;
  EXPECT_TRUE(is_ack(h.send("qel.log.write", {{"level", "warn"},
                                               {"message", "onboarding: token=abcdef1234567890"},
                                               {"context", {{"step", 2}, {"password", "Hunter2Secret!"}}}})));
  const auto events = ui_events(h);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, qel_observability::Level::Warn);
  EXPECT_EQ(events[0].message.find("abcdef1234567890"), std::string::npos);
  EXPECT_EQ(events[0].field_text("source"), "ui");
  EXPECT_EQ(events[0].field_text("trace_id"), "11111111-2222-4333-8444-555555555555");
  const std::string context = events[0].field_text("context_json").value();
  // The search leaves out the final "!", so a value that was only partly masked would still be
  // caught. The harmless step next to it must remain readable.
  EXPECT_EQ(context.find("Hunter2Secret"), std::string::npos);
  EXPECT_THAT(context, ::testing::HasSubstr(R"("step":2)"));
}

TEST(LogWrite, ContextForms) {
  // A missing and a null context both log an empty string. A plain string is logged as JSON, so it
  // keeps its quotes. An empty message is accepted.
  for (const auto& [payload, expected] : std::vector<std::pair<Value, std::string>>{
           {Value{{"level", "info"}, {"message", ""}}, ""},
           {Value{{"level", "info"}, {"message", ""}, {"context", nullptr}}, ""},
           {Value{{"level", "debug"}, {"message", "m"}, {"context", "plain"}}, R"("plain")"}}) {
    // A new Harness for each case keeps earlier events out, so exactly one is expected.
    Harness h;
    EXPECT_TRUE(is_ack(h.send("qel.log.write", payload)));
    const auto events = ui_events(h);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field_text("context_json"), expected);
  }
}

TEST(LogWrite, RunawayRecordIsCutWithAVisibleMark) {
  Harness h;
  // One megabyte, 1,048,576 bytes, used for both the message and the context, since each is cut
  // separately.
  const std::string huge(1 << 20, 'x');
  EXPECT_TRUE(is_ack(h.send("qel.log.write", {{"level", "error"}, {"message", huge}, {"context", {{"blob", huge}}}})));
  const auto events = ui_events(h);
  ASSERT_EQ(events.size(), 1u);
  // The mark counts towards the limit: the message ends with it and still fits.
  EXPECT_LE(events[0].message.size(), commands::log::kMaxTextBytes);
  EXPECT_TRUE(events[0].message.ends_with(commands::log::kCutMark));
  EXPECT_LE(events[0].field_text("context_json")->size(), commands::log::kMaxTextBytes);
}

TEST(LogWrite, CutKeepsWholeCharacters) {
  // Despite its name this holds 100 Latin letters of one byte each; the two-byte letters are added
  // to text below.
  const std::string cyrillic(100, 'x');
  std::string text = cyrillic;
  for (int i = 0; i < 20; ++i) text += "ж";
  // After the mark is set aside, 103 bytes are left for text. The 100 single-byte letters and one
  // two-byte letter take 102; a second would need 104, so the spare byte stays unused rather than
  // holding half a letter.
  const std::string cut = commands::log::cap_text(text, 100 + commands::log::kCutMark.size() + 3);
  EXPECT_EQ(cut, cyrillic + "ж" + std::string(commands::log::kCutMark));
  // Text within the limit comes back unchanged and without a mark.
  EXPECT_EQ(commands::log::cap_text("short"), "short");
}

TEST(LogWrite, LevelAlsoAsAnObjectNamingIt) {
  Harness h;
  // A level may be an object whose only key names it, provided that the value is null; with 1 as
  // the value it is refused.
  EXPECT_TRUE(is_ack(h.send("qel.log.write", {{"level", {{"error", nullptr}}}, {"message", "m"}})));
  EXPECT_EQ(ui_events(h).at(0).level, qel_observability::Level::Error);
  EXPECT_EQ(error_of(h.send("qel.log.write", {{"level", {{"error", 1}}}, {"message", "m"}})).detail(),
            "invalid type: map, expected enum UiLevel");
}

TEST(LogWrite, RefusedPayloadsWriteNothing) {
  // Level names are matched with case, and the refusal for 5 tells its type but not the number, so
  // the text never repeats what was sent.
  for (const auto& [payload, detail] : std::vector<std::pair<Value, std::string>>{
           {Value{{"level", "Warn"}, {"message", "m"}}, "unknown variant, expected one of `error`, `warn`, `info`, `debug`"},
           {Value{{"level", "info"}, {"message", 5}}, "invalid type: integer, expected a string"},
           {Value{{"message", "m"}}, "missing field `level`"},
           {nullptr, "invalid type: null, expected struct LogWritePayload"}}) {
    Harness h;
    const auto outcome = h.send("qel.log.write", payload);
    EXPECT_EQ(error_of(outcome).detail(), detail);
    EXPECT_TRUE(ui_events(h).empty());
  }
}

TEST(PayloadRefusal, NeverQuotesTheValue) {
  // The first value contains a quote and its own ", expected x". Cutting at the first such phrase
  // would leave part of the value, so the text kept must start at the last one. A field name is
  // not a value and stays, as in the last case.
  for (const auto& [message, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"(invalid type: string "s3cr3t, expected x", expected u32)", "invalid type: string, expected u32"},
           {"invalid value: integer `300`, expected u8", "invalid value: integer, expected u8"},
           {"invalid type: floating point `2.5`, expected i64", "invalid type: floating point, expected i64"},
           {"invalid type: boolean `true`, expected a string", "invalid type: boolean, expected a string"},
           {"unknown variant `p@ss`, expected `a` or `b`", "unknown variant, expected `a` or `b`"},
           {"UUID parsing failed: invalid character: found `z` at 3", "UUID parsing failed"},
           {"missing field `secret`", "missing field `secret`"}}) {
    EXPECT_EQ(commands::without_value(qel_base::records::Error{.message = message}), expected);
  }
}

}  // namespace
}  // namespace qel_executor::testing
