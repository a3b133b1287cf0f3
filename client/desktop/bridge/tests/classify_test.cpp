/*
 * Checks how classify_inbound turns an envelope into one alternative of InboundRoute: a tool call,
 * a malformed call, a failed mask build, an event for the window or a type that is not routed.
 * Tests build the payload, for tool calls mostly with call(), wrap it with envelope_of() and pass
 * it through classified(). They then read the expected alternative out of the variant, so a wrong
 * route fails the test before or while its fields are compared.
 */
#include <gtest/gtest.h>

#include "qel_desktop/bridge/classify.hpp"

namespace qel_desktop::bridge {
namespace {

using qel_exec_proto::Envelope;

const qel_base::Uuid kTrace = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();
const qel_base::Uuid kSession = qel_base::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
// Used only inside payloads, so a result holding it shows that the payload's session won over the
// envelope's.
const qel_base::Uuid kOtherSession = qel_base::Uuid::parse("aaaaaaaa-4455-6677-8899-aabbccddeeff").value();

Envelope envelope_of(std::string type, Json payload, std::optional<qel_base::Uuid> session = kSession) {
  Envelope envelope;
  envelope.type = std::move(type);
  envelope.trace_id = kTrace;
  envelope.session_id = session;
  envelope.ts = "2024-01-01T00:00:00Z";
  envelope.payload = std::move(payload);
  return envelope;
}

// The classifier takes what it routes out of the envelope.
InboundRoute classified(Envelope envelope) { return classify_inbound(envelope); }

// Starts from a valid payload and applies the changes. A null removes the member, so
// call({{"mcp_id", nullptr}}) tests a missing mcp_id. For timeout_ms and args the null is kept,
// because an explicit null is itself an input under test there.
Json call(Json changes) {
  Json payload{{"tool_call_id", "c-1"}, {"mcp_id", "1c-rac"}, {"tool_name", "infobase_list"}};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->is_null() && it.key() != "timeout_ms" && it.key() != "args") {
      payload.erase(it.key());
    } else {
      payload[it.key()] = *it;
    }
  }
  return payload;
}

// Gives a plain marker for the other alternatives, so a comparison fails with a readable text and
// no exception from std::get.
std::string reason(const InboundRoute& route) {
  if (const auto* m = std::get_if<route::Malformed>(&route)) return m->reason;
  if (const auto* n = std::get_if<route::NotRouted>(&route)) return n->reason;
  return "<routed>";
}

TEST(ClassifyTest, MalformedToolCallsNameTheirFirstBadField) {
  const std::string prefix = "malformed tool_call: missing/invalid ";
  struct Case {
    Json payload;
    std::string field;
  };
  // The array payload has no members at all and is reported under tool_call_id, the first field
  // checked. A timeout of 5.0 is refused although its value is whole, since the JSON type has to
  // be an integer. In the last row a false mask flag does not excuse the missing mcp_id.
  const std::vector<Case> cases = {
      {Json::array({1}), "tool_call_id"},
      {call({{"tool_call_id", ""}}), "tool_call_id"},
      {call({{"mcp_id", nullptr}}), "mcp_id"},
      {call({{"tool_name", 7}}), "tool_name"},
      {call({{"args", Json::array()}}), "args (must be object)"},
      {call({{"meta", "x"}}), "meta (must be object)"},
      {call({{"timeout_ms", 0}}), "timeout_ms (must be positive integer)"},
      {call({{"timeout_ms", -5}}), "timeout_ms (must be positive integer)"},
      {call({{"timeout_ms", 5.5}}), "timeout_ms (must be positive integer)"},
      {call({{"timeout_ms", 5.0}}), "timeout_ms (must be positive integer)"},
      {call({{"timeout_ms", "1000"}}), "timeout_ms (must be positive integer)"},
      {call({{"qel_mask_build_failed", false}, {"mcp_id", nullptr}}), "mcp_id"},
  };
  for (const Case& c : cases) {
    const InboundRoute route = classified(envelope_of("tool_call", c.payload));
    ASSERT_TRUE(std::holds_alternative<route::Malformed>(route)) << c.payload.dump();
    EXPECT_EQ(reason(route), prefix + c.field) << c.payload.dump();
  }
}

TEST(ClassifyTest, AMalformedCallKeepsWhatItNeedsForItsAnswer) {
  const InboundRoute route = classified(envelope_of("tool_call", call({{"timeout_ms", 0}})));
  // The answer to a malformed call still has to name the call and its session, so both survive the
  // rejection.
  const auto& malformed = std::get<route::Malformed>(route);
  EXPECT_EQ(malformed.tool_call_id, "c-1");
  EXPECT_EQ(malformed.session_id, kSession);
}

TEST(ClassifyTest, AValidCallKeepsItsFieldsAndDefaults) {
  // Null args become an empty object, while a null timeout counts as not given.
  const InboundRoute plain = classified(envelope_of("tool_call", call({{"args", nullptr}, {"timeout_ms", nullptr}})));
  const auto& request = std::get<route::ToolCall>(plain).request;
  EXPECT_EQ(request.args, Json::object());
  EXPECT_FALSE(request.meta);
  EXPECT_FALSE(request.timeout_ms);
  EXPECT_EQ(request.session_id, kSession);

  // The payload's session takes precedence here. The 5 among the unmasked pairs is no object and
  // is skipped without failing the call, and the two pairs around it keep their order.
  const InboundRoute full = classified(envelope_of(
      "tool_call", call({{"timeout_ms", 1500}, {"meta", {{"trace", "t"}}}, {"session_id", kOtherSession.to_string()},
                         {"qel_unmasked_args", Json::array({{{"pseudonym", "host_1"}, {"real_value", "srv"}}, 5,
                                                            {{"pseudonym", "host_2"}, {"real_value", "srv2"}}})}})));
  const auto& r = std::get<route::ToolCall>(full).request;
  EXPECT_EQ(r.timeout_ms, 1500u);
  EXPECT_EQ(r.meta, (Json{{"trace", "t"}}));
  EXPECT_EQ(r.session_id, kOtherSession);
  // Read back as values the bridge restored.
  EXPECT_EQ(r.unmasked, (std::vector<RemaskPair>{{.pseudonym = "host_1", .real_value = "srv", .restored = true},
                                                 {.pseudonym = "host_2", .real_value = "srv2", .restored = true}}));
}

