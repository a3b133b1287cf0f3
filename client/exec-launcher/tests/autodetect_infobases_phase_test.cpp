// T2: the infobase list and each infobase's details within the budget.
#include <gtest/gtest.h>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/phases/infobase_details.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using phases::server::DetailLimits;
using phases::server::InfobasesPhase;
using qel_observability::Level;

// The id "c-1" is what T2 needs from T1; it comes back below as the cluster_id argument of its
// requests.
const Outcomes kAfterT1{{PhaseId::T1, finished(PhaseId::T1, {{"cluster_id", "c-1"}})}};

// Carries a descr on purpose, so that the tests can see it removed from the records.
Json infobase(std::string id, std::string name) { return {{"id", std::move(id)}, {"name", std::move(name)}, {"descr", "описание"}}; }

// The two administrators have different logins and passwords, so a request shows which credentials
// went into it.
RunInput typed() {
  RunInput input;
  input.tenant_id = "acme";
  input.cluster_address = "srv01";
  input.cluster_admin = Credential{"admin", "Kl4st3r"};
  input.infobase_admin = Credential{"ibadmin", "1bP4ss"};
  return input;
}

// The list answers `listed` after `list_takes`; the details by infobase id.
FakeProbe::Script cluster(Json listed, std::map<std::string, Reply> details, std::chrono::nanoseconds list_takes = 1s) {
  // Captures by value, since the script is called long after the arguments of cluster() are gone.
  return [=](const ProbeRequest& request) {
    // Any request that is not the list is treated as a question about one infobase.
    if (request.name == "infobase_list") return answer(listed, list_takes);
    const auto it = details.find(request.arguments.value("infobase_id", ""));
    // An infobase without an entry gets a full PostgreSQL answer, so a test has to script just the
    // exceptions.
    return it == details.end() ? answer(Json{{"dbms", "PostgreSQL"}, {"db_server", "db01"}, {"db_name", "base"}}) : it->second;
  };
}

// Ties a scripted probe to the T2 phase. Without explicit limits the phase works with its
// defaults, which the budget test below pins at 22.5 s in all and 10 s for one infobase.
struct T2Rig : PhaseRig {
  explicit T2Rig(FakeProbe::Script script, DetailLimits limits = {}) : PhaseRig(std::move(script)), limits_(std::move(limits)) {}
  // Builds a new phase for each call. It gets the rig's own timer, so the time it spends can be
  // read from that timer afterwards.
  PhaseOutcome run_t2(RunInput input = typed(), Outcomes earlier = kAfterT1) {
    return run(InfobasesPhase(handles(), "/opt/rac", timer, limits_), std::move(input), std::move(earlier));
  }
  // Its values are, in order, the budget of the whole phase, the limit for one infobase and the
  // ids to ask last.
  DetailLimits limits_;
};

TEST(AutodetectInfobasesPhase, WithoutAClusterIdNothingIsAsked) {
  qel_observability::testing::ScopedCapture capture;
  T2Rig rig(cluster(Json{{"infobases", Json::array()}}, {}));
  // T1 finished well here but found no cluster_id. Being ok is therefore not enough for T2, which
  // has to check for the field itself.
  const PhaseOutcome outcome = rig.run_t2(typed(), {{PhaseId::T1, finished(PhaseId::T1, {{"cluster_address", "srv01"}})}});
  // The status is Failed although the log says "skipped"; the Skipped status is what the
  // orchestrator gives to phases it never starts.
  EXPECT_EQ(outcome.status, PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}));
  EXPECT_TRUE(rig.probe->requests().empty());
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::autodetect", "T2 skipped: T1 did not return cluster_id"));
}

