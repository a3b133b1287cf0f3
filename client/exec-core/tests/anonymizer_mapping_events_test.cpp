#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qel_platform/testing/fake_clock.hpp>

#include "qel_exec_core/anonymizer/mapping_events.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using namespace qel_exec_core::anonymizer::mapping_events;

qel_base::Uuid trace(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = n;
  return qel_base::Uuid(bytes);
}

MaskingEvent event(std::uint8_t n) {
  return {.timestamp = {},
          .direction = Direction::Inbound,
          .envelope_type = EnvelopeType::ToolCall,
          .session_id = std::nullopt,
          .trace_id = trace(n),
          .masked_text = std::nullopt,
          .pseudonyms_used = {}};
}

std::vector<std::uint8_t> traces_of(const std::vector<MaskingEvent>& events) {
  std::vector<std::uint8_t> out;
  for (const MaskingEvent& e : events) out.push_back(e.trace_id.bytes()[15]);
  return out;
}

TEST(MaskingEventRing, KeepsTheNewestUpToItsCapacity) {
  MaskingEventRing ring(MaskingEventRing::kDesktopCapacity);
  for (int i = 0; i < 201; ++i) ring.push(event(static_cast<std::uint8_t>(i)));
  const auto all = ring.recent(500);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().trace_id, trace(200));
  EXPECT_EQ(all.back().trace_id, trace(1));
}

TEST(MaskingEventRing, RecentGivesTheNewestFirstWithinTheLimit) {
  MaskingEventRing ring(3);
  EXPECT_TRUE(ring.recent(50).empty());
  for (std::uint8_t i = 1; i <= 5; ++i) ring.push(event(i));
  EXPECT_EQ(traces_of(ring.recent(50)), (std::vector<std::uint8_t>{5, 4, 3}));
  EXPECT_EQ(traces_of(ring.recent(2)), (std::vector<std::uint8_t>{5, 4}));
  EXPECT_TRUE(ring.recent(0).empty());
}

TEST(MaskingEventRing, ARingOfTenAnsweredWithLimitFifty) {
  MaskingEventRing ring(200);
  for (std::uint8_t i = 1; i <= 10; ++i) ring.push(event(i));
  EXPECT_EQ(traces_of(ring.recent(50)), (std::vector<std::uint8_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(MaskingEventRing, KeepsAtMostFourKilobytesOfTextCutBetweenCharacters) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const auto cyrillic = [](int n) {
    std::string s = "aa";
    for (int i = 0; i < n; ++i) s += "Ж";
    return s;
  };
  const std::vector<Case> cases = {
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4097, 'a'), std::string(4093, 'a') + "…"},
      // "Ж" is two bytes: the one that would be split is left out whole.
      {cyrillic(2100), cyrillic(2045) + "…"},
      {std::string(8 << 20, 'p'), std::string(4093, 'p') + "…"},
  };
  for (const Case& c : cases) {
    MaskingEventRing ring(2);
    MaskingEvent pushed = event(1);
    pushed.masked_text = c.text;
    ring.push(std::move(pushed));
    const auto kept = ring.recent(1).front().masked_text;
    ASSERT_TRUE(kept.has_value());
    EXPECT_LE(kept->size(), MaskingEventRing::kTextBytes);
    EXPECT_EQ(*kept, c.kept) << c.text.size();
  }
}

// A result that masked many values keeps the first thousand of its
// pseudonyms and the number of the rest.
TEST(RecordResultMasking, KeepsAThousandPseudonymsAndCountsTheRest) {
  qel_platform::testing::FakeClock clock;
  MaskingEventRing ring(2);
  for (const std::size_t count : {std::size_t{1000}, std::size_t{100'000}}) {
    std::vector<MaskFinding> findings;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string digits = std::to_string(10'000'000 + i);
      findings.push_back({"u" + digits, "email_" + digits, FindingSource::Freetext, MaskCategory::Email});
    }
    record_result_masking(ring, clock, findings, trace(1), std::nullopt);
    const MaskingEvent kept = ring.recent(1).front();
    ASSERT_EQ(kept.pseudonyms_used.size(), MaskingEventRing::kPseudonymsKept) << count;
    EXPECT_EQ(kept.pseudonyms_used.front(), "email_10000000");
    EXPECT_EQ(kept.pseudonyms_used.back(), "email_10000999");
    EXPECT_EQ(kept.pseudonyms_omitted, count - MaskingEventRing::kPseudonymsKept);
  }
}

TEST(RecordResultMasking, ListsDistinctReplacementsInByteOrder) {
  qel_platform::testing::FakeClock clock;
  MaskingEventRing ring(200);
  const std::vector<MaskFinding> findings = {
      {"b", "ws_22222222", FindingSource::Schema, MaskCategory::Ws},
      {"pw", "[скрыто: секрет]", FindingSource::Freetext, MaskCategory::Secret},
      {"a", "host_11111111", FindingSource::Schema, MaskCategory::Host},
      {"b", "ws_22222222", FindingSource::Schema, MaskCategory::Ws},
  };
  record_result_masking(ring, clock, findings, trace(7), trace(9));
  record_result_masking(ring, clock, {}, trace(8), std::nullopt);
  const auto events = ring.recent(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].pseudonyms_used.empty());
  EXPECT_EQ(events[0].session_id, std::nullopt);
  const MaskingEvent& masked = events[1];
  EXPECT_EQ(masked.pseudonyms_used, (std::vector<std::string>{"[скрыто: секрет]", "host_11111111", "ws_22222222"}));
  EXPECT_EQ(masked.direction, Direction::Outbound);
  EXPECT_EQ(masked.envelope_type, EnvelopeType::ToolResultRemote);
  EXPECT_EQ(masked.masked_text, std::nullopt);
  EXPECT_EQ(masked.trace_id, trace(7));
  EXPECT_EQ(masked.session_id, trace(9));
  EXPECT_EQ(masked.timestamp, clock.now());
}

TEST(MaskingEvents, WireNames) {
  EXPECT_EQ(direction_name(Direction::Inbound), "inbound");
  EXPECT_EQ(direction_name(Direction::Outbound), "outbound");
  const std::vector<std::pair<EnvelopeType, std::string>> types = {
      {EnvelopeType::UserMessage, "user_message"},
      {EnvelopeType::ToolCall, "tool_call"},
      {EnvelopeType::ToolResultRemote, "tool_result_remote"},
      {EnvelopeType::AssistantMessage, "assistant_message"},
      {EnvelopeType::AssistantChunk, "assistant_chunk"},
      {EnvelopeType::Error, "error"},
  };
  for (const auto& [type, name] : types) EXPECT_EQ(envelope_type_name(type), name);
}

}  // namespace