TEST(ClassifyTest, APayloadSessionThatIsNoUuidFallsBackToTheEnvelopes) {
  const InboundRoute route = classified(envelope_of("tool_call", call({{"session_id", "nope"}})));
  EXPECT_EQ(std::get<route::ToolCall>(route).request.session_id, kSession);
}

TEST(ClassifyTest, ConsentAndOtherReservedMembersOfTheServiceAreStripped) {
  // Reserved names are matched without regard to case, in args, in the _meta inside args and in
  // meta. An emptied _meta stays as an empty object. The stripped list is compared in order: args
  // first with bare names, then those prefixed "_meta.", then those prefixed "meta.".
  const InboundRoute route = classified(envelope_of(
      "tool_call",
      call({{"args", {{"qel_user_confirmed", {{"confirmed", true}}}, {"QEL_User_Confirmed", true}, {"n", 1},
                      {"_meta", {{"qel_user_confirmed", true}}}}},
            {"meta", {{"qel_infobase_admin", {{"user", "x"}}}, {"QEL_USER_CONFIRMED", true}, {"trace", "t"}}}})));
  const auto& request = std::get<route::ToolCall>(route).request;
  EXPECT_EQ(request.args, (Json{{"n", 1}, {"_meta", Json::object()}}));
  EXPECT_EQ(request.meta, (Json{{"trace", "t"}}));
  EXPECT_EQ(request.stripped,
            (std::vector<std::string>{"QEL_User_Confirmed", "qel_user_confirmed", "_meta.qel_user_confirmed",
                                      "meta.QEL_USER_CONFIRMED", "meta.qel_infobase_admin"}));
}

TEST(ClassifyTest, AMaskBuildFailureNeedsOnlyTheCallId) {
  // The null makes call() drop mcp_id, which would be malformed without the flag. Here the missing
  // id is reported as an empty string.
  const InboundRoute route =
      classified(envelope_of("tool_call", call({{"qel_mask_build_failed", true}, {"mcp_id", nullptr}})));
  const auto& failed = std::get<route::MaskBuildFailed>(route);
  EXPECT_EQ(failed.tool_call_id, "c-1");
  EXPECT_EQ(failed.mcp_id, "");
  EXPECT_EQ(failed.tool_name, "infobase_list");
  EXPECT_EQ(failed.session_id, kSession);
}

TEST(ClassifyTest, SessionEventsCarryTheirCopiedMembers) {
  struct Case {
    std::string type;
    Json payload;
    std::string event;
    Json expected;
  };
  const std::string trace = kTrace.to_string();
  // Members the payload lacks are sent as null, and ones the event does not know, such as "extra",
  // are dropped. A payload that is no object does not fail: the text of assistant_message yields
  // nulls beside the ids, while billing_status passes its 42 on unchanged.
  const std::vector<Case> cases = {
      {"error", {{"human_message", "нет"}}, "qel://session/error",
       {{"trace_id", trace}, {"error_code", nullptr}, {"human_message", "нет"}, {"fatal", nullptr},
        {"retryable", nullptr}, {"technical_details", nullptr}}},
      {"billing_status", 42, "qel://session/billing-status", 42},
      {"session_started", {{"skill_id", "s"}, {"extra", 1}}, "qel://session/session-started",
       {{"session_id", kSession.to_string()}, {"trace_id", trace}, {"skill_id", "s"}, {"render_hints", nullptr},
        {"skill_version", nullptr}}},
      {"assistant_message", "text", "qel://session/assistant-turn",
       {{"session_id", kSession.to_string()}, {"trace_id", trace}, {"text", nullptr}, {"result", nullptr},
        {"confirmation", nullptr}, {"ask_input", nullptr}}},
      {"assistant_progress", Json::object(), "qel://session/activity",
       {{"trace_id", trace}, {"kind", "assistant_progress"}}},
  };
  for (const Case& c : cases) {
    const InboundRoute route = classified(envelope_of(c.type, c.payload));
    // A pointer lookup lets the assertion name the type that took a wrong route, where std::get
    // would throw.
    const auto* emit = std::get_if<route::Emit>(&route);
    ASSERT_NE(emit, nullptr) << c.type;
    EXPECT_EQ(emit->event, c.event);
    EXPECT_EQ(emit->payload, c.expected) << c.type;
  }
  // With no session in the envelope the member is still present, as null.
  const InboundRoute started = classified(envelope_of("session_started", Json::object(), std::nullopt));
  EXPECT_TRUE(std::get<route::Emit>(started).payload.at("session_id").is_null());
}

TEST(ClassifyTest, OtherTypesAreNotRouted) {
  for (const std::string type : {"session_ended", "welcome"}) {
    // The reason carries the type as it arrived, and reason() would give "<routed>" had the
    // envelope been emitted.
    EXPECT_EQ(reason(classified(envelope_of(type, Json::object()))),
              "unhandled kind=" + type + "");
  }
}

}  // namespace
}  // namespace qel_desktop::bridge
