// qel/session.start and qel/user_message: what reaches the assistant
// service, and what the window is answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "commands/session_environment.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The entries differ in what their labels need: "buh" has a padded name and purpose, which are
// trimmed and joined as "Бухгалтерия (отчёты)"; "zup" has only blanks and falls back to its id;
// "ЗУП" has a name and no purpose. The last id also shows how far case folding goes: "BUH" finds
// "buh", while "зуп" does not find "ЗУП".
const Value kInfobases = Value::array({
    Value{{"id", "buh"}, {"name", " Бухгалтерия "}, {"purpose", " отчёты "}, {"dbms", "Microsoft SQL Server"}},
    Value{{"id", "zup"}, {"name", "  "}, {"purpose", ""}, {"dbms", " "}},
    Value{{"id", "ЗУП"}, {"name", "Зарплата"}},
});

// Parameters are taken by value because a coroutine keeps copies of them in its frame, so neither
// can dangle while the lock is awaited. The lock has to stay in a local until unmask_text has
// finished with its connection.
boost::asio::awaitable<std::string> unmasked(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db, std::string text) {
  auto locking = db->lock();
  auto lock = co_await std::move(locking);
  co_return qel_exec_core::anonymizer::contour_reverse::unmask_text(text, lock.connection()).value().text;
}

class SessionStart : public ::testing::Test {
 protected:
  IpcOutcome start(Value payload) { return h.send("qel/session.start", std::move(payload)); }
  // The reference points into the sender's own list, so read it before sending again. EXPECT is
  // used since ASSERT cannot return from a function with a result; the static null value then
  // keeps back() from being called on an empty list.
  const Value& sent_payload() {
    EXPECT_EQ(h.sender->sent.size(), 1u);
    static const Value none;
    return h.sender->sent.empty() ? none : h.sender->sent.back().payload;
  }
  // The real value behind a pseudonym of the mapping.
  std::string real_of(const std::string& pseudonym) {
    const auto rows = h.column("SELECT real_value FROM mapping_aliases WHERE pseudonym = '" + pseudonym + "'");
    // A pseudonym without a row gives a readable mismatch instead of an index into an empty
    // vector.
    return rows.empty() ? "<none>" : rows[0];
  }
  Harness h;
};

TEST_F(SessionStart, EmptyPayloadSendsDbmsAndMissingDump) {
  // The free-form "PostgreSQL 15" has to come out as the short kind "postgres", and a profile
  // without dump_root has to be reported as metadata_dump false.
  h.put_profile({{"dbms_kind", "PostgreSQL 15"}});
  const auto outcome = start(Value::object());
  EXPECT_EQ(reply_of(outcome).type, "qel/session.start.ack");
  EXPECT_EQ(reply_of(outcome).payload, (Value{{"trace_id", "11111111-2222-4333-8444-555555555555"}}));
  // The whole payload is compared, so an extra key, such as an empty skill_id or infobase, would
  // fail here.
  EXPECT_EQ(sent_payload(), (Value{{"context", {{"environment", {{"dbms", "postgres"}, {"metadata_dump", false}}}}}}));
  const Envelope& sent = h.sender->sent[0];
  EXPECT_EQ(sent.type, "session_start");
  // The outgoing envelope has no session id; the trace id is what ties it to the acknowledgement.
  EXPECT_FALSE(sent.session_id.has_value());
  EXPECT_EQ(sent.trace_id, reply_of(outcome).trace_id);
  const auto events = h.logs->events();
  const auto forwarded = std::ranges::find(events, "session.start: session_start forwarded", &qel_observability::testing::CapturedEvent::message);
  ASSERT_NE(forwarded, events.end());
  // Absent request values are logged as placeholders, so the line can be read without knowing
  // which fields were left out.
  EXPECT_EQ(forwarded->field_text("skill_id"), "(assistant/default)");
  EXPECT_EQ(forwarded->field_text("environment"), "передан");
  EXPECT_EQ(forwarded->field_text("infobase_id"), "(нет)");
}

