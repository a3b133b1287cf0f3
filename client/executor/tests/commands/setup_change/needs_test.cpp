// qel/setup.needs: the request, the re-check mark and the cards built from
// the profile, the journal and the probes.
#include <gmock/gmock.h>

#include "commands/setup/needs.hpp"
#include "qel_executor/setup/cards.hpp"
#include "commands/setup_change/fixture.hpp"
#include "qel_exec_core/db/advisory.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/setup_changes.hpp"

namespace qel_executor::testing {
namespace {

namespace needs = commands::setup;

// Answers by database name and records each name before answering, so a test can tell which bases
// were probed.
class ScriptedQueryStore final : public needs::QueryStoreProbe {
 public:
  boost::asio::awaitable<std::expected<needs::QueryStoreStatus, needs::ProbeFailure>> status(Value connection) override {
    asked.push_back(connection["db_name"].get<std::string>());
    // at() throws for a database without a script, so a probe of a base the test did not expect
    // cannot pass unnoticed.
    co_return answers.at(connection["db_name"].get<std::string>());
  }
  std::map<std::string, std::expected<needs::QueryStoreStatus, needs::ProbeFailure>> answers;
  std::vector<std::string> asked;
};

// Gives a default export state for any infobase, which keeps the file system out of the card
// tests.
class NoExports final : public needs::BspExportProbe {
 public:
  boost::asio::awaitable<needs::BspExportState> export_state(std::string, std::optional<std::string>) override {
    co_return needs::BspExportState{};
  }
};

class SetupNeeds : public SetupEngine {
 protected:
  // Builds a new handler for each request, so whatever carries over between two sends lives in the
  // database, the metrics store or the probe. With with_store false the handler gets a null
  // metrics pointer, the case of a store that did not open.
  IpcOutcome send(Value payload, bool with_store = true) {
    const auto handler = needs::needs_handler(
        {.db = h.db, .query_store = probe, .bsp_export = std::make_shared<NoExports>(),
         .metrics = with_store ? ctx->metrics : nullptr, .clock = h.clock},
        {h.clock, h.random});
    const Envelope request = h.request("qel/setup.needs", std::move(payload));
    return h.run(handler->handle(request));
  }
  // Returns a reference into reply, so the reply must outlive the use of the card. An unknown id
  // gives a static null Value, because a reference to a local one would dangle.
  const Value& item(const Value& reply, const std::string& id) {
    for (const auto& i : reply["items"]) {
      if (i["id"] == id) return i;
    }
    static const Value none;
    return none;
  }
  std::shared_ptr<ScriptedQueryStore> probe = std::make_shared<ScriptedQueryStore>();
};

// The payload must be an object with known keys of the right type: null, a bare true, a string, a
// text where a flag belongs and an unknown key are each InvalidPayload. An empty object is
// accepted by the other tests.
TEST_F(SetupNeeds, RequestsOfAnotherFormAreRefused) {
  for (const Value& payload : {Value(nullptr), Value(true), Value("x"), Value{{"retry_techlog", "yes"}},
                               Value{{"infobase", "b1"}}}) {
    EXPECT_EQ(error_of(send(payload)).kind(), qel_exec_proto::IpcError::Kind::InvalidPayload) << payload.dump();
  }
  // The payload with retry_techlog set to "yes" must be refused before the re-check mark is
  // written, not after.
  EXPECT_FALSE(meta("techlog.index.retry_requested"));
}

// Without infobases the four cards still come. The three that work per base turn unavailable and
// offer to collect the bases; the log card does not depend on bases and makes no such offer.
TEST_F(SetupNeeds, CardsOfAProfileWithoutBases) {
  h.put_profile(Value{{"commit_state", "committed"}, {"server_os", "windows"}, {"techlog_dir", kLogDir}});
  // Both rows are open changes, but only the first belongs to the whole server. The second names
  // an infobase that the profile does not have, so one of the two is expected in the reply.
  h.exec("INSERT INTO setup_changes (step_id, target, undo_args, applied_at, state) VALUES "
         "('techlog', '', '{}', '2026-03-05T14:00:00Z', 'applied'), "
         "('service_user', 'gone', '{}', '2026-03-05T14:00:00Z', 'applied')");
  const Value reply = reply_of(send(Value::object())).payload;
  ASSERT_EQ(reply["items"].size(), 4u);
  EXPECT_EQ(reply["steps"].size(), 8u);
  EXPECT_EQ(reply["steps"][0]["id"], "techlog");
  for (const char* id : {"query_store", "service_user", "bsp_export"}) {
    EXPECT_EQ(item(reply, id)["state"], "unavailable") << id;
    EXPECT_EQ(item(reply, id)["can_collect_bases"], true) << id;
  }
  EXPECT_EQ(item(reply, "techlog")["techlog"]["directory"], kLogDir);
  EXPECT_FALSE(item(reply, "techlog").contains("can_collect_bases"));
  // The change of an infobase gone from the profile is not shown.
  ASSERT_EQ(reply["changes"].size(), 1u);
  EXPECT_TRUE(reply["changes"][0]["id"].is_number_integer());
  EXPECT_EQ(reply["changes"][0]["state"], "applied");

  // techlog_only narrows the reply to the single log card.
  const Value quick = reply_of(send(Value{{"techlog_only", true}})).payload;
  ASSERT_EQ(quick["items"].size(), 1u);
  EXPECT_EQ(quick["items"][0]["id"], "techlog");
  EXPECT_TRUE(probe->asked.empty());
}

// A refresh writes the ids in the cluster's spelling: the change made for
// "b1" is the change of "B1", asked for in either spelling.
TEST_F(SetupNeeds, AChangeStaysReachableWhenARefreshRespellsItsInfobaseId) {
  Value profile = techlog_profile();
  profile["platform_path"] = kPlatformPath;
  h.put_profile(profile);
  const Value user{{"user_name", "1С Кел (служебный)"}};
  // The first status answer is used up by apply, which must find no user before creating one. The
  // second stays for all later calls, so the check and the undo see the user as existing.
  caller->answer("service_user_status", Value{{"exists", false}, {"user_name", user["user_name"]}});
  caller->answer("service_user_status", Value{{"exists", true}, {"user_name", user["user_name"]}});
  caller->answer("create_service_user", user);
  caller->answer("delete_service_user", user);
  caller->answer("test.connect_infobase", Value{{"connected", true}, {"auth", "password"}, {"password_rejected", false}});
  const setup::AdminLogin admin{"Админ", "typed"};
  const auto applied = run(setup_change::Kind::Apply, "service_user", Value::object(), admin);
  ASSERT_EQ(applied.outcome, setup::ChangeOutcome::Applied) << applied.summary;

  // The profile is loaded again after apply, not rebuilt from the local copy, because apply has
  // added its login marks to it. Putting the old copy back would drop them along with the
  // respelling under test.
  Value refreshed = h.run([](Harness& hh) -> boost::asio::awaitable<Value> {
    auto guard = co_await hh.db->lock();
    co_return qel_exec_core::db::profile::load_profile(guard.connection()).value()->extra;
  }(h));
  refreshed["infobases"][0]["id"] = "B1";
  h.put_profile(refreshed);

  const Value listed = reply_of(send(Value::object())).payload;
  ASSERT_EQ(listed["changes"].size(), 1u) << listed["changes"].dump();
  EXPECT_EQ(listed["changes"][0]["id"], *applied.change_id);
  // Both spellings must find the same journal row, which was written for "b1" while the profile
  // now says "B1".
  for (const char* target : {"b1", "B1"}) {
    const auto verified = run(setup_change::Kind::Verify, "service_user", Value::object(), std::nullopt, target);
    EXPECT_EQ(verified.outcome, setup::ChangeOutcome::Verified) << target << ": " << verified.summary;
  }
  const auto undone = run(setup_change::Kind::Undo, "service_user", Value::object(), admin, "B1");
  EXPECT_EQ(undone.outcome, setup::ChangeOutcome::Reverted) << undone.summary;
  EXPECT_EQ(undone.change_id, applied.change_id);
  // The undo was asked for "B1", yet the tool gets "b1": the id goes out as it was spelled when
  // the change was made.
  EXPECT_EQ(caller->last("delete_service_user")->arguments["infobase_id"], "b1");
  EXPECT_TRUE(open_rows().empty());
}

// Four bases take four paths: a is already on, b is off, c has its own DBMS that overrides the
// profile's MSSQLServer, and d is out of the reports. One base that needs enabling is enough to
// make the whole card needs_enable, although a is enabled.
TEST_F(SetupNeeds, QueryStoreCardOverItsProbes) {
  h.put_profile(Value{
      {"commit_state", "committed"},
      {"server_os", "linux"},
      {"dbms_kind", "MSSQLServer"},
      {"db_host", "sql1"},
      {"infobases", Value::array({Value{{"id", "a"}, {"name", "А"}, {"db_name", "a"}},
                                  Value{{"id", "b"}, {"name", "Б"}, {"db_name", "b"}},
                                  Value{{"id", "c"}, {"name", "В"}, {"dbms", "PostgreSQL"}, {"db_name", "c"}},
                                  Value{{"id", "d"}, {"name", "Г"}, {"db_name", "d"}, {"in_reports", false},
                                        {"db_user_alias", "u"}}})}});
  // Only a and b are scripted; asking about c or d would throw in the probe.
  probe->answers.emplace("a", needs::QueryStoreStatus{"READ_WRITE", 0, 10, 100});
  probe->answers.emplace("b", needs::QueryStoreStatus{"OFF", std::nullopt, std::nullopt, std::nullopt});
  const Value reply = reply_of(send(Value::object())).payload;
  const Value& card = item(reply, "query_store");
  EXPECT_EQ(card["state"], "needs_enable");
  // The order of the probes is not part of the contract, only that each of the two bases is asked
  // once.
  EXPECT_THAT(probe->asked, ::testing::UnorderedElementsAre("a", "b"));
  ASSERT_EQ(card["bases"].size(), 4u);
  EXPECT_EQ(card["bases"][0]["state"], "enabled");
  EXPECT_EQ(card["bases"][1]["step_id"], "query_store");
  // Base b names no server of its own, so the expected value is the profile's db_host.
  EXPECT_EQ(card["bases"][1]["db_server"], "sql1");
  EXPECT_EQ(card["bases"][2]["summary"], "хранилище запросов есть только у SQL Server, а эта база — на PostgreSQL");
  EXPECT_EQ(card["bases"][3]["chat_only"], true);
  EXPECT_EQ(card["step_ids"], Value::array({"query_store"}));
  // The profile says linux, so the service user card explains itself and lists no bases, whatever
  // the bases are.
  EXPECT_EQ(item(reply, "service_user")["summary"], "Внешнее соединение 1С доступно только на Windows-сервере 1d-er.");
  EXPECT_TRUE(item(reply, "service_user")["bases"].empty());
}

// The mark is the clock's Unix seconds as decimal text. Without a metrics store there is nowhere
// to write it, and the request still succeeds: the log card carries the explanation instead of an
// error.
TEST_F(SetupNeeds, RecheckMark) {
  h.put_profile(Value{{"commit_state", "committed"}});
  reply_of(send(Value{{"retry_techlog", true}}));
  EXPECT_EQ(meta("techlog.index.retry_requested"), "1772719629");
  const Value without = reply_of(send(Value{{"retry_techlog", true}, {"techlog_only", true}}, false)).payload;
  EXPECT_EQ(without["items"][0]["summary"], "Хранилище рядов не открыто — повторить построение пока нельзя.");
}

// A recorded refusal changes the card only while something is left to enable. With the store OFF
// the card reads declined but its base still reads needs_enable; with READ_WRITE the card reads
// enabled, as if nothing had been declined.
TEST_F(SetupNeeds, ADeclinedDecisionDefersOnlyACardThatNeedsEnabling) {
  struct Case {
    std::string store_state;
    std::string card_state;
    std::string base_state;
  };
  const std::vector<Case> cases = {{"OFF", "declined", "needs_enable"}, {"READ_WRITE", "enabled", "enabled"}};
  h.put_profile(Value{{"commit_state", "committed"},
                      {"dbms_kind", "MSSQLServer"},
                      {"db_host", "sql1"},
                      {"infobases", Value::array({Value{{"id", "a"}, {"name", "А"}, {"db_name", "a"}}})}});
  // The decision is recorded once, before the loop, so both cases run against the same refusal and
  // differ only in what the probe answers.
  const bool recorded = h.run([](Harness& hh) -> boost::asio::awaitable<bool> {
    auto guard = co_await hh.db->lock();
    co_return qel_exec_core::db::advisory::record(
        guard.connection(), *hh.clock,
        {"query_store", qel_exec_core::db::advisory::AdvisoryDecision::Declined, Value::object()})
        .has_value();
  }(h));
  ASSERT_TRUE(recorded);
  for (const auto& c : cases) {
    // emplace does not overwrite an existing key: without the clear the second case would still
    // get OFF.
    probe->answers.clear();
    probe->answers.emplace("a", needs::QueryStoreStatus{c.store_state, std::nullopt, std::nullopt, std::nullopt});
    // The card is copied, not bound by reference, because the reply it points into is a temporary
    // that ends with this statement.
    const Value card = item(reply_of(send(Value::object())).payload, "query_store");
    EXPECT_EQ(card["state"], c.card_state) << c.store_state;
    if (c.card_state == "declined") {
      EXPECT_EQ(card["summary"], "Отложено по вашему решению. Инструкция по-прежнему открывается здесь же.");
    }
    EXPECT_EQ(card["bases"][0]["state"], c.base_state) << c.store_state;
  }
}

// The limit is inclusive: a mark 60 seconds old still counts as checking, one 61 seconds old gives
// the timeout text. The clock stands still and the mark is moved back, for example to 1772719568
// for the age of 61.
TEST_F(SetupNeeds, ARecheckGetsAMinuteBeforeTheTimeoutText) {
  struct Case {
    std::int64_t age;
    bool timed_out;
  };
  h.put_profile(Value{{"commit_state", "committed"}, {"techlog_dir", kLogDir}});
  const std::int64_t now = 1'772'719'629;
  for (const Case c : {Case{60, false}, Case{61, true}}) {
    ASSERT_TRUE(ctx->metrics->store.meta_set("techlog.index.retry_requested", std::to_string(now - c.age)));
    const Value card = reply_of(send(Value{{"techlog_only", true}})).payload["items"][0];
    // Compares two truth values, so the case of 60 also proves that the timeout text is absent.
    EXPECT_EQ(card["summary"] == std::string(qel_executor::setup::cards::recheck_timeout_text()), c.timed_out) << c.age;
    EXPECT_EQ(card["techlog"]["checking"], !c.timed_out) << c.age;
  }
}

}  // namespace
}  // namespace qel_executor::testing
