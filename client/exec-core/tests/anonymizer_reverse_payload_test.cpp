/*
 * Checks how JSON payloads get their pseudonyms replaced by real values from an SQLite-backed
 * store, and what is reported about it. The fixture seeds known rows and runs an operation on the
 * store's connection; the operation edits the payload in place and returns a ReverseOutcome, so
 * tests compare both. Tool calls also gain a listing of pairs and byte spans, which later tests
 * parse back on their own. Store failures are provoked with a broken row, and the last test
 * follows outcomes into the event ring.
 */
#include <gtest/gtest.h>

#include <qel_observability/testing/capture.hpp>

#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using namespace qel_exec_core::anonymizer::contour_reverse;
using nlohmann::json;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using Strings = std::vector<std::string>;

// A pair the bridge restored into the call.
RemaskPair restored(std::string pseudonym, std::string real_value) {
  // The flag takes part in the comparisons, and pairs parsed back from a payload are expected to
  // have it set too, so one helper serves both kinds of check.
  return {.pseudonym = std::move(pseudonym), .real_value = std::move(real_value), .restored = true};
}

constexpr std::string_view kAnonymizerReversePayloadTarget = "qel::anonymizer";

// Each test starts with the same two known pseudonyms. Anything else of the same shape, such as
// host_deadbeef, has no row and must stay as it is.
class ReversePayloadTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  ReversePayloadTest() {
    seed(MaskCategory::Host, "host_1a2b3c4d", "srv-1c-01");
    // The Cyrillic value is 11 characters but 19 bytes in UTF-8, so span checks that use it tell
    // byte offsets from character offsets.
    seed(MaskCategory::User, "user_0a1b2c3d", "Иванов И.И.");
  }

  using Unmask = ReverseOutcome (*)(json&, ValueSource);
  // The payload is captured by reference because the operations rewrite it in place; callers
  // inspect the same object after the call. The connection is valid for use inside the locked
  // callback.
  ReverseOutcome unmask(Unmask operation, json& payload) {
    return locked([operation, &payload](sqlite3* connection) { return operation(payload, connection); });
  }

  std::size_t warnings(const ScopedCapture& capture, std::string_view message) {
    const auto events = capture->with_target(kAnonymizerReversePayloadTarget);
    // Level and full message must both match, so a reworded log message makes the count zero and
    // the test fail.
    return std::ranges::count_if(events, [&](const auto& e) { return e.level == Level::Warn && e.message == message; });
  }
};

// The note under meta holds a known pseudonym outside args. Comparing the whole payload therefore
// also proves that nothing beyond args is restored.
json tool_call(json args) {
  return {{"tool_call_id", "c1"},
          {"mcp_server_id", "1c-rac"},
          {"tool", "sessions"},
          {"args", std::move(args)},
          {"meta", {{"note", "host_1a2b3c4d"}}}};
}