TEST(AutodetectInfobasesPhase, AListOfTheWrongShapeFailsThePhase) {
  struct Case {
    const char* name;
    Reply list;
    PhaseStatus status;
  };
  // The server did answer, so a malformed list is category Other with unreachable false.
  const PhaseStatus other = PhaseStatus::failed({FailureCategory::Other, false, std::nullopt});
  // One bad element spoils the whole list, even next to a valid one, and an id made of blanks
  // counts as no id. A failure of the probe itself keeps its own category.
  const Case cases[] = {
      {"element without id", answer(Json{{"infobases", Json::array({infobase("a", "A"), {{"name", "B"}}})}}), other},
      {"id of blanks", answer(Json{{"infobases", Json::array({infobase("a", "A"), infobase("  ", "B")})}}), other},
      {"not an array", answer(Json{{"infobases", "none"}}), other},
      {"probe failure", failure(FailureCategory::AuthFailure), PhaseStatus::failed({FailureCategory::AuthFailure, false, std::nullopt})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the case by reference, which holds because the rig lives no longer than this pass
    // of the loop.
    T2Rig rig([&](const ProbeRequest&) { return c.list; });
    const PhaseOutcome outcome = rig.run_t2();
    EXPECT_EQ(outcome.status, c.status);
    // A failed list leaves nothing behind: neither the valid elements nor an alias for the
    // credentials.
    EXPECT_TRUE(outcome.fields.empty());
    EXPECT_TRUE(outcome.aliases.empty());
  }
}

TEST(AutodetectInfobasesPhase, AnEmptyList) {
  qel_observability::testing::ScopedCapture capture;
  T2Rig rig(cluster(Json{{"infobases", Json::array()}}, {}));
  const PhaseOutcome outcome = rig.run_t2();
  // A cluster without infobases is a valid answer, not a failure.
  EXPECT_EQ(outcome.status, PhaseStatus::ok());
  // The whole map is compared, so there must be no dbms and no infobases_no_details when there was
  // nothing to ask.
  EXPECT_EQ(outcome.fields, (Fields{{"infobases", Json::array()}}));
  // The alias is reported even with no infobase to ask.
  EXPECT_EQ(outcome.aliases, std::vector<std::string>{"com.qel.default.mcp-1c-rac::qel/1c-rac/infobase"});
  const auto info = capture->find(Level::Info, "qel::autodetect", "T2 infobase details collected");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->field_text("total"), "0");
}

TEST(AutodetectInfobasesPhase, RefusedAndSlowInfobases) {
  // Four outcomes in one list: ib-1 and ib-4 answer, ib-2 refuses the login and ib-3 stays silent.
  // ib-3 has an empty name, so the explanation below has to fall back to its id.
  const Json listed{{"infobases", Json::array({infobase("ib-1", "buh"), infobase("ib-2", "zup"), infobase("ib-3", ""),
                                               infobase("ib-4", "ut")})}};
  T2Rig rig(cluster(listed, {{"ib-2", failure(FailureCategory::AuthFailure)}, {"ib-3", silence()}}));
  const PhaseOutcome outcome = rig.run_t2();
  ASSERT_EQ(outcome.status, PhaseStatus::ok());
  const Json& records = outcome.fields.at("infobases");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], (Json{{"id", "ib-1"}, {"name", "buh"}, {"dbms", "PostgreSQL"}, {"db_server", "db01"}, {"db_name", "base"},
                              {"admin_check", {{"state", "ok"}, {"detail", nullptr}}}}))
      << "descr removed, details copied";
  // A refused login is stored in the record, with the reason in words that the user can read.
  EXPECT_EQ(records[1].at("admin_check"),
            (Json{{"state", "login_failed"}, {"detail", "учётка администратора инфобазы не подошла"}}));
  // Silence says nothing about the account, so no admin_check is written and the record does not
  // claim a bad password.
  EXPECT_FALSE(records[2].contains("admin_check"));
  // Neither the refusal nor the silence before it stops the phase from asking the last infobase.
  EXPECT_EQ(records[3].at("admin_check").at("state"), "ok");
  // One entry for each infobase without details, in list order, as name, dash and reason, joined
  // by semicolons.
  EXPECT_EQ(outcome.fields.at("infobases_no_details"),
            "zup — учётка администратора инфобазы не подошла; ib-3 — сервер 1С отвечал медленно");
  EXPECT_EQ(outcome.fields.at("dbms"), "PostgreSQL");
}