TEST_F(SessionStart, InfobaseLeavesAsPseudonymsThatMapBackToTheEntry) {
  h.put_profile({{"dbms_kind", "postgres"}, {"infobases", kInfobases}, {"dump_root", "D:\\dumps"}});
  // The id is matched without regard to ASCII case. An empty skill_id is not treated as absent: it
  // is forwarded as the empty string.
  EXPECT_EQ(reply_of(start({{"infobase_id", "BUH"}, {"skill_id", ""}})).type, "qel/session.start.ack");
  const Value& payload = sent_payload();
  EXPECT_EQ(payload["skill_id"], "");
  const Value& environment = payload["context"]["environment"];
  EXPECT_EQ(environment["dbms"], "mssql");  // the entry's own DBMS wins
  // With dump_root set the key is left out altogether, not sent as true.
  EXPECT_FALSE(environment.contains("metadata_dump"));
  const std::string id = environment["infobase"]["id"];
  const std::string name = environment["infobase"]["name"];
  EXPECT_THAT(id, StartsWith("host_"));
  // The mapping holds the profile's spelling "buh", not the "BUH" of the request.
  EXPECT_EQ(real_of(id), "buh");
  // Name and purpose are masked as one label, so a single pseudonym stands for the complete text.
  EXPECT_EQ(real_of(name), "Бухгалтерия (отчёты)");
  // Searching the serialized payload also catches the name under a key the checks above do not
  // look at.
  EXPECT_EQ(payload.dump().find("Бухгалтерия"), std::string::npos);

  // What the service says back about the infobase is unmasked to the entry.
  const std::string answer = "infobase " + id + " is " + name;
  EXPECT_EQ(h.run(unmasked(h.db, answer)), "infobase buh is Бухгалтерия (отчёты)");
}

TEST_F(SessionStart, RefusalsSendNothing) {
  struct Case {
    bool profile;
    Value payload;
    std::string detail;
  };
  // The rows also fix the order of the checks: the payload's shape is refused before the profile
  // is needed, and a missing profile matters once an infobase is named. An empty infobase_id is
  // looked up like any other id and refused, not taken as "none given".
  const std::vector<Case> cases = {
      {false, nullptr, "payload: invalid type: null, expected struct StartSessionRequest"},
      {false, Value{{"skill_id", 5}}, "payload: invalid type: integer, expected a string"},
      {false, Value{{"infobase_id", "buh"}}, "профиль среды недоступен"},
      {true, Value{{"infobase_id", ""}}, "база \"\" отсутствует в профиле среды"},
      {true, Value{{"infobase_id", "зуп"}}, "база \"зуп\" отсутствует в профиле среды"},
  };
  for (const auto& c : cases) {
    // A harness for each case keeps the profile and sent messages of one row from reaching the
    // next.
    Harness fresh;
    if (c.profile) fresh.put_profile({{"infobases", kInfobases}});
    const auto outcome = fresh.send("qel/session.start", c.payload);
    EXPECT_EQ(error_of(outcome).code(), "QEL_E_INVALID_ARGS");
    EXPECT_EQ(error_of(outcome).detail(), c.detail);
    EXPECT_TRUE(fresh.sender->sent.empty());
  }
}

TEST_F(SessionStart, NoContextWhenNothingIsKnown) {
  // Each source of context yields nothing: the dump exists, "oracle" gives no DBMS value, and the
  // chat's infobase is not in the list. The context key must then vanish instead of going out as
  // an empty object.
  h.put_profile({{"dump_root", "D:\\dumps"}, {"dbms_kind", "oracle"}, {"chat_infobase_id", "missing"}, {"infobases", kInfobases}});
  EXPECT_EQ(reply_of(start({{"skill_id", "perf"}})).type, "qel/session.start.ack");
  EXPECT_EQ(sent_payload(), (Value{{"skill_id", "perf"}}));
  const auto events = h.logs->events();
  // A stale id from the profile is only logged, once, and the session still starts; the same
  // unknown id named in the request would be refused.
  EXPECT_EQ(std::ranges::count(events, "session.start: chat_infobase_id из профиля не найден в infobases; ось infobase не отправляется",
                               &qel_observability::testing::CapturedEvent::message),
            1);
}

TEST_F(SessionStart, ArrayFormOfAtMostTwoElements) {
  // The request is also accepted by position, the first element being skill_id. Three elements are
  // refused even though the first two would do.
  EXPECT_EQ(reply_of(start(Value::array({"perf"}))).type, "qel/session.start.ack");
  EXPECT_EQ(sent_payload(), (Value{{"skill_id", "perf"}}));
  EXPECT_EQ(error_of(start(Value::array({"a", nullptr, "c"}))).code(), "QEL_E_INVALID_ARGS");
}

TEST_F(SessionStart, ClosedSessionIsAHandlerFailure) {
  // A closed channel is reported as a failure of the handler, with the request type in the text,
  // not as QEL_E_INVALID_ARGS.
  h.sender->closed = true;
  const auto outcome = start(Value::object());
  EXPECT_EQ(error_of(outcome).text(), "handler `qel/session.start` failed: ws sender unavailable: channel closed");
}