// Covers the full success path: nested strings are restored, the number and the unknown
// host_deadbeef stay, and the same facts appear both in the payload and in the outcome.
TEST_F(ReversePayloadTest, ToolCallArgumentsGetTheirRealValuesListedBesideThem) {
  json payload = tool_call({{"cluster", "host_1a2b3c4d"}, {"limit", 10}, {"who", {"user_0a1b2c3d", "host_deadbeef"}}});

  const ReverseOutcome outcome = unmask(unmask_tool_args, payload);

  // Built with the same helper, so every member other than args and the two added listings is
  // expected unchanged.
  json expected = tool_call({{"cluster", "srv-1c-01"}, {"limit", 10}, {"who", {"Иванов И.И.", "host_deadbeef"}}});
  expected["qel_unmasked_args"] = {{{"pseudonym", "host_1a2b3c4d"}, {"real_value", "srv-1c-01"}},
                                   {{"pseudonym", "user_0a1b2c3d"}, {"real_value", "Иванов И.И."}}};
  // Where each value went, by pointer and byte range of the restored text.
  expected["qel_restored_spans"] = {{"/cluster", {{0, 9, "host_1a2b3c4d"}}}, {"/who/0", {{0, 19, "user_0a1b2c3d"}}}};
  EXPECT_EQ(payload, expected);
  // Pointers are relative to args, not to the payload, hence "/cluster" and not "/args/cluster".
  // The array element is addressed by index, as in "/who/0".
  EXPECT_EQ(outcome.restored_spans, (RestoredSpans{{"/cluster", {{0, 9, "host_1a2b3c4d"}}},
                                                   {"/who/0", {{0, 19, "user_0a1b2c3d"}}}}));
  EXPECT_EQ(outcome.pseudonyms_used, (Strings{"host_1a2b3c4d", "user_0a1b2c3d"}));
  EXPECT_EQ(outcome.unmasked_pairs,
            (std::vector<RemaskPair>{restored("host_1a2b3c4d", "srv-1c-01"), restored("user_0a1b2c3d", "Иванов И.И.")}));
  // The masked text is the compact dump of args as they were before restoring, and the unknown
  // pseudonym is part of it. nlohmann::json sorts object keys, which fixes the order here.
  EXPECT_EQ(outcome.masked_text, R"({"cluster":"host_1a2b3c4d","limit":10,"who":["user_0a1b2c3d","host_deadbeef"]})");
}

// Each span is where its value lies in the text as restored: a value
// longer or shorter than its pseudonym moves the spans after it.
TEST_F(ReversePayloadTest, SpansAreWhereTheValuesLieInTheRestoredText) {
  json payload = tool_call({{"note", {{"text", "Сервер host_1a2b3c4d и user_0a1b2c3d, снова host_1a2b3c4d"}}}});
  const ReverseOutcome outcome = unmask(unmask_tool_args, payload);
  const std::string text = payload["args"]["note"]["text"];
  EXPECT_EQ(text, "Сервер srv-1c-01 и Иванов И.И., снова srv-1c-01");
  // One list per string value, in text order, with a repeated pseudonym getting a span for each
  // occurrence: host, user, host gives three.
  const std::vector<RestoredSpan>& spans = outcome.restored_spans.at("/note/text");
  ASSERT_EQ(spans.size(), 3u);
  for (const RestoredSpan& span : spans) {
    const std::string value = span.pseudonym == "host_1a2b3c4d" ? "srv-1c-01" : "Иванов И.И.";
    // The end offset is exclusive, so end minus begin is the value's length in bytes.
    EXPECT_EQ(text.substr(span.begin, span.end - span.begin), value) << span.pseudonym;
  }
  // "Сервер" takes 12 bytes and the space one, so the first value begins at 13 and, being 9 bytes
  // long, ends at 22. A space, the two-byte "и" and another space put the second at 26.
  EXPECT_EQ(spans[0].begin, 13u);
  EXPECT_EQ(spans[1].begin, 26u);
}

// The three qel_ members are for this side to write. Values that arrive with the payload must not
// survive, or a reader of the listing would take a forged pair for a restored one.
TEST_F(ReversePayloadTest, ReservedMembersFromTheServiceAreDroppedBeforeAnything) {
  const json forged = {{{"pseudonym", "host_1a2b3c4d"}, {"real_value", "evil"}}};
  struct Case {
    json payload;
    json expected;
  };
  // The failure mark goes whether it came as true or false. When args is itself a string, its span
  // is listed under the empty pointer, which in JSON Pointer means the whole value.
  const std::vector<Case> cases = {
      // No args at all.
      {{{"tool", "t"}, {"qel_unmasked_args", forged}, {"qel_mask_build_failed", true},
        {"qel_restored_spans", {{"/q", {{0, 3, "host_1a2b3c4d"}}}}}},
       {{"tool", "t"}}},
      // Args without any known pseudonym stay exactly as they came, and nothing is listed.
      {{{"args", {{"q", "host_deadbeef"}}}, {"qel_unmasked_args", forged}}, {{"args", {{"q", "host_deadbeef"}}}}},
      {{{"args", "host_1a2b3c4d"}, {"qel_mask_build_failed", false}},
       {{"args", "srv-1c-01"},
        {"qel_unmasked_args", {{{"pseudonym", "host_1a2b3c4d"}, {"real_value", "srv-1c-01"}}}},
        {"qel_restored_spans", {{"", {{0, 9, "host_1a2b3c4d"}}}}}}},
      // Not an object: nothing to do.
      {json::array({"host_1a2b3c4d"}), json::array({"host_1a2b3c4d"})},
  };
  for (const Case& c : cases) {
    // The operation changes its argument, so it works on a copy and the case stays intact for the
    // failure message.
    json payload = c.payload;
    unmask(unmask_tool_args, payload);
    EXPECT_EQ(payload, c.expected) << c.payload.dump();
  }
}

