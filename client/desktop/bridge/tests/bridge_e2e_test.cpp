// A conversation's tool calls end to end: the fake service sends, the real
// session client and bridge run them on fake MCP servers, and the service
// sees only what may leave the machine.
#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "bridge_harness.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/mapping.hpp"

namespace qel_desktop::bridge::testing {
namespace {

using Json = qel_base::json::Value;

// Real values the servers' answers carry; none may reach the service.
const std::vector<std::string> kPlanted = {"srv-1c-prod-07", "petrov.a", "srv-db-prod-02", "Sup3rSecret!9", "10.20.30.41"};

// Marks a field that needs no masking, with the reason for it: slow_report's rows carries this
// mark and its 5 reaches the service as 5.
Json schema_none() { return Json{{"category", "none"}, {"reason", "служебное значение"}}; }

// The output properties decide what the bridge can mask, so each tool passes its own. The input
// schema asks for an object and no more, and a tool counts as harmless unless the caller says
// otherwise.
Json tool_entry(std::string name, Json output_properties, Json destructive = {{"destructive", false}}) {
  return Json{{"name", std::move(name)},
              {"description", "test tool"},
              {"inputSchema", {{"type", "object"}}},
              {"outputSchema", {{"type", "object"}, {"properties", std::move(output_properties)}}},
              {"x-qel-destructive", std::move(destructive)}};
}

Json events_answer() {
  // One event holds planted values in two ways: host and user as whole fields, and an address and
  // a password inside free text, where they must be found within a sentence.
  return Json{{"structured",
               {{"events", Json::array({{{"host", "srv-1c-prod-07"}, {"user", "petrov.a"},
                                         {"text", "login from 10.20.30.41 with password=Sup3rSecret!9 failed"}}})}}}};
}

// A tool that answers its own arguments, with an output schema that masks them.
Json lookup_tool() {
  // The schema describes the echo field by field: the text is masked as free text, and no further
  // argument is declared. This makes the tool a round trip, since what it received comes back
  // through the masking.
  Json entry = tool_entry("lookup", {{"arguments", {{"type", "object"},
                                                    {"properties", {{"text", {{"type", "string"}, {"x-qel-mask", "freetext"}}}}},
                                                    {"additionalProperties", false}}},
                                     {"meta", {{"type", "null"}}},
                                     {"has_meta", {{"type", "boolean"}}}});
  entry["inputSchema"] = {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}};
  return entry;
}

// A generic fake with a slow report, a server error naming a real host, the
// lookup, and the generic tools (search_events, silent, delete_everything).
Json script() {
  // Each extra tool drives one path. slow_report answers after 3000 ms, failing returns a JSON-RPC
  // error whose data holds a code and a human message, and unschemed has no outputSchema, so its
  // result cannot be masked. For failing, call_failure prefers the human message to the plain "db
  // error", so the planted host and password do enter the text that has to be masked.
  return Json{
      {"server", "generic"},
      {"extra_tools", Json::array({tool_entry("slow_report", {{"rows", {{"type", "integer"}, {"x-qel-mask", schema_none()}}}}),
                                   tool_entry("failing", Json::object()), lookup_tool(),
                                   {{"name", "unschemed"}, {"inputSchema", {{"type", "object"}}},
                                    {"x-qel-destructive", {{"destructive", false}}}}})},
      {"tools",
       {{"search_events", events_answer()},
        {"lookup", {{"echo", true}}},
        {"slow_report", {{"delay_ms", 3000}, {"structured", {{"rows", 5}}}}},
        {"failing",
         {{"error",
           {{"code", -32000},
            {"message", "db error"},
            {"data", {{"qel_code", "QEL_E_DB_UNREACHABLE"},
                      {"human_message", "Сервер srv-db-prod-02 не отвечает (password=Sup3rSecret!9)"}}}}}}}}}};
}

// Lower-cases byte by byte, which is enough for the ASCII values in kPlanted. The lambdas take
// unsigned char because tolower is undefined for a negative char, and the searched texts hold
// Cyrillic bytes.
bool contains_any_case(std::string_view text, std::string_view needle) {
  std::string a(text), b(needle);
  std::ranges::transform(a, a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::ranges::transform(b, b.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return a.find(b) != std::string::npos;
}

class BridgeEndToEndTest : public BridgeHarness {
 protected:
  void SetUp() override {
    // The profile is committed before the start because open_server refuses to start a server
    // without one. Its db_host is also the host that the failing tool names in its error.
    commit_profile({{"db_host", "srv-db-prod-02"}});
    start(script());
    ASSERT_TRUE(fake_.wait_for_frames(0, 1));  // hello
  }

  Envelope tool_call(const qel_base::Uuid& trace, std::string tool, Json args = Json::object(), Json more = Json::object()) {
    // The call id takes the last six of the 36 characters of the trace, so traces that differ only
    // before them would share an id. Tests that count answers by id depend on the difference.
    Json payload{{"tool_call_id", "call-" + trace.to_string().substr(30)}, {"mcp_id", "1c-rac"}, {"tool_name", std::move(tool)},
                 {"args", std::move(args)}};
    // These fields are merged last and go beside args, not into them; a key already in the payload
    // is replaced. The deadline test passes timeout_ms this way.
    for (auto it = more.begin(); it != more.end(); ++it) payload[it.key()] = *it;
    return service_envelope("tool_call", std::move(payload), trace, session_);
  }

  // Five calls of `args` behind a consent wait, traced `first` + 1 to + 5:
  // four fit in the 64 MiB, the fifth is answered busy while they wait. The
  // four carry more clear text than a call may, and are refused once they
  // leave the queue.
  void expect_four_of_five_queued(int first, const Json& args) {
    service_sends(0, tool_call(uuid_n(first), "delete_everything"));
    // The calls may be sent only once the window has been asked: from then on the destructive call
    // holds the queue, and the five that follow have to wait behind it.
    ASSERT_TRUE(eventually([&] { return !window_->texts("qel://confirmation_request").empty(); }));
    for (int i = 1; i <= 5; ++i) service_sends(0, tool_call(uuid_n(first + i), "search_events", args));
    // The fifth is awaited first, while the consent is still open, which shows that the busy
    // answer does not wait for the queue to move.
    const auto busy = await_reply(0, "tool_error", uuid_n(first + 5));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->payload.at("qel_code"), "QEL_E_BUSY");
    const Json asked = Json::parse(window_->texts("qel://confirmation_request").at(0));
    // The request id shown to the window is the key to the waiting answer. Declining it ends the
    // destructive call and lets the queue go on to the four.
    auto answer = gate_->pending()->take(qel_base::Uuid::parse(asked.at("request_id").get<std::string>()).value());
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(answer->try_send(boost::system::error_code{}, confirmation::Declined{}));
    for (int i = 1; i <= 4; ++i) {
      const auto refused = await_reply(0, "tool_error", uuid_n(first + i));
      ASSERT_TRUE(refused) << i;
      // The text tells this refusal from the busy one: these four had a place in the queue and
      // were turned down only when their turn came.
      EXPECT_EQ(refused->payload.at("human_message"), replies::kClearCharsCallText) << i;
    }
  }

  void expect_nothing_planted_left(std::size_t connection) {
    // Looks through the raw texts the service received, so a value is found wherever it stands, in
    // an error message as well as in a result. A connection without texts would pass too, so
    // callers wait for their replies first.
    for (const std::string& text : fake_.texts(connection)) {
      for (const std::string& planted : kPlanted) EXPECT_FALSE(contains_any_case(text, planted)) << planted << " in " << text;
    }
  }

  // What the window's user_message command does, through the outbox.
  asio::awaitable<bool> send_user_message(qel_base::Uuid trace) {
    // The trace is a parameter by value, so the coroutine's frame owns it across the suspension.
    // The result says only whether the outbox took the message; tests wait for its arrival at the
    // service separately.
    Envelope message = qel_exec_proto::new_message(*clock_, *random_, "user_message", trace, session_, Json{{"text", "ещё?"}});
    auto sent = co_await outbox_->send(std::move(message));
    co_return sent.has_value();
  }

  // The conversation's id is kept apart from the trace numbers used in the tests, so a reply that
  // mixed up the two would show.
  qel_base::Uuid session_ = uuid_n(900);
};

TEST_F(BridgeEndToEndTest, RealValuesNeverLeaveAndPseudonymsReachTheToolAsRealValues) {
  service_sends(0, tool_call(uuid_n(1), "search_events", {{"query", "errors"}}));
  const auto result = await_reply(0, "tool_result", uuid_n(1));
  ASSERT_TRUE(result) << transcript(0);
  EXPECT_EQ(result->session_id, session_);
  const Json& event = result->payload.at("result").at("events").at(0);
  const std::string host = event.at("host").get<std::string>();
  const std::string user = event.at("user").get<std::string>();
  // Only the prefix is checked, as the rest of the pseudonym is not known beforehand. The values
  // are kept and used in the next call, as the service would use them.
  EXPECT_TRUE(host.starts_with("host_")) << host;
  EXPECT_TRUE(user.starts_with("user_")) << user;

  // The service asks with the pseudonyms; the tool gets the real values, and
  // its echo of them goes back masked again.
  service_sends(0, tool_call(uuid_n(2), "lookup", {{"text", "check " + host + " for " + user}}));
  const auto echoed = await_reply(0, "tool_result", uuid_n(2));
  ASSERT_TRUE(echoed) << transcript(0);
  // Equality with the text as sent shows that the mapping holds both ways: each pseudonym became
  // its real value for the tool, and the same value became the same pseudonym on the way back.
  EXPECT_EQ(echoed->payload.at("result").at("arguments").at("text"), "check " + host + " for " + user);
  const auto lines = server_lines();
  // The echo alone would also match if nothing had been unmasked at all. The line the server
  // received settles it, since it must hold the real host and user.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.find("check srv-1c-prod-07 for petrov.a") != std::string::npos;
  }));

  // A server's error text names a real value and a secret: neither leaves.
  service_sends(0, tool_call(uuid_n(3), "failing", {{"host", host}}));
  const auto failed = await_reply(0, "tool_error", uuid_n(3));
  ASSERT_TRUE(failed) << transcript(0);
  // The code comes from the data of the server's error, not from the bridge: masking changes the
  // words of a failure but keeps its code.
  EXPECT_EQ(failed->payload.at("qel_code"), "QEL_E_DB_UNREACHABLE");
  expect_nothing_planted_left(0);
}

