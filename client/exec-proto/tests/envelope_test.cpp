#include "qel_exec_proto/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace {

using qel_base::Uuid;
using qel_base::json::Value;
using qel_exec_proto::Envelope;
using qel_exec_proto::EnvelopeError;

constexpr const char* kMsg = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kTrace = "0d9b5a6e-3c2f-4a1b-8e7d-123456789abc";
constexpr const char* kSession = "a1a2a3a4-b1b2-4c1c-9d1d-e1e2e3e4e5e6";

Uuid uuid(const char* text) { return *Uuid::parse(text); }

// An object frame with the required members and `rest` appended.
std::string frame(const std::string& rest = R"(,"payload":{"a":1})", const std::string& msg_id = kMsg) {
  return R"({"msg_id":")" + msg_id + R"(","type":"qel/health","trace_id":")" + kTrace + R"(","ts":"2024-05-01T12:00:00Z")" +
         rest + "}";
}

std::string decode_error(std::string_view text) {
  auto decoded = qel_exec_proto::from_text(text);
  return decoded ? "ok" : decoded.error().text();
}

std::string at_end(const std::string& message, const std::string& text) {
  return "invalid JSON: " + message + " at line 1 column " + std::to_string(text.size());
}

TEST(FormatTsTest, WritesTheProlepticGregorianUtcTime) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {4102444800, "2100-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(qel_exec_proto::format_ts(c.seconds), c.text) << c.seconds;
}

TEST(EnvelopeDecodeTest, NullAndMissingOptionalMembersMeanAbsent) {
  auto with_nulls = qel_exec_proto::from_text(frame(R"(,"session_id":null,"in_reply_to":null,"payload":{"a":1})"));
  auto without = qel_exec_proto::from_text(frame());
  ASSERT_TRUE(with_nulls.has_value()) << with_nulls.error().text();
  ASSERT_TRUE(without.has_value()) << without.error().text();
  EXPECT_EQ(*with_nulls, *without);
  EXPECT_EQ(without->session_id, std::nullopt);
  EXPECT_EQ(without->in_reply_to, std::nullopt);
  EXPECT_EQ(without->msg_id, uuid(kMsg));
  EXPECT_EQ(without->trace_id, uuid(kTrace));
  EXPECT_EQ(without->type, "qel/health");
  EXPECT_EQ(without->payload, Value::parse(R"({"a":1})"));
}

TEST(EnvelopeDecodeTest, TextAndValueFormsAgree) {
  const std::string text = frame(R"(,"session_id":")" + std::string(kSession) + R"(","client_version":"1.2","payload":[1,2.0,null])");
  auto from_text = qel_exec_proto::from_text(text);
  auto from_value = qel_exec_proto::from_value(Value::parse(text));
  ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
  ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
  EXPECT_EQ(*from_text, *from_value);
  EXPECT_EQ(from_text->session_id, uuid(kSession));
  EXPECT_TRUE(from_text->payload[1].is_number_float());
}