TEST_F(ReversePayloadTest, AToolCallThatCannotBeUnmaskedIsMarkedSoThatItNeverRuns) {
  // This row exists but cannot be read, so looking it up is an error. A pseudonym with no row
  // would merely be left in place.
  seed_broken_row("host_0badc0de");
  // The capture has to be alive before the operation runs, since the warning is logged during the
  // call.
  ScopedCapture capture;
  json payload = tool_call({{"cluster", "host_1a2b3c4d"}, {"other", "host_0badc0de"}});

  const ReverseOutcome outcome = unmask(unmask_tool_args, payload);

  // One failing lookup voids the whole outcome: host_1a2b3c4d could be resolved, yet it is not
  // reported as used.
  EXPECT_EQ(outcome, ReverseOutcome{});
  // Arguments are removed rather than left half restored, and the mark takes their place.
  // Unrelated members such as meta remain.
  EXPECT_FALSE(payload.contains("args"));
  EXPECT_FALSE(payload.contains("qel_unmasked_args"));
  EXPECT_EQ(payload["qel_mask_build_failed"], true);
  EXPECT_EQ(payload["meta"], (json{{"note", "host_1a2b3c4d"}}));
  EXPECT_EQ(warnings(capture, "reverse unmask tool_call args failed; passing through masked"), 1u);
  const auto warned =
      capture->find(Level::Warn, kAnonymizerReversePayloadTarget, "reverse unmask tool_call args failed; passing through masked");
  EXPECT_TRUE(warned->field_text("error")->starts_with("anonymizer db error: "));
}

// Unlike tool calls, these payloads have no args member to limit the work: strings at any depth
// are restored, and neither pairs nor spans are reported.
TEST_F(ReversePayloadTest, EveryTextOfAnAssistantPayloadIsUnmasked) {
  json message = {{"text", "Проверьте host_1a2b3c4d"}, {"blocks", {{{"caption", "user_0a1b2c3d"}}}}};
  const ReverseOutcome outcome = unmask(unmask_payload, message);
  EXPECT_EQ(message, (json{{"text", "Проверьте srv-1c-01"}, {"blocks", {{{"caption", "Иванов И.И."}}}}}));
  // The masked text is the original top-level "text" alone. The caption adds its pseudonym to the
  // used list but not to that text.
  EXPECT_EQ(outcome, (ReverseOutcome{{"host_1a2b3c4d", "user_0a1b2c3d"}, {}, "Проверьте host_1a2b3c4d"}));

  // A chunk without a string text is unmasked too, with no masked text.
  json chunk = {{"delta", "host_1a2b3c4d"}, {"text", 5}};
  // A numeric "text" leaves the masked text unset, while the pseudonym found in "delta" is still
  // counted.
  EXPECT_EQ(unmask(unmask_payload, chunk), (ReverseOutcome{{"host_1a2b3c4d"}, {}, std::nullopt}));
  EXPECT_EQ(chunk, (json{{"delta", "srv-1c-01"}, {"text", 5}}));

  // Each envelope stands alone: halves of a pseudonym are no pseudonym.
  for (const char* half : {"host_1a2b", "3c4d"}) {
    json part = {{"text", half}};
    // Nothing was restored, so the outcome is wholly empty. The masked text stays unset even
    // though "text" is a string.
    EXPECT_EQ(unmask(unmask_payload, part), ReverseOutcome{});
    EXPECT_EQ(part, (json{{"text", half}}));
  }
}

