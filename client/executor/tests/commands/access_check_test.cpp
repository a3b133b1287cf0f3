// qel/access.check and qel/access.status over a scripted probe: what is
// refused, what is planned, what is stored and shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "commands/harness.hpp"
#include "commands/scripted_probe.hpp"

namespace qel_executor::testing {
namespace {

using qel_exec_launcher::autodetect::FailureCategory;

// Stands in for both saved passwords. The leak checks search logs and rows for this exact text, so
// it has to be one that cannot turn up there by chance.
constexpr std::string_view kPlanted = "Pl4nted-ib-secret";
const std::string kIb = "c3d4e5f6-0000-4000-8000-000000000002";

// Each test gets its own harness, one scripted probe and a profile t1 whose cluster and infobase
// administrators both have a saved password. A request goes through the harness to the handler,
// the handler asks the probe, and the test then reads probe->requests to see which account,
// arguments and secrets were planned.
class AccessCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory ignores the time limit and hands out the same probe at every call, so the
    // requests of several checks in one test pile up in one list and can be counted. The init
    // capture copies the shared pointer, so the lambda does not hold the fixture.
    h.context.probes = [probe = probe](std::chrono::nanoseconds) { return probe; };
    h.register_table();
    // The key has to match the alias in profile(): "com.qel.t1.infobase-password::admin" is looked
    // up as the pair of the parts before and after the "::". If one side changes alone, the saved
    // password is not found.
    h.secrets->entries[{"com.qel.t1.infobase-password", "admin"}] = std::string(kPlanted);
    h.secrets->entries[{"com.qel.t1.cluster-password", "root"}] = std::string(kPlanted);
    h.put_profile(profile(), "t1");
  }

  // Returns a new value at each call, so a test can change its copy and later put the unchanged
  // profile back. It names no DBMS kind and no server system: infobase_db checks need more
  // settings, and an administrator is checked through the cluster.
  static Value profile() {
    return {{"cluster_id", "cl-1"},
            {"cluster_address", "srv-1c:1545"},
            {"cluster_admin_user", "root"},
            {"cluster_password_alias", "com.qel.t1.cluster-password::root"},
            {"infobase_admin_user", "admin"},
            {"infobase_password_alias", "com.qel.t1.infobase-password::admin"},
            {"infobases", Value::array({Value{{"id", kIb}, {"name", "Бухгалтерия"}}})}};
  }

  // For requests that are expected to be answered, whatever the verdict. A payload that is refused
  // as invalid ends in an error and not in a reply, so such tests use h.send with error_of.
  Value check(Value payload) { return reply_of(h.send("qel/access.check", std::move(payload))).payload; }
  // Whether a log line, one of its fields or a stored row holds the text.
  bool leaked(std::string_view secret) const {
    // Walks the log only; stored rows are searched by the tests with their own query. A field
    // without a text form counts as empty.
    for (const auto& event : h.logs->events()) {
      if (event.message.find(secret) != std::string::npos) return true;
      for (const auto& field : event.fields) {
        if (event.field_text(field.name).value_or("").find(secret) != std::string::npos) return true;
      }
    }
    return false;
  }
  Value status() { return reply_of(h.send("qel/access.status", Value::object())).payload; }

  // Must stay declared before probe: members are initialised in the order of declaration, and the
  // probe's initialiser reads h.timer.
  Harness h;
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>(h.timer);
};