TEST(SessionEnvironment, LabelsAndIdMatching) {
  const Value extra{{"infobases", kInfobases}};
  // A blank name gives the id as label; a name without purpose stands alone, with no empty
  // parentheses.
  EXPECT_EQ(commands::session::environment_of(extra, std::string("zup"))->infobase->label, "zup");
  EXPECT_EQ(commands::session::environment_of(extra, std::string("ЗУП"))->infobase->label, "Зарплата");
  // The result carries the id as the profile spells it, so "Buh" comes back as "buh".
  EXPECT_EQ(commands::session::environment_of(extra, std::string("Buh"))->infobase->id, "buh");
  // An empty chat_infobase_id counts as not set, unlike an empty id in the request.
  EXPECT_FALSE(commands::session::environment_of(Value{{"chat_infobase_id", ""}, {"infobases", kInfobases}}, std::nullopt)->infobase);
  // A dump_root of blanks counts as missing.
  EXPECT_TRUE(commands::session::environment_of(Value{{"dump_root", "  "}}, std::nullopt)->metadata_dump_missing);
}

class UserMessage : public ::testing::Test {
 protected:
  // The parameter hides the fixture member of the same name, so a call without it sends an
  // envelope with no session.
  IpcOutcome say(Value payload, std::optional<qel_base::Uuid> envelope_session = std::nullopt) {
    return h.dispatch(h.request("qel/user_message", std::move(payload), envelope_session));
  }
  Harness h;
  const qel_base::Uuid envelope_session = qel_base::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001").value();
};

TEST_F(UserMessage, SecretIsMaskedBeforeItLeaves) {
  const auto outcome = say({{"text", "пароль: password=Hunter2Secret!"}}, envelope_session);
  const Envelope& ack = reply_of(outcome);
  EXPECT_EQ(ack.type, "qel/user_message.ack");
  EXPECT_EQ(ack.payload["session_id"], envelope_session.to_string());
  ASSERT_EQ(h.sender->sent.size(), 1u);
  const Envelope& sent = h.sender->sent[0];
  EXPECT_EQ(sent.type, "user_message");
  // The payload names no session, so the envelope's one is used for both the acknowledgement and
  // the message.
  EXPECT_EQ(sent.session_id, envelope_session);
  EXPECT_EQ(sent.payload["text"].get<std::string>().find("Hunter2Secret"), std::string::npos);
  // Masking leaves one event in the ring, whatever becomes of the message afterwards.
  EXPECT_EQ(h.ring->recent(10).size(), 1u);
}

TEST_F(UserMessage, PayloadSessionWinsInAnyUuidForm) {
  const std::string braced = "{BBBBBBBB-0000-4000-8000-000000000002}";
  // A text of one blank is accepted; only the empty string is refused. The braced upper-case id is
  // parsed and answered in canonical form: lower case, no braces.
  const auto outcome = say({{"text", " "}, {"session_id", braced}}, envelope_session);
  EXPECT_EQ(reply_of(outcome).payload["session_id"], "bbbbbbbb-0000-4000-8000-000000000002");
  // Nothing was masked, and that is told by an empty array, not by null.
  EXPECT_EQ(reply_of(outcome).payload["pseudonyms_used"], Value::array());
  EXPECT_EQ(h.ring->recent(1).at(0).session_id, qel_base::Uuid::parse(braced).value());
}

TEST_F(UserMessage, Refusals) {
  struct Case {
    Value payload;
    bool envelope_session;
    std::string detail;
  };
  // Text is checked first, so the row with two faults names the text. A session_id of the wrong
  // type is refused even when the envelope could supply one, while null counts as absent and falls
  // back to the envelope.
  const std::vector<Case> cases = {
      {Value{{"text", ""}, {"session_id", 5}}, true, "payload.text must be a non-empty string"},
      {Value{{"text", "x"}, {"session_id", 5}}, true, "payload.session_id must be a UUID string"},
      {Value{{"text", "x"}, {"session_id", nullptr}}, false, "session_id is required (in payload or envelope)"},
  };
  for (const auto& c : cases) {
    const auto outcome = say(c.payload, c.envelope_session ? std::optional(envelope_session) : std::nullopt);
    EXPECT_EQ(error_of(outcome).detail(), c.detail);
  }
  // 35 characters are one short of the hyphenated UUID form. Only the start is compared because
  // the rest is the parser's own wording.
  EXPECT_THAT(error_of(say({{"text", "x"}, {"session_id", std::string(35, 'a')}})).detail(),
              StartsWith("payload.session_id is not a valid UUID: "));
  EXPECT_TRUE(h.sender->sent.empty());
}

TEST_F(UserMessage, ClosedSessionKeepsTheMaskingEvent) {
  h.sender->closed = true;
  const auto outcome = say({{"text", "hello"}}, envelope_session);
  EXPECT_EQ(error_of(outcome).detail(), "ws sender unavailable: channel closed");
  // The event is recorded before the send is tried, so a failed send does not take it away.
  EXPECT_EQ(h.ring->recent(10).size(), 1u);
}

}  // namespace
}  // namespace qel_executor::testing