// The technical details keep their pseudonym even when it is known, so the two members of one
// error can differ in form.
TEST_F(ReversePayloadTest, OnlyTheHumanMessageOfAnErrorIsUnmasked) {
  json error = {{"human_message", "Нет связи с host_1a2b3c4d"}, {"technical_details", "host_1a2b3c4d: refused"}};
  const ReverseOutcome outcome = unmask(unmask_human_message, error);
  EXPECT_EQ(error["human_message"], "Нет связи с srv-1c-01");
  EXPECT_EQ(error["technical_details"], "host_1a2b3c4d: refused");
  EXPECT_EQ(outcome, (ReverseOutcome{{"host_1a2b3c4d"}, {}, "Нет связи с host_1a2b3c4d"}));

  // Three payloads with nothing to restore: the member is absent, it is not a string, or the
  // payload is not an object. Each must come back unchanged with an empty outcome.
  for (json untouched :
       {json{{"technical_details", "host_1a2b3c4d"}}, json{{"human_message", 3}}, json("host_1a2b3c4d")}) {
    const json before = untouched;
    EXPECT_EQ(unmask(unmask_human_message, untouched), ReverseOutcome{});
    EXPECT_EQ(untouched, before);
  }
}

// These payloads are kept on failure, in contrast to tool call arguments, which are dropped. The
// readable host_1a2b3c4d also stays masked, so a text is never partly restored.
TEST_F(ReversePayloadTest, AssistantTextsAndErrorsPassMaskedWhenTheStoreFails) {
  seed_broken_row("host_0badc0de");
  ScopedCapture capture;
  json message = {{"text", "host_1a2b3c4d и host_0badc0de"}};
  json error = {{"human_message", "host_0badc0de"}};
  EXPECT_EQ(unmask(unmask_payload, message), ReverseOutcome{});
  EXPECT_EQ(unmask(unmask_human_message, error), ReverseOutcome{});
  EXPECT_EQ(message, (json{{"text", "host_1a2b3c4d и host_0badc0de"}}));
  EXPECT_EQ(error, (json{{"human_message", "host_0badc0de"}}));
  // Each operation logs its own message once, which lets the two failures be told apart.
  EXPECT_EQ(warnings(capture, "reverse unmask payload failed; passing through masked"), 1u);
  EXPECT_EQ(warnings(capture, "reverse unmask error message failed; passing through masked"), 1u);
}

// A bad entry is skipped on its own and the rest are kept. An entry needs both members as strings;
// an empty real value is accepted and extra members are ignored.
TEST(ReverseUnmaskedPairs, OnlyWellFormedEntriesAreRead) {
  const json payload = {{"qel_unmasked_args",
                         {{{"pseudonym", "host_1a2b3c4d"}, {"real_value", "srv-1c-01"}},
                          {{"pseudonym", "host_1a2b3c4d"}},
                          {{"pseudonym", 1}, {"real_value", "x"}},
                          "host_1a2b3c4d",
                          {{"pseudonym", "user_0a1b2c3d"}, {"real_value", ""}, {"extra", true}}}}};
  EXPECT_EQ(read_unmasked_pairs(payload),
            (std::vector<RemaskPair>{restored("host_1a2b3c4d", "srv-1c-01"), restored("user_0a1b2c3d", "")}));
  // A listing that is an object instead of an array, a payload that is not an object and a missing
  // listing all give no pairs rather than an error.
  for (const json& other : {json{{"qel_unmasked_args", {{"pseudonym", "p"}}}}, json::array(), json{{"args", 1}}}) {
    EXPECT_TRUE(read_unmasked_pairs(other).empty()) << other.dump();
  }
}