// A payload that fails here is an InvalidPayload error, which differs from the "unverified"
// verdict given when a well-formed check cannot be made.
TEST_F(AccessCheck, RefusesRequestsWithNothingToCheck) {
  struct Case {
    Value payload;
    std::string detail;
  };
  // Exactly the longest value accepted. One more character makes 4097 and is refused, which pins
  // the limit from both sides.
  const std::string four_k(4096, 'p');
  // The first six cases lack something to check: blanks count as empty, and for an infobase a
  // login without a password, or a password without a login, is not enough. The next two exceed
  // the length limit. The last two have an unknown target and a login of the wrong type, which
  // both give the message that points to the schema.
  const std::vector<Case> cases = {
      {{{"target", "cluster"}}, "проверять нечего: пустые поля"},
      {{{"target", "infobase_admin"}, {"infobase_id", " "}}, "проверять нечего: пустые поля"},
      {{{"target", "infobase_admin"}, {"infobase_id", kIb}, {"login", "a"}}, "проверять нечего: пустые поля"},
      {{{"target", "infobase_db"}, {"infobase_id", kIb}, {"password", "p"}}, "проверять нечего: пустые поля"},
      {{{"target", "infobase_admin"}, {"infobase_id", kIb}, {"login", "  "}, {"password", "p"}}, "проверять нечего: пустые поля"},
      {{{"target", "infobase_admin"}, {"infobase_id", kIb}, {"login", "a"}, {"password", ""}}, "проверять нечего: пустые поля"},
      {{{"target", "cluster"}, {"password", four_k + "p"}}, "значение длиннее 4096 символов"},
      {{{"target", "infobase_admin"}, {"infobase_id", kIb}, {"login", four_k + "l"}}, "значение длиннее 4096 символов"},
      {{{"target", "nothing"}}, "запрос не того вида: поля и их типы — в схеме qel/access.check"},
      {{{"target", "cluster"}, {"login", 5}}, "запрос не того вида: поля и их типы — в схеме qel/access.check"},
  };
  for (const auto& c : cases) {
    const IpcOutcome outcome = h.send("qel/access.check", c.payload);
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::InvalidPayload) << c.payload.dump();
    EXPECT_EQ(error.detail(), c.detail) << c.payload.dump();
  }
  // The probe is shared by all ten cases, so an empty list shows that each was refused before any
  // server was asked.
  EXPECT_TRUE(probe->requests.empty());
  // 4096 bytes and an empty login pass.
  probe->answers["infobase_list"] = {Value{{"infobases", Value::array()}}};
  // Getting a verdict at all shows that the payload was accepted. An empty login counts as a given
  // field here, while leaving out both login and password is the first refused case above.
  EXPECT_EQ(check({{"target", "cluster"}, {"login", ""}, {"password", four_k}})["verdict"], "unverified");
  EXPECT_EQ(check({{"target", "cluster"}, {"login", ""}})["verdict"], "ok");
}