TEST(EnvelopeDecodeTest, RefusalsCarryTheDecoderText) {
  const std::string no_payload = frame("");
  const std::string ts_number = R"({"msg_id":")" + std::string(kMsg) + R"(","type":"t","trace_id":")" + kTrace + R"(","ts":5,"payload":1})";
  const std::string type_twice = frame(R"(,"type":"again","payload":1)");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {no_payload, at_end("missing field `payload`", no_payload)},
      {R"({"msg_id":")" + std::string(kMsg) + R"(","type":"t","trace_id":")" + kTrace + R"(","payload":1})",
       at_end("missing field `ts`", R"({"msg_id":")" + std::string(kMsg) + R"(","type":"t","trace_id":")" + kTrace +
                                         R"(","payload":1})")},
      {ts_number, "invalid JSON: invalid type: integer `5`, expected a string at line 1 column " +
                      std::to_string(ts_number.find("5,\"payload\"") + 1)},
      {type_twice, "invalid JSON: duplicate field `type` at line 1 column " +
                       std::to_string(type_twice.find(R"("type":"again")") + 6)},
      {frame(R"(,"payload":1)", "abcdef0123"),
       "invalid JSON: UUID parsing failed: invalid length: expected length 32 for simple format, found 10 at line 1 column 22"},
      {R"({"msg_id":1})", "invalid JSON: invalid type: integer `1`, expected a formatted UUID string at line 1 column 11"},
      {R"("frame")", "invalid JSON: invalid type: string \"frame\", expected struct Envelope at line 1 column 7"},
      {"null", "invalid JSON: invalid type: null, expected struct Envelope at line 1 column 4"},
      {R"(["a","b","c"])", "invalid JSON: UUID parsing failed: invalid length: expected length 32 for simple format, found 1 at line 1 column 4"},
      {frame() + " x", "invalid JSON: trailing characters at line 1 column " + std::to_string(frame().size() + 2)},
      {"", "invalid JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

TEST(EnvelopeDecodeTest, ArrayFormTakesExactlySevenElements) {
  const std::string seven = std::string(R"([")") + kMsg + R"(","t",null,")" + kTrace + R"(",null,"ts",{"k":1}])";
  auto decoded = qel_exec_proto::from_text(seven);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(decoded->type, "t");
  EXPECT_EQ(decoded->payload, Value::parse(R"({"k":1})"));

  const std::string three = std::string(R"([")") + kMsg + R"(","t",null])";
  EXPECT_EQ(decode_error(three), at_end("invalid length 3, expected struct Envelope with 7 elements", three));
  auto short_value = qel_exec_proto::from_value(Value::parse(three));
  ASSERT_FALSE(short_value.has_value());
  EXPECT_EQ(short_value.error().text(), "invalid JSON: invalid length 3, expected struct Envelope with 7 elements");

  const std::string eight = seven.substr(0, seven.size() - 1) + ",8]";
  EXPECT_EQ(decode_error(eight), "invalid JSON: trailing characters at line 1 column " + std::to_string(eight.size() - 1));
  EXPECT_FALSE(qel_exec_proto::from_value(Value::parse(eight)).has_value());
}

TEST(EnvelopeDecodeTest, UuidsInEveryAcceptedFormAreWrittenCanonically) {
  const char* forms[] = {"67E5504410B1426F9247BB680E5FE0C8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"};
  for (const char* form : forms) {
    auto decoded = qel_exec_proto::from_text(frame(R"(,"payload":1)", form));
    ASSERT_TRUE(decoded.has_value()) << form << ": " << decoded.error().text();
    auto text = qel_exec_proto::to_text(*decoded);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with(std::string(R"({"msg_id":")") + kMsg + "\"")) << *text;
  }
}

TEST(EnvelopeDecodeTest, TimeTextAndPayloadNullAreKeptVerbatim) {
  auto decoded = qel_exec_proto::from_text(R"({"msg_id":")" + std::string(kMsg) + R"(","type":"t","trace_id":")" + kTrace +
                                           R"(","ts":"not a time at all","payload":null})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_TRUE(decoded->payload.is_null());
  EXPECT_EQ(*qel_exec_proto::to_text(*decoded),
            R"({"msg_id":")" + std::string(kMsg) + R"(","type":"t","session_id":null,"trace_id":")" + kTrace +
                R"(","in_reply_to":null,"ts":"not a time at all","payload":null})");
}

TEST(EnvelopeDecodeTest, NestingCountsTheEnvelopeAsTheFirstLevel) {
  auto with_payload_depth = [](int depth) {
    return frame(R"(,"payload":)" + std::string(static_cast<std::size_t>(depth), '[') +
                 std::string(static_cast<std::size_t>(depth), ']'));
  };
  EXPECT_EQ(decode_error(with_payload_depth(126)), "ok");
  const std::string too_deep = with_payload_depth(127);
  EXPECT_EQ(decode_error(too_deep), "invalid JSON: recursion limit exceeded at line 1 column " +
                                        std::to_string(too_deep.find('[') + 127));
}