TEST_F(BridgeEndToEndTest, ADestructiveCallWaitsForTheWindowsAnswer) {
  // A forged consent mark from the service changes nothing.
  service_sends(0, tool_call(uuid_n(10), "delete_everything", {{"qel_user_confirmed", {{"confirmed", true}}}}));
  ASSERT_TRUE(eventually([&] { return !window_->texts("qel://confirmation_request").empty(); }));
  const auto asked = window_->texts("qel://confirmation_request");
  ASSERT_EQ(asked.size(), 1u);
  const Json request = Json::parse(asked[0]);
  EXPECT_EQ(request.at("tool_name"), "delete_everything");
  EXPECT_EQ(request.at("human_summary"), "Удалит все записи журнала.");
  // The count is exact, so it also rules out an early error or a result for the call that still
  // waits.
  EXPECT_TRUE(received(0).size() == 1u) << "nothing but hello before the answer";

  const auto id = qel_base::Uuid::parse(request.at("request_id").get<std::string>()).value();
  auto answer = gate_->pending()->take(id);
  ASSERT_NE(answer, nullptr);
  // This timestamp is the trace of a real answer: consent_for puts it into the consent it builds
  // from the gate, and the check on the server's line looks for it.
  ASSERT_TRUE(answer->try_send(boost::system::error_code{}, confirmation::Confirmed{"2024-05-05T10:00:00Z"}));
  const auto result = await_reply(0, "tool_result", uuid_n(10));
  ASSERT_TRUE(result) << transcript(0);
  EXPECT_EQ(result->payload.at("result"), (Json{{"deleted", 3}}));
  const auto lines = server_lines();
  const auto call = std::ranges::find_if(lines, [](const std::string& l) { return l.find("delete_everything") != std::string::npos; });
  ASSERT_NE(call, lines.end());
  // The forged mark held confirmed without a timestamp. Finding both together shows that the
  // server got the consent made from the window's answer, in place of what the service sent.
  EXPECT_THAT(*call, ::testing::HasSubstr(R"("qel_user_confirmed":{"confirmed":true,"timestamp":"2024-05-05T10:00:00Z"})"));

  // Refused: the tool never runs and the service hears QEL_E_USER_DECLINED.
  service_sends(0, tool_call(uuid_n(11), "delete_everything"));
  // The window keeps its earlier events, so the second question is the one that brings the count
  // to 2 and stands at index 1.
  ASSERT_TRUE(eventually([&] { return window_->texts("qel://confirmation_request").size() == 2; }));
  const Json second = Json::parse(window_->texts("qel://confirmation_request").at(1));
  auto refusal = gate_->pending()->take(qel_base::Uuid::parse(second.at("request_id").get<std::string>()).value());
  ASSERT_NE(refusal, nullptr);
  ASSERT_TRUE(refusal->try_send(boost::system::error_code{}, confirmation::Declined{}));
  const auto declined = await_reply(0, "tool_error", uuid_n(11));
  ASSERT_TRUE(declined) << transcript(0);
  EXPECT_EQ(declined->payload.at("qel_code"), "QEL_E_USER_DECLINED");
  // Both calls name the tool, yet one tools/call line is expected, that of the confirmed call.
  // Asking for tools/call as well leaves out other lines that might mention the name.
  EXPECT_EQ(std::ranges::count_if(server_lines(), [](const std::string& l) {
              return l.find("\"delete_everything\"") != std::string::npos && l.find("tools/call") != std::string::npos;
            }),
            1);
}