// Covers the life of a stored row: a check of the saved account writes it, a check of a typed pair
// leaves it alone, and the status shows it just while the profile still names the same account.
TEST_F(AccessCheck, StoredChecksAreKeptAndShownForTheirAccountOnly) {
  probe->answers["infobase_info"] = {Value{{"scheduled_jobs_deny", false}}};
  // With neither login nor password in the payload, the account comes from the profile and its
  // password from the secret store. That is the kind of check whose result is stored.
  EXPECT_EQ(check({{"target", "infobase_admin"}, {"infobase_id", kIb}}), (Value{{"verdict", "ok"}, {"detail", nullptr}}));
  ASSERT_EQ(probe->requests.size(), 1U);
  const auto& planned = probe->requests[0];
  EXPECT_EQ(planned.mcp_id, "1c-rac");
  // The arguments carry identifiers alone. The account name travels in config and the password in
  // secrets, so neither shows up in the tool call's arguments.
  EXPECT_EQ(planned.arguments, (Value{{"cluster_id", "cl-1"}, {"infobase_id", kIb}}));
  EXPECT_EQ(planned.secrets.value().at("infobase_password"), kPlanted);

  // A typed pair is answered, never stored: the profile does not hold it.
  probe->answers["infobase_info"] = {ScriptedProbe::failure(FailureCategory::AuthFailure, "QEL_E_AUTH_FAILED: refused")};
  // The leading code is cut from the probe's text before it is shown: "QEL_E_AUTH_FAILED: refused"
  // becomes "refused".
  EXPECT_EQ(check({{"target", "infobase_admin"}, {"infobase_id", kIb}, {"login", "other"}, {"password", "typed-Pw"}}),
            (Value{{"verdict", "rejected"}, {"detail", "refused"}}));
  EXPECT_EQ(probe->requests[1].config.at("infobase_admin_user"), "other");
  EXPECT_EQ(probe->requests[1].secrets.value().at("infobase_password"), "typed-Pw");
  EXPECT_FALSE(probe->requests[1].arguments.dump().contains("typed-Pw"));

  // The latest check was the rejected typed one, yet the status still has to show the earlier
  // result of the saved administrator.
  Value shown = status();
  const Value& admin = shown["infobases"][0]["infobase_admin"];
  EXPECT_EQ(admin["state"], "ok");
  EXPECT_EQ(admin["user"], "admin");
  // The infobase entry in the profile names no administrator of its own, so the default "admin"
  // applies and own is false.
  EXPECT_EQ(admin["own"], false);
  // The time is written with an explicit zero offset, that is, in UTC.
  EXPECT_TRUE(admin["checked_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(shown["infobases"][0]["db"]["state"], "not_checked");
  // Tells whether a password is saved, not what it is. The profile has no default DBMS account,
  // hence the null user and the false flag.
  EXPECT_EQ(shown["defaults"], (Value{{"infobase_admin", {{"user", "admin"}, {"password_set", true}}}, {"db", {{"user", nullptr}, {"password_set", false}}}}));

  // Another default administrator: the stored row no longer applies.
  Value other = profile();
  other["infobase_admin_user"] = "someone";
  h.put_profile(other, "t1");
  // The row is still in the table but belongs to "admin", while the profile now names "someone".
  // Putting the first profile back makes the same row count again without a new check, so a change
  // of account hides a result and does not delete it.
  EXPECT_EQ(status()["infobases"][0]["infobase_admin"]["state"], "not_checked");
  h.put_profile(profile(), "t1");
  EXPECT_EQ(status()["infobases"][0]["infobase_admin"]["state"], "ok");
  const auto logged = h.logs->find(qel_observability::Level::Info, "qel::ipc", "access.check");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->field_text("check"), "infobase_admin");
  // The log spells the verdict "Ok", while the reply spells it "ok"; a search of the log has to
  // use the capital letter.
  EXPECT_EQ(logged->field_text("verdict"), "Ok");
  EXPECT_FALSE(leaked(kPlanted));
  EXPECT_FALSE(leaked("typed-Pw"));
  // In SQL a NULL joined with || makes the whole result NULL, and the detail of a successful check
  // is null. Without COALESCE the infobase and account of such a row would drop out of the search.
  for (const auto& row : h.column("SELECT infobase_id || account || COALESCE(detail, '') FROM access_checks")) {
    EXPECT_FALSE(row.contains(kPlanted) || row.contains("typed-Pw")) << row;
  }
}

// After a refusal of the administrator the cluster is asked once more with no account. If that
// works, the cluster has no administrator at all, and the answer tells the user to leave the
// fields empty.
TEST_F(AccessCheck, RefusedClusterAdministratorIsTriedWithoutOne) {
  // Two answers used in order: the refusal for the typed password, then a listing for the attempt
  // without an account.
  probe->answers["infobase_list"] = {ScriptedProbe::failure(FailureCategory::AuthFailure, "refused"), Value{{"infobases", Value::array()}}};
  const Value answer = check({{"target", "cluster"}, {"password", "typed-Pw"}});
  // The second attempt succeeded, but it says nothing good about the typed password. The verdict
  // stays "rejected" and just the detail changes.
  EXPECT_EQ(answer["verdict"], "rejected");
  EXPECT_EQ(answer["detail"],
            "у кластера 1С нет администратора — оставьте логин и пароль администратора кластера пустыми: программа обратится к "
            "кластеру без учётной записи");
  ASSERT_EQ(probe->requests.size(), 2U);
  // The payload holds a password and no login, so the login is filled in from the profile's
  // cluster administrator.
  EXPECT_EQ(probe->requests[0].config.at("cluster_admin_user"), "root");
  EXPECT_EQ(probe->requests[0].secrets.value().at("cluster_password"), "typed-Pw");
  EXPECT_FALSE(probe->requests[1].config.contains("cluster_admin_user"));
  // The second request has no secrets at all, not an empty password. A password sent along here
  // would spoil the test for a cluster without an administrator.
  EXPECT_FALSE(probe->requests[1].secrets.has_value());
  // The anonymous listing fails too: the first refusal stays.
  probe->asked.clear();
  // One scripted answer serves both attempts, so the one without an account is refused as well and
  // gives no reason to replace the first detail.
  probe->answers["infobase_list"] = {ScriptedProbe::failure(FailureCategory::AuthFailure, "refused")};
  EXPECT_EQ(check({{"target", "cluster"}, {"password", "typed-Pw"}}), (Value{{"verdict", "rejected"}, {"detail", "refused"}}));
  // Both checks used a typed password, so neither result may be stored, even though the login came
  // from the profile.
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM access_checks"), std::vector<std::string>{"0"});
  EXPECT_FALSE(leaked("typed-Pw"));
}

// The tool is held, so the probe gives no answer and the check can end just by its own time limit.
// Time moves by the harness's timer, so the test does not wait 20 real seconds.
TEST_F(AccessCheck, ASilentServerIsUnverifiedAtTheOuterLimit) {
  probe->held.insert("infobase_list");
  std::optional<IpcOutcome> outcome;
  // Kept in a named variable because the dispatch is suspended beyond the statement that starts it
  // and still uses the envelope.
  const Envelope request = h.request("qel/access.check", {{"target", "cluster"}, {"login", "root"}});
  boost::asio::co_spawn(h.io, h.router->dispatch(request),
                        [&](std::exception_ptr, IpcOutcome o) { outcome = std::move(o); });
  h.poll();
  // Shows that the check is really waiting, so the outcome below comes from the timer and not from
  // an early failure.
  ASSERT_FALSE(outcome);
  h.timer->advance(std::chrono::seconds(20));
  h.poll();
  // No refusal, so no retry without an administrator.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(probe->requests.size(), 1U);
  EXPECT_EQ(reply_of(*outcome).payload, (Value{{"verdict", "unverified"}, {"detail", "сервер не ответил за 20 секунд"}}));
}

// One typed password may be under way at a time, across both qel/access.check and
// qel/db.check_password. A second one is answered at once as busy; it does not wait in a queue and
// does not reach the probe.
TEST_F(AccessCheck, TypedPasswordsAreCheckedOneAtATimeWithTheDbmsPasswordCheck) {
  Value pg = profile();
  // The base profile has no DBMS settings, and without a kind the check would stop with "у базы не
  // указан вид СУБД" before taking the turn.
  pg["dbms_kind"] = "PostgreSQL";
  pg["db_host"] = "db-1";
  pg["db_user_alias"] = "owner";
  pg["infobases"] = Value::array({Value{{"id", kIb}, {"db_name", "buh"}}});
  h.put_profile(pg, "t1");
  // Keeps the first check unfinished, so it holds the turn while the others arrive.
  probe->held.insert("test.connect_db");
  // Sized once and not resized afterwards, because each completion handler writes into its own
  // element by reference.
  std::vector<std::optional<IpcOutcome>> outcomes(16);
  // The router borrows each envelope until its answer.
  std::vector<Envelope> requests;
  // All envelopes are built before the first dispatch. Mixing the two loops would let push_back
  // move envelopes that a suspended dispatch still refers to.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    requests.push_back(h.request("qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kIb}, {"login", "owner"},
                                                      {"password", "guess-" + std::to_string(i)}}));
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // The index is captured by value: the handler may run after the loop has moved on, and must
    // still write to its own slot.
    boost::asio::co_spawn(h.io, h.router->dispatch(requests[i]), [&outcomes, i](std::exception_ptr, IpcOutcome o) { outcomes[i] = std::move(o); });
  }
  h.poll();
  const Value busy{{"verdict", "unverified"}, {"detail", "проверка пароля уже идёт — повторите её, когда она закончится"}};
  // The first check spawned takes the turn and is still waiting; the other 15 already have their
  // busy answer without any time passing.
  ASSERT_FALSE(outcomes[0]);
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i]) << i;
    EXPECT_EQ(reply_of(*outcomes[i]).payload, busy) << i;
  }
  EXPECT_EQ(reply_of(h.send("qel/db.check_password", {{"password", "guess-db"}})).payload, busy);
  // Of the 17 requests sent so far, one reached the probe.
  EXPECT_EQ(probe->requests.size(), 1U);
  // Ends the first check by its time limit. A check that times out has to give the turn back too,
  // or every later typed check would be busy.
  h.timer->advance(std::chrono::seconds(20));
  h.poll();
  ASSERT_TRUE(outcomes[0]);
  // The turn is free again: a saved account needs no turn, a typed one gets it.
  probe->held.clear();
  probe->answers["test.connect_db"] = {Value{{"connected", true}, {"auth", "password"}}};
  EXPECT_EQ(check({{"target", "infobase_db"}, {"infobase_id", kIb}, {"login", "owner"}, {"password", "guess-x"}})["verdict"], "ok");
  // The count goes from one to two, so the "ok" above comes from a new question to the server.
  EXPECT_EQ(probe->requests.size(), 2U);
}