// Spans are read back as listed; any that is empty, out of order or
// overlapping makes the whole listing unknown, as does its absence.
TEST(ReverseRestoredSpans, AreReadBackOrNotAtAll) {
  // Ranges that touch are valid, as 0 to 4 followed by 4 to 9, because the end is exclusive. A
  // pointer with no spans also survives the round trip.
  const RestoredSpans spans{{"/a", {{0, 4, "host_1a2b3c4d"}, {4, 9, "user_0a1b2c3d"}}}, {"/b/0", {}}};
  EXPECT_EQ(read_restored_spans(json{{"qel_restored_spans", restored_spans_json(spans)}}), spans);
  // Besides bad ranges, the wrong shapes are a negative end, an entry without its pseudonym, a
  // string in place of a list, and a listing that is not an object.
  for (const json& listed : {json{{"/a", {{3, 3, "p"}}}}, json{{"/a", {{4, 9, "p"}, {0, 4, "q"}}}},
                             json{{"/a", {{0, 5, "p"}, {4, 9, "q"}}}}, json{{"/a", {{0, -1, "p"}}}},
                             json{{"/a", {{0, 1}}}}, json{{"/a", "x"}}, json::array()}) {
    EXPECT_EQ(read_restored_spans(json{{"qel_restored_spans", listed}}), std::nullopt) << listed.dump();
  }
  EXPECT_EQ(read_restored_spans(json::object()), std::nullopt);
}

// Removes both the arguments and their pair listing and keeps other members. A payload that is not
// an object cannot carry the mark and is left alone.
TEST(ReverseMarkMaskBuildFailed, DropsTheArgumentsOfAnObjectPayload) {
  json payload = {{"args", {{"a", 1}}}, {"qel_unmasked_args", json::array()}, {"tool", "t"}};
  mark_mask_build_failed(payload);
  EXPECT_EQ(payload, (json{{"qel_mask_build_failed", true}, {"tool", "t"}}));
  json text = "args";
  mark_mask_build_failed(text);
  EXPECT_EQ(text, "args");
}

TEST(ReverseRecordEvent, RecordsAnInboundEventOnlyWhenSomethingWasUnmasked) {
  qel_platform::testing::FakeClock clock;
  mapping_events::MaskingEventRing ring(10);
  qel_exec_proto::Envelope envelope;
  envelope.type = "assistant_message";
  envelope.trace_id = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();
  envelope.session_id = qel_base::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();

  // An empty outcome adds nothing to the ring.
  record_event(ring, clock, envelope, mapping_events::EnvelopeType::AssistantMessage, {});
  EXPECT_TRUE(ring.recent(10).empty());

  record_event(ring, clock, envelope, mapping_events::EnvelopeType::AssistantChunk,
               {{"host_1a2b3c4d"}, {}, std::nullopt});
  // No pseudonyms are listed here, but a masked text is present, and that is enough for the event
  // to be recorded.
  record_event(ring, clock, envelope, mapping_events::EnvelopeType::ToolCall, {{}, {}, "{}"});
  const auto events = ring.recent(10);
  ASSERT_EQ(events.size(), 2u);
  // Events come back newest first, so the chunk recorded earlier is at index 1. Its type comes
  // from the argument, not from envelope.type, which still says "assistant_message".
  EXPECT_EQ(events[1], (mapping_events::MaskingEvent{.timestamp = clock.now(),
                                                     .direction = mapping_events::Direction::Inbound,
                                                     .envelope_type = mapping_events::EnvelopeType::AssistantChunk,
                                                     .session_id = envelope.session_id,
                                                     .trace_id = envelope.trace_id,
                                                     .masked_text = std::nullopt,
                                                     .pseudonyms_used = {"host_1a2b3c4d"}}));
  EXPECT_EQ(events[0].envelope_type, mapping_events::EnvelopeType::ToolCall);
  EXPECT_EQ(events[0].masked_text, "{}");
}

}  // namespace