TEST(AutodetectInfobasesPhase, TheBudgetCountsFromThePhasesStart) {
  Json list = Json::array();
  for (int i = 1; i <= 6; ++i) list.push_back(infobase("ib-" + std::to_string(i), "base" + std::to_string(i)));
  std::map<std::string, Reply> slow;
  // A silent infobase uses up all the time it is given, so the six would need 60 s if the budget
  // did not stop them.
  for (int i = 1; i <= 6; ++i) slow["ib-" + std::to_string(i)] = silence();
  qel_observability::testing::ScopedCapture capture;
  // The list's own second comes out of the budget: 22.5 - 1 leaves 21.5 s for details, which is
  // two full limits of 10 s and a rest of 1.5 s.
  T2Rig rig(cluster(Json{{"infobases", list}}, slow, 1s));
  const auto start = rig.timer->now();
  const PhaseOutcome outcome = rig.run_t2();
  EXPECT_EQ(rig.timer->now() - start, 22'500ms) << "never past the budget";
  EXPECT_EQ(rig.probe->requests_named("infobase_info").size(), 3u) << "1 s list, 10 s, 10 s, then the 1.5 s left";
  // The three that were asked are named one by one; the others appear as a number, because nothing
  // is known about them.
  EXPECT_EQ(outcome.fields.at("infobases_no_details"),
            "base1 — сервер 1С отвечал медленно; base2 — сервер 1С отвечал медленно; base3 — сервер 1С отвечал медленно; "
            "по остальным (3) не успели спросить: сервер 1С отвечал медленно, подробности доберутся при следующем сборе списка");
  const auto info = capture->find(Level::Info, "qel::autodetect", "T2 infobase details collected");
  ASSERT_TRUE(info);
  // The counts add up to the total: 0 with details, 3 slow and 3 not reached make 6. The third is
  // counted as slow although it had just 1.5 s.
  EXPECT_EQ(info->field_text("total"), "6");
  EXPECT_EQ(info->field_text("with_details"), "0");
  EXPECT_EQ(info->field_text("slow"), "3");
  EXPECT_EQ(info->field_text("not_reached"), "3");
  EXPECT_EQ(info->field_text("duration_ms"), "22500");
}

TEST(AutodetectInfobasesPhase, OwnCredentialsAskLastAndTheFirstDbms) {
  // The same infobase is spelled "IB-A" here, "ib-a" in the limits and "ib-A" in its credentials,
  // so both lookups must ignore letter case.
  const Json listed{{"infobases", Json::array({infobase("IB-A", "a"), infobase("ib-b", "b"), infobase("ib-c", "c")})}};
  // IB-A has an empty dbms and ib-b has none at all, which leaves ib-c as the first to name one.
  T2Rig rig(cluster(listed, {{"IB-A", answer(Json{{"dbms", ""}})},
                             {"ib-b", answer(Json{{"db_name", 5}})},
                             {"ib-c", answer(Json{{"dbms", "MSSQLServer"}, {"db_server", "sql01"}})}}),
            DetailLimits{22'500ms, 10s, {"ib-a"}});
  RunInput input = typed();
  // Replaces the common infobase administrator for this one infobase; the other two are still
  // asked as ibadmin.
  input.infobase_admins = {InfobaseCredential{"ib-A", "own-admin", "0wnP4ss"}};
  const PhaseOutcome outcome = rig.run_t2(std::move(input));
  const auto asked = rig.probe->requests_named("infobase_info");
  // Fatal, since the checks below index into the requests.
  ASSERT_EQ(asked.size(), 3u);
  // The infobases not held back keep their list order, so ib-b comes first.
  EXPECT_EQ(asked[0].arguments, (Json{{"cluster_id", "c-1"}, {"infobase_id", "ib-b"}}));
  EXPECT_EQ(asked[0].config.at("infobase_admin_user"), "ibadmin");
  EXPECT_EQ(asked[2].arguments.at("infobase_id"), "IB-A") << "asked last";
  EXPECT_EQ(asked[2].config.at("infobase_admin_user"), "own-admin") << "its key differs only in letter case";
  // The infobase's own password takes the place of the common one, while the cluster password
  // stays the same.
  EXPECT_EQ(asked[2].secrets, (Json{{"cluster_password", "Kl4st3r"}, {"infobase_password", "0wnP4ss"}}));
  EXPECT_EQ(outcome.fields.at("dbms"), "MSSQLServer") << "the first non-empty dbms in list order";
  EXPECT_EQ(outcome.fields.at("infobases")[1].at("db_name"), 5) << "copied whatever its type";
  // Asking it last changes the order of requests alone; its record keeps its place in the list.
  EXPECT_EQ(outcome.fields.at("infobases")[0].at("id"), "IB-A");
  const auto list = rig.probe->requests_named("infobase_list").at(0);
  EXPECT_EQ(list.arguments, (Json{{"cluster_id", "c-1"}}));
  // The list is asked with the common administrator's password, not with one that belongs to a
  // single infobase.
  EXPECT_EQ(list.secrets, (Json{{"cluster_password", "Kl4st3r"}, {"infobase_password", "1bP4ss"}}));
  EXPECT_EQ(list.config.at("rac_path"), "/opt/rac");
}

TEST(AutodetectInfobaseDetails, Explanations) {
  struct Case {
    // After the first text come the setting's name, the flag for a failure below the server, and
    // the category.
    ProbeError error;
    const char* text;
  };
  // The flag is looked at before the category: the first row is an AuthFailure, yet its text
  // speaks of the application's own service part. A missing setting is named if its name is known,
  // and HostKeyMismatch shows the general text.
  const Case cases[] = {
      {{"", std::nullopt, true, FailureCategory::AuthFailure}, "служебная часть приложения не ответила"},
      {{"", std::nullopt, false, FailureCategory::DnsFailure}, "сервер не ответил"},
      {{"", std::nullopt, false, FailureCategory::NetworkRefused}, "сервер не ответил"},
      {{"", std::nullopt, false, FailureCategory::InsufficientPrivileges}, "не хватило прав у администратора инфобазы"},
      {{"", std::nullopt, false, FailureCategory::CredentialsMissing}, "нужна учётная запись к серверу"},
      {{"", "путь к программе rac", false, FailureCategory::SettingMissing}, "не заполнена настройка: путь к программе rac"},
      {{"", std::nullopt, false, FailureCategory::SettingMissing}, "не заполнена обязательная настройка подключения"},
      {{"", std::nullopt, false, FailureCategory::OdbcDriverMissing},
       "на этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC Driver 18 с сайта Microsoft и "
       "повторите проверку"},
      {{"", std::nullopt, false, FailureCategory::HostKeyMismatch}, "не получилось спросить"},
  };
  for (const auto& c : cases) EXPECT_EQ(phases::infobase_details::explain(c.error), c.text);
  // A lack of rights is a verdict on the account, so it gives a check to store in the record.
  EXPECT_EQ(phases::infobase_details::refused_check({"", std::nullopt, false, FailureCategory::InsufficientPrivileges}),
            (Json{{"state", "no_rights"}, {"detail", "не хватило прав у администратора инфобазы"}}));
  // A refused connection says nothing about the account, so there is no check to store.
  EXPECT_EQ(phases::infobase_details::refused_check({"", std::nullopt, false, FailureCategory::NetworkRefused}), std::nullopt);
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