// On a Windows server the administrator is checked by opening the infobase itself, through another
// outside server and another tool than the cluster query used elsewhere.
TEST_F(AccessCheck, WindowsServerChecksTheAdministratorThroughAnExternalConnection) {
  Value windows = profile();
  // The capital letter and the trailing space are deliberate input: the system must still be
  // recognised as Windows.
  windows["server_os"] = "Windows ";
  windows["platform_path"] = R"(C:\Program Files\1cv8\8.3.24.1467\bin\1cv8.exe)";
  h.put_profile(windows, "t1");
  // The connection opened under the Windows account and no password was refused. That proves
  // access but not the typed pair, so the verdict has to be "unverified" and not "ok".
  probe->answers["test.connect_infobase"] = {Value{{"connected", true}, {"auth", "windows"}, {"password_rejected", false}}};
  const Value answer = check({{"target", "infobase_admin"}, {"infobase_id", kIb}, {"login", "typed"}, {"password", "typed-Pw"}});
  EXPECT_EQ(answer["verdict"], "unverified");
  EXPECT_EQ(answer["detail"], "Доступ есть через учётную запись Windows. Набранные имя и пароль этим входом не подтверждены.");
  const auto& planned = probe->requests.at(0);
  EXPECT_EQ(planned.mcp_id, "1d-er");
  // The path holds the full version 8.3.24.1467, while the argument carries its first two parts,
  // 8.3.
  EXPECT_EQ(planned.arguments, (Value{{"infobase_id", kIb}, {"platform_version", "8.3"}}));
  // This server takes the login as onec_user and the password as onec_password, not under the
  // infobase_admin_user and infobase_password keys of the cluster route.
  EXPECT_EQ(planned.config.at("onec_user"), "typed");
  EXPECT_EQ(planned.secrets.value().at("onec_password"), "typed-Pw");
  EXPECT_FALSE(planned.arguments.dump().contains("typed-Pw"));
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM access_checks"), std::vector<std::string>{"0"});
  EXPECT_FALSE(leaked("typed-Pw"));
}