TEST_F(BridgeEndToEndTest, ABurstBehindAConsentWaitIsAnsweredWholeAndTheWindowStillSends) {
  service_sends(0, tool_call(uuid_n(40), "delete_everything"));
  ASSERT_TRUE(eventually([&] { return !window_->texts("qel://confirmation_request").empty(); }));
  // Has to be larger than Bridge::kQueuedCalls, or no call would overflow and the counts below
  // would test nothing.
  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) service_sends(0, tool_call(uuid_n(1000 + i), "search_events"));
  // The calls the queue had no room for are answered at once, while the first still waits.
  const auto answered = [this] {
    // A set of call ids, so a call answered twice counts once. Results and errors both count,
    // because the point is that each call gets an answer of some kind.
    std::set<std::string> ids;
    for (const Envelope& e : received(0)) {
      if (e.type == "tool_result" || e.type == "tool_error") ids.insert(e.payload.at("tool_call_id").get<std::string>());
    }
    return ids.size();
  };
  // The call waiting for consent takes no place in the queue: exactly kQueuedCalls of the burst
  // stay behind it, and the rest are answered.
  ASSERT_TRUE(eventually([&] { return answered() == kBurst - Bridge::kQueuedCalls; })) << answered();
  const auto busy = std::ranges::count_if(received(0), [](const Envelope& e) {
    return e.type == "tool_error" && e.payload.at("qel_code") == "QEL_E_BUSY";
  });
  // The same number again, this time of busy errors alone, so no early answer was a result or
  // another failure. The cast keeps the subtraction and the comparison signed, as count_if returns
  // a signed count.
  EXPECT_EQ(busy, kBurst - static_cast<long>(Bridge::kQueuedCalls));
  const auto user_trace = uuid_n(41);
  // The consent is still open here, so the message can arrive only if sending does not wait for
  // the tool queue.
  EXPECT_TRUE(on_loop(send_user_message(user_trace)));
  ASSERT_TRUE(await_reply(0, "user_message", user_trace)) << "the window's message left during the consent wait";

  const Json asked = Json::parse(window_->texts("qel://confirmation_request").at(0));
  auto answer = gate_->pending()->take(qel_base::Uuid::parse(asked.at("request_id").get<std::string>()).value());
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(answer->try_send(boost::system::error_code{}, confirmation::Declined{}));
  // The total is 201: the 200 calls of the burst and the declined one. The calls that had waited
  // are answered too, and none is lost when the queue moves again.
  ASSERT_TRUE(eventually([&] { return answered() == kBurst + 1; })) << answered();
  expect_nothing_planted_left(0);
}