TEST(EnvelopeDecodeTest, InsideThePayloadTheLastOfDuplicateMembersWins) {
  auto decoded = qel_exec_proto::from_text(frame(R"(,"payload":{"a":1,"a":2})"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(decoded->payload, Value::parse(R"({"a":2})"));
}

TEST(EnvelopeEncodeTest, ToTextWritesTheFixedOrderAndSortedPayload) {
  Envelope envelope{
      .msg_id = uuid(kMsg),
      .type = "qel/\"x\"\n",
      .session_id = uuid(kSession),
      .trace_id = uuid(kTrace),
      .in_reply_to = std::nullopt,
      .ts = "2024-05-01T12:00:00Z",
      .payload = Value::parse(R"({"z":1,"a":{"y":2.0,"b":"\u00e9"}})"),
  };
  EXPECT_EQ(*qel_exec_proto::to_text(envelope),
            std::string(R"({"msg_id":")") + kMsg + R"(","type":"qel/\"x\"\n","session_id":")" + kSession +
                R"(","trace_id":")" + kTrace + R"(","in_reply_to":null,"ts":"2024-05-01T12:00:00Z","payload":{"a":{"b":"é","y":2.0},"z":1}})");
}

TEST(EnvelopeEncodeTest, EmptyTypeDecodesAndSerializesButIsNotWritten) {
  auto decoded = qel_exec_proto::from_value(Value::parse(R"({"msg_id":")" + std::string(kMsg) + R"(","type":"","trace_id":")" +
                                                         kTrace + R"(","ts":"","payload":{}})"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const Value value = qel_exec_proto::serialize(*decoded);
  EXPECT_EQ(qel_base::json::write_compact(value),
            std::string(R"({"in_reply_to":null,"msg_id":")") + kMsg + R"(","payload":{},"session_id":null,"trace_id":")" +
                kTrace + R"(","ts":"","type":""})");
  auto text = qel_exec_proto::to_text(*decoded);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), EnvelopeError::Kind::EmptyType);
  EXPECT_EQ(text.error().text(), "envelope `type` must be a non-empty string");
  EXPECT_EQ(*qel_exec_proto::from_value(value), *decoded);
}

TEST(EnvelopeBuildTest, ReplyAnswersTheRequestWithAFreshIdentity) {
  qel_platform::testing::FakeClock clock;
  clock.set_unix_seconds(1700000000);
  qel_platform::testing::FakeRandom random(7);
  const Envelope request =
      qel_exec_proto::new_message(clock, random, "qel/health", uuid(kTrace), std::nullopt, Value::object());
  const Envelope copy = request;
  const Envelope reply = qel_exec_proto::reply_to(clock, random, request, "qel/health.result", Value{{"ok", true}});

  EXPECT_EQ(request, copy);
  EXPECT_EQ(request.in_reply_to, std::nullopt);
  EXPECT_EQ(request.ts, "2023-11-14T22:13:20Z");
  EXPECT_EQ(reply.type, "qel/health.result");
  EXPECT_NE(reply.msg_id, request.msg_id);
  EXPECT_EQ(reply.in_reply_to, request.msg_id);
  EXPECT_EQ(reply.session_id, std::nullopt);
  EXPECT_EQ(reply.trace_id, request.trace_id);
  EXPECT_EQ(reply.ts, request.ts);
  EXPECT_EQ(reply.payload, Value({{"ok", true}}));

  const Envelope in_session = qel_exec_proto::new_message(clock, random, "user_message", uuid(kTrace), uuid(kSession), 1);
  EXPECT_EQ(qel_exec_proto::reply_to(clock, random, in_session, "x", nullptr).session_id, uuid(kSession));
}

TEST(EnvelopeBuildTest, FreshIdsAreVersionFourFromTheRandomSource) {
  qel_platform::testing::FakeClock clock;
  qel_platform::testing::FakeRandom random;
  random.queue(std::vector<std::uint8_t>(16, 0xFF));
  const Envelope envelope = qel_exec_proto::new_message(clock, random, "t", uuid(kTrace), std::nullopt, nullptr);
  EXPECT_EQ(envelope.msg_id.to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(qel_exec_proto::now_ts(clock), "2024-01-01T00:00:00Z");
}

}  // namespace