// A saved password belongs to the server in the profile. If the request names another server, the
// saved account must be left out, or its password would be sent to a host it was not saved for.
TEST_F(AccessCheck, ATypedConnectionToAnotherServerNeverTriesTheSavedAccount) {
  Value pg = profile();
  pg["dbms_kind"] = "PostgreSQL";
  pg["db_host"] = "db-1";
  // The infobase has its own account here, named in its entry together with the alias of its
  // password.
  pg["infobases"] = Value::array({Value{{"id", kIb}, {"db_name", "buh"}, {"db_user_alias", "own"},
                                        {"db_password_alias", "com.qel.t1.base-" + kIb + "-db::own"}}});
  h.put_profile(pg, "t1");
  h.secrets->entries[{"com.qel.t1.base-" + kIb + "-db", "own"}] = std::string(kPlanted);
  probe->answers["test.connect_db"] = {Value{{"connected", true}, {"auth", "password"}}};
  // The saved account on the saved server.
  EXPECT_EQ(check({{"target", "infobase_db"}, {"infobase_id", kIb}})["verdict"], "ok");
  EXPECT_EQ(probe->requests.at(0).secrets.value().at("password"), kPlanted);
  // Another server: the saved account is left out, so there is no login.
  EXPECT_EQ(check({{"target", "infobase_db"}, {"infobase_id", kIb}, {"connection", {{"db_server", "db-2"}, {"db_name", "buh"}}}}),
            (Value{{"verdict", "unverified"}, {"detail", "учётная запись СУБД не задана — ни своя у базы, ни по умолчанию"}}));
  // A typed pair goes to the new server with the typed password only.
  EXPECT_EQ(check({{"target", "infobase_db"}, {"infobase_id", kIb}, {"login", "neu"}, {"password", "typed-Pw"}, {"connection", {{"db_server", "db-2"}, {"db_name", "buh"}}}}),
            (Value{{"verdict", "ok"}, {"detail", nullptr}}));
  // Index 1 is the typed check, though it was the third one made. The check in between, which had
  // no login, added no request.
  const auto& typed = probe->requests.at(1);
  EXPECT_EQ(typed.config.at("host"), "db-2");
  EXPECT_EQ(typed.config.at("user"), "neu");
  // Compares the whole object, so a saved password sent beside the typed one would fail the test.
  EXPECT_EQ(typed.secrets, (Value{{"password", "typed-Pw"}}));
  // One row from three checks: the first, made with the saved account on the saved server. A check
  // with a connection of its own in the payload leaves no row.
  EXPECT_EQ(h.column("SELECT role || '/' || account FROM access_checks"), std::vector<std::string>{"db/own"});
}