TEST_F(BridgeEndToEndTest, ACallOverSixteenMebibytesOfArgumentsIsRefusedAtOnce) {
  // One byte over the limit in the text alone; the JSON around it only adds to that.
  const std::string big(Bridge::kCallArgumentBytes + 1, 'x');
  service_sends(0, tool_call(uuid_n(45), "lookup", {{"text", big}}));
  const auto refused = await_reply(0, "tool_error", uuid_n(45));
  ASSERT_TRUE(refused);
  // The code is the one for invalid arguments, not busy: the call is too large by itself, however
  // empty the queue is.
  EXPECT_EQ(refused->payload.at("qel_code"), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(refused->payload.at("human_message"), replies::kOversizedText);
  // A call just under the limit still runs.
  service_sends(0, tool_call(uuid_n(46), "lookup", {{"text", std::string(1000, 'y')}}));
  ASSERT_TRUE(await_reply(0, "tool_result", uuid_n(46)));
}

TEST_F(BridgeEndToEndTest, QueuedCallsHoldAtMostTheirBudgetOfArgumentBytes) {
  // Each call stays under the 16 MiB a single call may have, so only the shared budget can refuse
  // one. Four calls make 60 MiB of the 64, and a fifth would make 75.
  expect_four_of_five_queued(60, {{"query", std::string(15u << 20, 'z')}});
}

TEST_F(BridgeEndToEndTest, QueuedCallsHoldTheBudgetOfTheirUnmaskedArguments) {
  // A short pseudonym of a long real value: each call weighs 1 MiB as sent
  // and 15 MiB once unmasked.
  const std::string pseudonym = "host_5eed0001";
  on_loop([&]() -> asio::awaitable<void> {
    auto guard = co_await db_->lock();
    // The pseudonym has 13 characters and the real value 199, so with the space after each one 14
    // bytes sent become 200 bytes unmasked.
    const qel_exec_core::db::mapping::NewAlias alias{.pseudonym = pseudonym,
                                                     .real_value = std::string(199, 'r'),
                                                     .related_keys = {},
                                                     .source = "regex",
                                                     .category = qel_exec_core::anonymizer::MaskCategory::Host};
    // An ASSERT would not compile here, since it returns with a plain return, which a coroutine
    // does not allow. The guard goes when the coroutine ends, and the store is free again before
    // the calls need it.
    EXPECT_TRUE(qel_exec_core::db::mapping::insert_alias(guard.connection(), *clock_, alias));
  }());
  // The loop stops at 1101002 bytes, which is 78643 pseudonyms, and unmasked they make 15728600
  // bytes, just under 15 MiB. By the size as sent, five such calls would take under 6 MiB and all
  // fit, so the busy answer to the fifth shows that the unmasked size is what counts.
  std::string query;
  while (query.size() < (15u << 20) / 200 * 14) query += pseudonym + " ";
  expect_four_of_five_queued(80, {{"query", query}});
}

TEST_F(BridgeEndToEndTest, ALongCallStopsNeitherPingsNorAQueuedUserMessage) {
  service_sends(0, tool_call(uuid_n(20), "slow_report"));
  ASSERT_TRUE(fake_.wait_for_frames(0, 2));  // hello and the first ping
  const auto pings = [this] {
    // Counts by the kind of frame, because pings are not envelopes and do not show in received.
    return std::ranges::count(fake_.frames(0), qel_fakes::ReceivedFrame::Kind::Ping, &qel_fakes::ReceivedFrame::kind);
  };
  const auto before = pings();
  for (int tick = 0; tick < 4; ++tick) fire_next_wait();  // a minute of heartbeats
  // Compared with the count taken before, and with at least, so a ping that was already on its way
  // does not break the test.
  ASSERT_TRUE(eventually([&] { return pings() - before >= 4; }));
  const auto user_trace = uuid_n(21);
  EXPECT_TRUE(on_loop(send_user_message(user_trace)));
  const auto user_message = await_reply(0, "user_message", user_trace);
  ASSERT_TRUE(user_message) << transcript(0);
  // The snapshot is taken after the user message arrived. With no result in it, the message must
  // have overtaken the running tool.
  const auto frames_now = received(0);
  EXPECT_TRUE(std::ranges::none_of(frames_now, [](const Envelope& e) { return e.type == "tool_result"; }))
      << "the user message went out while the tool still ran";
  EXPECT_GE(pings() - before, 4);
  // The result is awaited last, to show that the pings and the message did not disturb the call
  // itself.
  const auto result = await_reply(0, "tool_result", uuid_n(20));
  ASSERT_TRUE(result) << transcript(0);
  EXPECT_EQ(result->payload.at("result"), (Json{{"rows", 5}}));
}

TEST_F(BridgeEndToEndTest, WhileACallIsUnmaskedTheLoopReadsPingsAndSendsAndTheOrderIsKept) {
  // The unmasking of the call waits for the store, which the test holds.
  using Guard = qel_exec_core::db::SharedDbHandle::Guard;
  // The guard sits in an optional so that the test can let go of the store at a chosen moment with
  // reset. Until then, unmasking the pseudonym in the next call cannot go on.
  std::optional<Guard> store = on_loop([this]() -> asio::awaitable<std::optional<Guard>> { co_return co_await db_->lock(); }());
  service_sends(0, tool_call(uuid_n(70), "lookup", {{"text", "host_1a2b3c4d"}}));
  // A message of another type, sent right behind the call; its event in the window is the sign of
  // whether it overtook the call.
  service_sends(0, service_envelope("billing_status", Json{{"balance", 1}}, uuid_n(71), session_));
  ASSERT_TRUE(fake_.wait_for_frames(0, 2));  // hello and the first ping
  const auto pings = [this] {
    return std::ranges::count(fake_.frames(0), qel_fakes::ReceivedFrame::Kind::Ping, &qel_fakes::ReceivedFrame::kind);
  };
  const auto before = pings();
  fire_next_wait();
  // A new ping while the store is held shows that the loop itself is not blocked by the wait, only
  // the handling of the service's messages.
  ASSERT_TRUE(eventually([&] { return pings() > before; }));
  EXPECT_TRUE(on_loop(send_user_message(uuid_n(72))));
  ASSERT_TRUE(await_reply(0, "user_message", uuid_n(72))) << transcript(0);
  // What came after the call waits behind it.
  EXPECT_TRUE(window_->texts(session_events::kBillingStatus).empty());

  // The release runs on the loop, like the locking. After it the call gets its result, and the
  // billing event may follow.
  on_loop([&]() -> asio::awaitable<void> {
    store.reset();
    co_return;
  }());
  ASSERT_TRUE(await_reply(0, "tool_result", uuid_n(70))) << transcript(0);
  ASSERT_TRUE(eventually([&] { return !window_->texts(session_events::kBillingStatus).empty(); }));
}

TEST_F(BridgeEndToEndTest, FailuresAreAnsweredAndADeadlineReplacesTheBusyProcess) {
  // The zero timeout is what makes this call malformed: the last test sends one like it without
  // timeout_ms, also without args or a session, and gets as far as the profile check.
  service_sends(0, service_envelope("tool_call", Json{{"tool_call_id", "bad-1"}, {"mcp_id", "1c-rac"}, {"tool_name", "echo"},
                                                      {"timeout_ms", 0}},
                                    uuid_n(30)));
  const auto malformed = await_reply(0, "tool_error", uuid_n(30));
  ASSERT_TRUE(malformed) << transcript(0);
  // The id is still read from the malformed payload, so the service can tell which call failed.
  EXPECT_EQ(malformed->payload.at("tool_call_id"), "bad-1");
  EXPECT_EQ(malformed->payload.at("qel_code"), "QEL_E_INVALID_MESSAGE");

  Envelope unknown = tool_call(uuid_n(31), "anything");
  // Only the server's name is wrong. The answer says not configured, and its text comes from the
  // bridge's own replies.
  unknown.payload["mcp_id"] = "no-such-server";
  service_sends(0, unknown);
  const auto not_configured = await_reply(0, "tool_error", uuid_n(31));
  ASSERT_TRUE(not_configured) << transcript(0);
  EXPECT_EQ(not_configured->payload.at("qel_code"), "QEL_E_NOT_CONFIGURED");
  EXPECT_EQ(not_configured->payload.at("human_message"), replies::kUnknownServerText);

  service_sends(0, tool_call(uuid_n(34), "unschemed"));
  const auto impossible = await_reply(0, "tool_error", uuid_n(34));
  ASSERT_TRUE(impossible) << transcript(0);
  // The service gets an internal error instead of the unmasked result: without an outputSchema
  // there is nothing to mask by.
  EXPECT_EQ(impossible->payload.at("qel_code"), "QEL_E_INTERNAL");
  EXPECT_THAT(impossible->payload.at("human_message").get<std::string>(),
              ::testing::HasSubstr("не объявил схему ответа для `unschemed`"));

  // Read before the silent call, so the single further start expected at the end has to cover both
  // that call and the lookup after it.
  const int starts_before = *starts_;
  service_sends(0, tool_call(uuid_n(32), "silent", Json::object(), {{"timeout_ms", 5000}}));
  // The deadline pulse says how long the page may wait.
  ASSERT_TRUE(eventually([&] {
    const auto pulses = window_->texts("qel://session/activity");
    return std::ranges::any_of(pulses, [](const std::string& p) { return p.find(R"("timeout_ms":5000)") != std::string::npos; });
  }));
  ASSERT_TRUE(eventually([&] {
    // The clock may move only once the server has the call. Advanced earlier, the deadline could
    // pass with the process still idle, and there would be no busy process to replace.
    return std::ranges::any_of(server_lines(), [](const std::string& l) { return l.find("\"silent\"") != std::string::npos; });
  }));
  // Exactly the 5000 ms the call was given, on the test's clock, so nothing waits for real
  // seconds.
  advance(5s);
  const auto timed_out = await_reply(0, "tool_error", uuid_n(32));
  ASSERT_TRUE(timed_out) << transcript(0);
  EXPECT_EQ(timed_out->payload.at("qel_code"), "QEL_E_TIMEOUT");
  EXPECT_EQ(timed_out->payload.at("human_message"), "Срок выполнения шага предсбора истёк.");

  // The process was still busy, so the next call starts a fresh one.
  service_sends(0, tool_call(uuid_n(33), "lookup", {{"text", "x"}}));
  ASSERT_TRUE(await_reply(0, "tool_result", uuid_n(33))) << transcript(0);
  EXPECT_EQ(*starts_, starts_before + 1);
}

TEST_F(BridgeEndToEndTest, AfterADroppedConnectionTheSessionResumesAndCallsAreAnswered) {
  // The window starts the conversation that the service then names.
  EXPECT_TRUE(on_loop([this]() -> asio::awaitable<bool> {
    // No session is given, as the conversation has no id yet. The answer below carries the same
    // trace, 40, which ties the new id to this start.
    auto sent = co_await outbox_->send(qel_exec_proto::new_message(*clock_, *random_, "session_start", uuid_n(40),
                                                                   std::nullopt, Json::object()));
    co_return sent.has_value();
  }()));
  ASSERT_TRUE(await_reply(0, "session_start", uuid_n(40)));
  service_sends(0, service_envelope("session_started", Json{{"skill_id", "diag"}}, uuid_n(40), session_));
  // The connection is dropped only after the window has heard of the session. Dropped before that,
  // the client might not know an id to resume.
  ASSERT_TRUE(eventually([&] { return !window_->texts("qel://session/session-started").empty(); }));
  fake_.drop(0);
  // The second status is the one for the lost connection; once it is there, the back-off has begun
  // or is about to.
  ASSERT_TRUE(eventually([&] { return window_->texts("qel://ws-status").size() == 2; }));
  fire_next_wait();  // the back-off
  ASSERT_TRUE(fake_.wait_for_connections(2));
  ASSERT_TRUE(fake_.wait_for_frames(1, 2));
  const auto again = received(1);
  ASSERT_GE(again.size(), 2u);
  // The order counts: the new connection greets first and then resumes, and it names the id that
  // the service gave on the old one.
  EXPECT_EQ(again[0].type, "hello");
  EXPECT_EQ(again[1].type, "session_resume");
  EXPECT_EQ(again[1].payload.at("session_id"), session_.to_string());
  EXPECT_THAT(window_->texts("qel://ws-status"),
              ::testing::ElementsAre(R"("connected")", R"("reconnecting")", R"("connected")"));

  // Connections are numbered from 0, so this call and its answer go over the new one.
  service_sends(1, tool_call(uuid_n(41), "lookup", {{"text", "after"}}));
  ASSERT_TRUE(await_reply(1, "tool_result", uuid_n(41))) << transcript(1);
}

TEST_F(BridgeEndToEndTest, ACallWhoseMaskCouldNotBeBuiltNeverRuns) {
  // As the reverse unmasking marks it; the service cannot send the mark itself.
  Envelope marked = tool_call(uuid_n(60), "lookup");
  // The mark is set by hand and the call given straight to the bridge, since on the way from the
  // service it would be taken off, as the second half shows.
  marked.payload["qel_mask_build_failed"] = true;
  marked.payload.erase("args");
  on_loop(bridge_->handle(std::move(marked)));
  const auto refused = await_reply(0, "tool_error", uuid_n(60));
  ASSERT_TRUE(refused) << transcript(0);
  EXPECT_EQ(refused->payload.at("human_message"), "Не удалось подготовить маску журнала переходника. Вызов не выполнен.");
  EXPECT_EQ(refused->payload.at("qel_code"), "QEL_E_INTERNAL");
  // No activity event and no started server: the refusal comes before the call is announced to the
  // window or reaches a process.
  EXPECT_TRUE(window_->texts("qel://session/activity").empty());
  EXPECT_EQ(*starts_, 0);

  // The same mark sent by the service is dropped by the reverse unmasking,
  // and the call runs as an ordinary one.
  Envelope forged = tool_call(uuid_n(61), "lookup", {{"text", "x"}});
  forged.payload["qel_mask_build_failed"] = true;
  service_sends(0, forged);
  ASSERT_TRUE(await_reply(0, "tool_result", uuid_n(61))) << transcript(0);
}

// The window starts a conversation for the infobase "erp", which the
// service knows as a pseudonym.
TEST_F(BridgeHarness, AConversationForAnInfobaseRunsItsEventLogServer) {
  // This test uses the plain harness, whose set-up does not commit the other profile, because it
  // needs one with an infobase. The id erp here is the real value behind the pseudonym stored
  // below.
  commit_profile({{"infobases", Json::array({{{"id", "erp"}, {"name", "ERP"}, {"eventlog_path", dir_.string()}}})}});
  start(script());
  ASSERT_TRUE(fake_.wait_for_frames(0, 1));
  on_loop([this]() -> asio::awaitable<void> {
    auto guard = co_await db_->lock();
    const qel_exec_core::db::mapping::NewAlias alias{.pseudonym = "host_0eeb42a8",
                                                     .real_value = "erp",
                                                     .related_keys = {},
                                                     .source = "structural",
                                                     .category = qel_exec_core::anonymizer::MaskCategory::Host};
    // The alias must be stored before the conversation starts, as the start names the infobase
    // only by its pseudonym.
    EXPECT_TRUE(qel_exec_core::db::mapping::insert_alias(guard.connection(), *clock_, alias));
  }());
  const auto start_trace = uuid_n(50);
  const auto session = uuid_n(950);
  Json start_payload{{"context", {{"environment", {{"infobase", {{"id", "host_0eeb42a8"}, {"name", "host_1"}}}}}}}};
  EXPECT_TRUE(on_loop([&]() -> asio::awaitable<bool> {
    auto sent = co_await outbox_->send(service_envelope("session_start", start_payload, start_trace));
    co_return sent.has_value();
  }()));
  // It repeats the trace of the start, so the new session is joined to the infobase named there.
  // Calls with this session id then find it through session_infobase.
  service_sends(0, service_envelope("session_started", Json{{"skill_id", "free_chat"}}, start_trace, session));
  // A search through `mcp_id` as a call of the conversation `in`.
  const auto search = [&](std::string id, std::string mcp_id, int trace, const qel_base::Uuid& in) {
    // The conversation is a parameter because the last search has to come from another one, with
    // no infobase of its own.
    Json payload{{"tool_call_id", std::move(id)}, {"mcp_id", std::move(mcp_id)}, {"tool_name", "search_events"},
                 {"args", {{"query", "login"}}}};
    service_sends(0, service_envelope("tool_call", std::move(payload), uuid_n(trace), in));
  };
  search("ib-1", "1c-eventlog", 51, session);
  const auto result = await_reply(0, "tool_result", uuid_n(51));
  ASSERT_TRUE(result) << transcript(0);
  // A failure names the infobase as the service knows it.
  search("ib-2", "1c-db-pg", 52, session);
  const auto refused = await_reply(0, "tool_error", uuid_n(52));
  ASSERT_TRUE(refused) << transcript(0);
  const std::string text = refused->payload.at("human_message").get<std::string>();
  // Checked in both directions: the text must name the infobase, so an empty or general message
  // fails, and must name it by the pseudonym.
  EXPECT_THAT(text, ::testing::HasSubstr("host_0eeb42a8"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("erp")));

  // Another conversation cannot name the cached process by its key.
  search("ib-3", "1c-eventlog@erp", 53, uuid_n(951));
  const auto foreign = await_reply(0, "tool_error", uuid_n(53));
  ASSERT_TRUE(foreign) << transcript(0);
  // The id is the server's name joined to the scope with "@", the form of the key under which the
  // first search left its process. open_server turns down an id with "@" before it looks for a
  // process, so the answer is the one for an unknown server.
  EXPECT_EQ(foreign->payload.at("qel_code"), "QEL_E_NOT_CONFIGURED");
}

TEST_F(BridgeHarness, WithoutACommittedProfileNoServerStarts) {
  // Started without commit_profile, which the other tests call first; this is the one difference
  // that leads to the refusal.
  start(script());
  ASSERT_TRUE(fake_.wait_for_frames(0, 1));
  service_sends(0, service_envelope("tool_call", Json{{"tool_call_id", "p-1"}, {"mcp_id", "1c-rac"}, {"tool_name", "echo"}},
                                    uuid_n(50)));
  const auto refused = await_reply(0, "tool_error", uuid_n(50));
  ASSERT_TRUE(refused) << transcript(0);
  EXPECT_EQ(refused->payload.at("qel_code"), "QEL_E_NOT_CONFIGURED");
  EXPECT_EQ(refused->payload.at("human_message"), "no committed environment profile; run onboarding/seed first");
  // The count shows that the refusal came before a process was started, not from a server that
  // started and then failed.
  EXPECT_EQ(*starts_, 0);
}

}  // namespace
}  // namespace qel_desktop::bridge::testing