// Settings that are missing or unusable give an "unverified" answer with the reason, and the probe
// is not asked. When the saved settings of a known infobase were at fault, the reason is also
// stored for the status.
TEST_F(AccessCheck, ChecksThatCannotBeMadeSayWhy) {
  struct Case {
    Value extra;
    Value payload;
    std::string detail;
    // Empty means that no row may be left behind; otherwise it is the key under which the status
    // has to repeat the reason.
    std::string_view shown_role = {};  // the role of the base's status that says so after the check
  };
  Value no_cluster = profile();
  no_cluster.erase("cluster_id");
  Value no_admin = profile();
  no_admin.erase("infobase_admin_user");
  // The plain profile serves unchanged, since it names no DBMS kind to begin with.
  Value no_kind = profile();
  // Cases without a role have no saved infobase result to keep: a cluster check with a typed
  // login, an infobase that is not in the profile, or a connection given in the payload. The last
  // three show that 0, null and the text "1433" all fail as a port; a number in text form is not
  // converted.
  const std::vector<Case> cases = {
      {no_cluster, {{"target", "cluster"}, {"login", "root"}}, "в профиле среды нет идентификатора кластера — учётку проверить не на чем"},
      {no_cluster, {{"target", "infobase_admin"}, {"infobase_id", kIb}}, "в профиле среды нет идентификатора кластера — спросить сведения о базе негде",
       "infobase_admin"},
      {no_admin, {{"target", "infobase_admin"}, {"infobase_id", kIb}}, "администратор базы 1С не задан — ни свой у базы, ни по умолчанию",
       "infobase_admin"},
      {profile(), {{"target", "infobase_admin"}, {"infobase_id", "nope"}}, "базы nope нет в профиле среды"},
      {no_kind, {{"target", "infobase_db"}, {"infobase_id", kIb}}, "у базы не указан вид СУБД", "db"},
      {profile(), {{"target", "infobase_db"}, {"infobase_id", kIb}, {"connection", {{"db_port", 0}}}}, "порт СУБД — целое число от 1 до 65535"},
      {profile(), {{"target", "infobase_db"}, {"infobase_id", kIb}, {"connection", {{"db_port", nullptr}}}}, "порт СУБД — целое число от 1 до 65535"},
      {profile(), {{"target", "infobase_db"}, {"infobase_id", kIb}, {"connection", {{"db_port", "1433"}}}}, "порт СУБД — целое число от 1 до 65535"},
  };
  for (const auto& c : cases) {
    // Rows of an earlier case would otherwise be counted or shown in this one.
    h.exec("DELETE FROM access_checks");
    h.put_profile(c.extra, "t1");
    EXPECT_EQ(check(c.payload), (Value{{"verdict", "unverified"}, {"detail", c.detail}})) << c.payload.dump();
    // The saved settings were checked: the status keeps the reason, with or without an account.
    if (c.shown_role.empty()) {
      EXPECT_EQ(h.column("SELECT COUNT(*) FROM access_checks"), std::vector<std::string>{"0"}) << c.payload.dump();
      continue;
    }
    const Value shown = status()["infobases"][0][std::string(c.shown_role)];
    EXPECT_EQ(shown["state"], "unverified") << c.payload.dump();
    EXPECT_EQ(shown["detail"], c.detail) << c.payload.dump();
  }
  // Holds for all eight cases together, since they share one probe.
  EXPECT_TRUE(probe->requests.empty());
  // With no profile row there is nothing to take an address from, which is still an "unverified"
  // answer and not an error.
  h.exec("DELETE FROM profile");
  EXPECT_EQ(check({{"target", "cluster"}, {"login", "root"}}),
            (Value{{"verdict", "unverified"}, {"detail", "профиль среды не записан — настройки подключения взять неоткуда"}}));
}

}  // namespace
}  // namespace qel_executor::testing
