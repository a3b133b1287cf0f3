// The infobase list refresh: its judgement of the phases, the merge, and
// the whole command over a scripted cluster and the real secret store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/infobases.hpp"
#include "commands/scripted_probe.hpp"
#include "commands/secret_fixture.hpp"
#include "qel_fakes/mcp_server.hpp"

namespace qel_executor::testing {
namespace {

namespace infobases = commands::infobases;
using infobases::Outcomes;
using infobases::PhaseId;
using qel_exec_launcher::autodetect::FailureCategory;
using qel_exec_launcher::autodetect::PhaseOutcome;
using qel_exec_launcher::autodetect::PhaseStatus;

// Canonical ids that differ in the last digit only, which Refresh::entry also uses to number the
// names. Upper-case twins of them are written out in the tests that check matching in any letter
// case.
const std::string kA = "0a6e2c1e-7a55-4a3f-9d0e-000000000001";
const std::string kB = "0a6e2c1e-7a55-4a3f-9d0e-000000000002";
const std::string kC = "0a6e2c1e-7a55-4a3f-9d0e-000000000003";
const std::string kD = "0a6e2c1e-7a55-4a3f-9d0e-000000000004";
// The password of every record the Refresh fixture stores, so a single search finds a leak of any
// of them.
constexpr std::string_view kInfobasesPlanted = "Pl4nted-refresh-pw";

// Keyed by phase: if a list names a phase twice, the later outcome replaces the earlier one.
// Phases left out stay absent, and some cases rely on that.
Outcomes outcomes(std::vector<PhaseOutcome> list) {
  Outcomes out;
  for (auto& outcome : list) out.insert_or_assign(outcome.phase, std::move(outcome));
  return out;
}
PhaseOutcome ok(PhaseId id, qel_exec_launcher::autodetect::Fields fields = {}) { return {id, PhaseStatus::ok(), std::move(fields), {}}; }
// The category and the unreachable flag are independent, so a case can combine them. The setting
// name is optional even for SettingMissing.
PhaseOutcome failed(PhaseId id, FailureCategory category, bool unreachable = false, std::optional<std::string> setting = std::nullopt) {
  return {id, PhaseStatus::failed({category, unreachable, std::move(setting)}), {}, {}};
}

// Pins the wording for each status, since these sentences are later built into the details of the
// refusals.
TEST(RefreshSteps, FailureReasons) {
  struct Case {
    PhaseStatus status;
    std::string reason;
  };
  // The unreachable flag outweighs the category: AuthFailure with it set says that the service
  // part did not answer, and without it that the login or password did not fit. A pending phase
  // reads the same as a skipped one. SettingMissing names the setting when it is known and falls
  // back to a general sentence when it is not.
  const std::vector<Case> cases = {
      {PhaseStatus::skipped(), "предыдущий шаг не прошёл"},
      {PhaseStatus::timeout(), "сервер не ответил в отведённое время"},
      {PhaseStatus::failed({FailureCategory::AuthFailure, true, std::nullopt}), "служебная часть приложения не ответила"},
      {PhaseStatus::pending(), "предыдущий шаг не прошёл"},
      {PhaseStatus::failed({FailureCategory::DnsFailure, false, std::nullopt}), "имя сервера не разрешилось"},
      {PhaseStatus::failed({FailureCategory::NetworkRefused, false, std::nullopt}), "сервер отклонил соединение"},
      {PhaseStatus::failed({FailureCategory::AuthFailure, false, std::nullopt}), "учётка или пароль не подошли"},
      {PhaseStatus::failed({FailureCategory::CertificateUntrusted, false, std::nullopt}), "сертификат сервера не прошёл проверку"},
      {PhaseStatus::failed({FailureCategory::InsufficientPrivileges, false, std::nullopt}), "у учётки не хватило прав"},
      {PhaseStatus::failed({FailureCategory::HostKeyMismatch, false, std::nullopt}), "ключ узла сервера изменился"},
      {PhaseStatus::failed({FailureCategory::OsUndetermined, false, std::nullopt}), "не вышло определить систему сервера"},
      {PhaseStatus::failed({FailureCategory::CredentialsMissing, false, std::nullopt}), "в профиле нет учётной записи к серверу"},
      {PhaseStatus::failed({FailureCategory::OdbcDriverMissing, false, std::nullopt}),
       "на этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC Driver 18 с сайта Microsoft и повторите проверку"},
      {PhaseStatus::failed({FailureCategory::SettingMissing, false, "cluster_address"}), "в профиле среды не заполнена настройка: cluster_address"},
      {PhaseStatus::failed({FailureCategory::SettingMissing, false, std::nullopt}), "в профиле среды не заполнена обязательная настройка"},
      {PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}), "причина неизвестна"},
  };
  for (const auto& c : cases) EXPECT_EQ(infobases::failure_reason(c.status), c.reason);
}

TEST(RefreshSteps, ClusterAndList) {
  // A T2 outcome that passed and carries the given list in its "infobases" field.
  const auto listed = [](Value list) { return ok(PhaseId::T2, {{"infobases", std::move(list)}}); };
  struct Case {
    const char* name;
    Outcomes phases;
    bool admin;
    std::optional<std::string> failure;  // the detail; none: the list passes
  };
  // A leading blank and upper-case digits are both accepted. This is also the expected result: the
  // check hands the list back as received, without normalising it.
  const Value good = Value::array({Value{{"id", " " + kA}}, Value{{"id", "0A6E2C1E-7A55-4A3F-9D0E-000000000002"}}});
  // A missing T2 outcome reads like a skipped phase. A refused sign-in gives different advice
  // depending on whether the profile names a cluster administrator. For the list itself, one bad
  // id refuses the whole of it: an id repeated in another letter case, one without hyphens, one in
  // braces, or none.
  const std::vector<Case> cases = {
      {"cluster silent", outcomes({{PhaseId::T1, PhaseStatus::timeout(), {}, {}}}), false,
       "кластер 1С не ответил: сервер не ответил в отведённое время"},
      {"no T2", outcomes({ok(PhaseId::T1)}), false, "список баз не собрался: предыдущий шаг не прошёл"},
      {"refused without administrator", outcomes({ok(PhaseId::T1), failed(PhaseId::T2, FailureCategory::AuthFailure)}), false,
       "список баз не собрался: кластер 1С требует вход администратора кластера, а в профиле среды он не указан. Впишите логин и "
       "пароль: «Настройки» → «Доступы» → «Логин администратора кластера 1С» и «Пароль администратора кластера 1С»"},
      {"refused administrator", outcomes({ok(PhaseId::T1), failed(PhaseId::T2, FailureCategory::AuthFailure)}), true,
       "список баз не собрался: кластер 1С не принял администратора кластера из профиля. Если его пароль сменился, введите новый: "
       "«Настройки» → «Доступы» → «Пароль администратора кластера 1С». Если у кластера администраторов нет вовсе, сотрите логин в "
       "строке «Логин администратора кластера 1С» там же"},
      {"canonical ids in any case", outcomes({ok(PhaseId::T1), listed(good)}), false, std::nullopt},
      {"the same id twice", outcomes({ok(PhaseId::T1), listed(Value::array({Value{{"id", kA}}, Value{{"id", "0A6E2C1E-7A55-4A3F-9D0E-000000000001"}}}))}),
       false, "список баз пришёл не того вида"},
      {"32 digits", outcomes({ok(PhaseId::T1), listed(Value::array({Value{{"id", "0a6e2c1e7a554a3f9d0e000000000001"}}}))}), false,
       "список баз пришёл не того вида"},
      {"braced", outcomes({ok(PhaseId::T1), listed(Value::array({Value{{"id", "{" + kA + "}"}}}))}), false, "список баз пришёл не того вида"},
      {"no id", outcomes({ok(PhaseId::T1), listed(Value::array({Value{{"name", "x"}}}))}), false, "список баз пришёл не того вида"},
      {"no list", outcomes({ok(PhaseId::T1), ok(PhaseId::T2)}), false, "список баз пришёл не того вида"},
  };
  for (const auto& c : cases) {
    const auto checked = infobases::check_cluster_and_list(c.phases, c.admin);
    if (!c.failure) {
      // The result may be dereferenced only when it holds a value, so this must be an ASSERT. Its
      // failure ends the test, and the cases after it are not run.
      ASSERT_TRUE(checked.has_value()) << c.name;
      EXPECT_EQ(*checked, good) << c.name;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().detail, *c.failure) << c.name;
  }
}

TEST(RefreshSteps, JournalsAndNotes) {
  // T3 fails and T5 has no outcome at all; the detail has to name T3's reason, the earlier cause.
  const auto t3_down = outcomes({ok(PhaseId::T1), ok(PhaseId::T2), failed(PhaseId::T3, FailureCategory::HostKeyMismatch)});
  EXPECT_EQ(infobases::check_journals(t3_down, 2, 0)->detail,
            "к серверу 1С не получилось подключиться, каталоги журналов не найдены: ключ узла сервера изменился");
  const auto t5_down = outcomes({ok(PhaseId::T3), failed(PhaseId::T5, FailureCategory::NetworkRefused)});
  EXPECT_EQ(infobases::check_journals(t5_down, 3, 0)->detail, "каталоги журналов на сервере не нашлись: сервер отклонил соединение");
  // A failed T5 is not enough for a refusal, the two numbers decide as well: 3 and 0 is refused
  // above, while 3 and 1, or 0 and 0, let the refresh go on.
  EXPECT_FALSE(infobases::check_journals(t5_down, 3, 1));
  EXPECT_FALSE(infobases::check_journals(t5_down, 0, 0));
  // Both phases passed and still nothing was found: that is a failure too, filed under its own
  // step.
  EXPECT_EQ(infobases::check_journals(outcomes({ok(PhaseId::T3), ok(PhaseId::T5)}), 1, 0)->step, "journals");

  // The second entry has neither id nor name, yet it is still counted and shows up as the empty
  // place after the comma in the note.
  const Value extra{{"infobases", Value::array({Value{{"id", kA}, {"name", "Склад"}, {"infobase_admin_user", "a"}, {"infobase_password_alias", "x::a"}},
                                                Value{{"infobase_admin_user", "b"}, {"infobase_password_alias", "x::b"}}})}};
  qel_exec_launcher::autodetect::RunInput input;
  const auto note = infobases::admins_without_password_note(extra, input);
  ASSERT_TRUE(note);
  EXPECT_THAT(*note, ::testing::StartsWith("Свой администратор задан, а пароля в хранилище нет — базы: Склад, . Сведения"));
  // One password per entry; the second goes under an empty key because its entry has no id. With
  // both present there is nothing left to tell and the note disappears.
  input.infobase_admins.push_back({kA, "a", "p"});
  input.infobase_admins.push_back({"", "b", "p"});
  EXPECT_FALSE(infobases::admins_without_password_note(extra, input));
  // T2 as a whole passed here; the gaps come in a field of its own and turn into a note instead of
  // a failure.
  const auto details = infobases::no_details_note(outcomes({ok(PhaseId::T2, {{"infobases_no_details", "Склад — нет прав"}})}));
  EXPECT_EQ(details, "Подробности СУБД собрались не по всем базам: Склад — нет прав.");
  EXPECT_EQ(infobases::join_notes(details, "B"), "Подробности СУБД собрались не по всем базам: Склад — нет прав. B");
  // With the first note absent the second stands alone, without a leading space.
  EXPECT_EQ(infobases::join_notes(std::nullopt, "B"), "B");
}

TEST(RefreshSteps, ListPhaseLimits) {
  struct Case {
    std::chrono::milliseconds limit, budget, call;
  };
  // The budget is three quarters of the limit, and one request gets the budget but at most 10
  // seconds. 30 s gives 22.5 s and 10 s; 12 s gives 9 s for both; 1 s gives 750 ms for both.
  for (const auto& c : std::vector<Case>{{std::chrono::seconds(30), std::chrono::milliseconds(22'500), std::chrono::seconds(10)},
                                        {std::chrono::seconds(12), std::chrono::seconds(9), std::chrono::seconds(9)},
                                        {std::chrono::seconds(1), std::chrono::milliseconds(750), std::chrono::milliseconds(750)}}) {
    const auto limits = infobases::infobase_list_phase(c.limit, Value::object());
    EXPECT_EQ(limits.budget, c.budget);
    EXPECT_EQ(limits.per_request, c.call);
  }
  // Ids are folded to lower case, so "AB" and "ab" become a single member of the set. "c" stays
  // out because its dbms is blank.
  const Value extra{{"infobases", Value::array({Value{{"id", "AB"}, {"dbms", "pg"}}, Value{{"id", "ab"}, {"dbms", "x"}}, Value{{"id", "c"}, {"dbms", " "}}})}};
  EXPECT_EQ(infobases::infobase_list_phase(std::chrono::seconds(30), extra).ask_last, (std::set<std::string, std::less<>>{"ab"}));
}

TEST(RefreshSteps, MergeKeepsWhatWasSettled) {
  // Each old entry tests one rule: the first matches by id and server in another letter case, the
  // second moves to another server, the third was entered by hand, the fourth has no id to match
  // by, and the last is missing from the fresh list.
  const Value old = Value::array({
      Value{{"id", "0A6E2C1E-7A55-4A3F-9D0E-000000000001"}, {"name", "Старое"}, {"purpose", " отчёты "}, {"in_reports", false},
            {"dbms", "PostgreSQL"}, {"db_server", "DB-1"}, {"db_name", "a"}, {"db_user_alias", "u"}, {"db_password_alias", "p"},
            {"db_port", 5433}, {"infobase_admin_user", "adm"}, {"infobase_password_alias", "x::adm"}, {"admin_check", "gone"}},
      Value{{"id", kC}, {"dbms", "PostgreSQL"}, {"db_server", "db-1"}, {"db_user_alias", "u"}, {"db_password_alias", "p"}, {"in_reports", "false"}},
      Value{{"id", kD}, {"db_manual", true}, {"dbms", "MSSQL"}, {"db_server", "hand"}, {"db_name", "h"}, {"odbc_driver", "ODBC 18"}},
      Value{{"name", "без id"}},
      Value{{"id", kB}, {"eventlog_path", "  "}},
  });
  // The last entry has a blank id and is skipped, so four fresh entries make three merged ones.
  const Value fresh = Value::array({
      Value{{"id", kA}, {"name", " Новое "}, {"dbms", "PostgreSQL"}, {"db_server", "db-1"}, {"admin_check", {{"state", "ok"}}}},
      Value{{"id", kC}, {"dbms", "PostgreSQL"}, {"db_server", "db-2"}, {"db_name", "c"}},
      Value{{"id", kD}, {"dbms", "PostgreSQL"}, {"db_server", "cluster"}, {"db_name", "x"}},
      Value{{"id", " "}},
  });
  // Two directories for one infobase: the first wins, so /logs/a is expected. A directory with no
  // infobase is attached to none.
  const std::vector<commands::infobases::EventlogEntry> dirs = {{"/logs/a", kA}, {"/logs/a2", kA}, {"/logs/none", std::nullopt}};
  const Value merged = infobases::merge_entries(fresh, old, dirs);
  ASSERT_EQ(merged.size(), 3U);
  // "DB-1" and "db-1" are one server, so login, password alias and port stay, and db_name is
  // filled from the old entry because the fresh one has none. The whole object is compared, which
  // also proves that admin_check is carried over from neither side.
  EXPECT_EQ(merged[0], (Value{{"id", kA}, {"name", "Новое"}, {"purpose", "отчёты"}, {"dbms", "PostgreSQL"}, {"db_server", "db-1"}, {"db_name", "a"},
                              {"eventlog_path", "/logs/a"}, {"in_reports", false}, {"db_user_alias", "u"}, {"db_password_alias", "p"},
                              {"db_port", 5433}, {"infobase_admin_user", "adm"}, {"infobase_password_alias", "x::adm"}}));
  // Another server: the connection members go, the list's texts come.
  EXPECT_EQ(merged[1], (Value{{"id", kC}, {"name", ""}, {"purpose", ""}, {"dbms", "PostgreSQL"}, {"db_server", "db-2"}, {"db_name", "c"},
                              {"eventlog_path", ""}, {"in_reports", true}}));
  // Entered by hand: all of it stays.
  EXPECT_EQ(merged[2], (Value{{"id", kD}, {"name", ""}, {"purpose", ""}, {"dbms", "MSSQL"}, {"db_server", "hand"}, {"db_name", "h"},
                              {"eventlog_path", ""}, {"in_reports", true}, {"odbc_driver", "ODBC 18"}, {"db_manual", true}}));
  // Only kB has gone. The old kA counts as present in spite of its upper-case id, and the entry
  // without an id is not reported because it cannot be matched.
  const auto dropped = infobases::dropped_entries(old, merged);
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_EQ(dropped[0]["id"], kB);
  // Against an empty list, four of the five old entries count as dropped; again the one without an
  // id is left out.
  EXPECT_EQ(infobases::dropped_entries(old, Value::array()).size(), 4U);
}

TEST(RefreshSteps, ConnectionSettings) {
  // Kept in memory so that the test can leave chosen passwords out and later make every read fail.
  MemorySecrets store;
  store.entries[{"com.qel.t.cluster-password", "root"}] = "cl-pw";
  store.entries[{"com.qel.t.base-a-ib", "own"}] = "own-pw";
  // An alias reads as service::account. The one for the cluster resolves to the stored record,
  // while ssh_key_alias has no separator to split at. "Windows" with a capital is not recognised,
  // so server_os stays empty below.
  const Value extra{{"cluster_address", " srv:1545 "},
                    {"cluster_admin_user", " root "},
                    {"cluster_password_alias", "com.qel.t.cluster-password::root"},
                    {"ssh_key_alias", "no separator"},
                    {"server_os", "Windows"},
                    {"infobases", Value::array({Value{{"id", " a "}, {"infobase_admin_user", "own"}, {"infobase_password_alias", "com.qel.t.base-a-ib::own"}},
                                                Value{{"id", "b"}, {"infobase_admin_user", "own"}, {"infobase_password_alias", "com.qel.t.base-b-ib::own"}},
                                                Value{{"id", "c"}, {"infobase_admin_user", "own"}, {"infobase_password_alias", " "}}})}};
  // Has to exist before the call, otherwise the warnings looked up below would not be captured.
  qel_observability::testing::ScopedCapture logs;
  const auto input = infobases::connection_settings(extra, store);
  // Missing passwords do not fail the step; it goes on with less and leaves warnings.
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->cluster_address, "srv:1545");
  EXPECT_EQ(qel_exec_launcher::autodetect::login_of(input->cluster_admin), "root");
  EXPECT_EQ(qel_exec_launcher::autodetect::password_of(input->cluster_admin), "cl-pw");
  ASSERT_EQ(input->infobase_admins.size(), 1U);
  // The key is the trimmed id: " a " in the profile becomes "a".
  EXPECT_EQ(input->infobase_admins[0].infobase_key, "a");
  EXPECT_FALSE(input->server_os);
  EXPECT_TRUE(logs->find(qel_observability::Level::Warn, "qel::ipc", "свой администратор базы задан, а пароля в хранилище нет; сведения о базе спросим под общим"));
  EXPECT_TRUE(logs->find(qel_observability::Level::Warn, "qel::ipc", "имя записи в профиле есть, а пароля по нему нет; шаг пойдёт без него"));

  // A store that cannot be read differs from a record that is not there: the first stops the
  // refresh, the second only costs that one login.
  store.failure = qel_keyring::KeyringError{qel_keyring::KeyringError::Backend{"locked"}};
  EXPECT_EQ(infobases::connection_settings(extra, store).error(),
            (infobases::RefreshFailure{"profile", "хранилище паролей не читается — доступы к кластеру взять неоткуда"}));
  // An address of blanks counts as none. The store is still set to fail here, yet the address is
  // what gets reported.
  EXPECT_EQ(infobases::connection_settings(Value{{"cluster_address", "  "}}, store).error().detail,
            "в профиле среды нет адреса кластера 1С — спросить список баз негде");
}

// The whole command: a cluster whose list changed since the last refresh.
class Refresh : public SecretCommands {
 protected:
  // The probe factory is placed in the context before register_table(); the test that swaps the
  // factory calls register_table() again.
  void SetUp() override {
    SecretCommands::SetUp();
    probe = std::make_shared<ScriptedProbe>(h->timer);
    // Ignores the time limit and returns the same probe at each call, so its answers and its
    // recorded requests are shared by all steps of a refresh.
    h->context.probes = [p = probe](std::chrono::nanoseconds) { return p; };
    h->register_table();
    // A fatal failure in SetUp keeps the test body from running, so no test starts with half the
    // records.
    for (const auto& [service, account] : own_records) ASSERT_TRUE(store->set(service, account, kInfobasesPlanted).has_value());
    ASSERT_TRUE(store->set("com.qel.t1.cluster-password", "root", kInfobasesPlanted).has_value());
    h->put_profile(old_profile(), "t1");
    // Answers that suit most tests. infobase_list is left for each test to supply, and only kA
    // gets a journal directory, which is why with_journal can be 1 at most.
    probe->answers["test.connect_cluster"] = {Value{{"cluster_id", "cl-1"}}};
    probe->answers["infobase_info"] = {Value::object()};
    probe->answers["find_1c_paths"] = {Value{{"eventlog_dirs", Value::array({Value{{"path", "/srv/a/1Cv8Log"}, {"infobase_id", kA}}})}}};
  }

  // An entry with both own logins. The aliases are built from the id as given and have to agree
  // with own_records, letter for letter.
  static Value entry(const std::string& id, const std::string& server) {
    return {{"id", id},
            {"name", "База " + id.substr(id.size() - 1)},
            {"dbms", "PostgreSQL"},
            {"db_server", server},
            {"db_name", "db"},
            {"infobase_admin_user", "adm"},
            {"infobase_password_alias", "com.qel.t1.base-" + id + "-ib::adm"},
            {"db_user_alias", "dbu"},
            {"db_password_alias", "com.qel.t1.base-" + id + "-db::dbu"}};
  }
  // Holds values that only a user could have set, purpose and in_reports of kA, and a member
  // foreign to the refresh, keep_me. All of them must outlive a rewrite of the list.
  static Value old_profile() {
    Value a = entry(kA, "db-1");
    a["purpose"] = "отчёты";
    a["in_reports"] = false;
    return {{"cluster_address", "srv-1c"},
            {"cluster_admin_user", "root"},
            {"cluster_password_alias", "com.qel.t1.cluster-password::root"},
            {"keep_me", "yes"},
            {"infobases", Value::array({a, entry(kB, "db-1"), entry(kC, "db-1")})}};
  }
  // An infobase as the cluster reports it: it carries no logins or aliases, so whatever of these
  // is in the profile afterwards came from the old entry.
  static Value listed(const std::string& id, const std::string& name, const std::string& server) {
    return {{"id", id}, {"name", name}, {"dbms", "PostgreSQL"}, {"db_server", server}, {"db_name", "db"}};
  }
  // Asks the store and not the profile, because an alias can leave the profile while its password
  // stays behind.
  bool kept(const std::string& id, const char* suffix, const char* account) {
    return stored("com.qel.t1.base-" + id + suffix, account).has_value();
  }
  Value refresh() { return reply_of(send("qel/profile.refresh_infobases", nullptr)).payload; }

  // Two records for each of the three old infobases: "-ib" for its administrator and "-db" for its
  // DBMS login.
  std::vector<std::pair<std::string, std::string>> own_records = {
      {"com.qel.t1.base-" + kA + "-ib", "adm"}, {"com.qel.t1.base-" + kA + "-db", "dbu"}, {"com.qel.t1.base-" + kB + "-ib", "adm"},
      {"com.qel.t1.base-" + kB + "-db", "dbu"}, {"com.qel.t1.base-" + kC + "-ib", "adm"}, {"com.qel.t1.base-" + kC + "-db", "dbu"}};
  std::shared_ptr<ScriptedProbe> probe;
};

TEST_F(Refresh, RenamedAddedRemovedAndMovedInfobases) {
  // Against the old profile kA has a new name, kB is gone, kC has moved to db-2 and kD is new.
  // "DB-1" differs from the old server in letter case only and must not count as a move.
  probe->answers["infobase_list"] = {
      Value{{"infobases", Value::array({listed(kA, "Переименованная", "DB-1"), listed(kC, "База 3", "db-2"), listed(kD, "Новая", "db-1")})}}};
  // One infobase with a journal directory out of three is enough for the list to be written.
  EXPECT_EQ(refresh(), (Value{{"updated", true}, {"count", 3}, {"with_journal", 1}, {"detail", nullptr}}));

  const Value written = extra();
  EXPECT_EQ(written["keep_me"], "yes");
  const Value& list = written["infobases"];
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0]["name"], "Переименованная");
  EXPECT_EQ(list[0]["purpose"], "отчёты");
  EXPECT_EQ(list[0]["in_reports"], false);
  EXPECT_EQ(list[0]["eventlog_path"], "/srv/a/1Cv8Log");
  EXPECT_EQ(list[0]["db_password_alias"], "com.qel.t1.base-" + kA + "-db::dbu");
  // The DBMS login belonged to db-1 and is dropped with the move. The administrator's login
  // belongs to the infobase itself, wherever its data lies, so that alias stays.
  EXPECT_EQ(list[1]["db_server"], "db-2");
  EXPECT_FALSE(list[1].contains("db_password_alias"));
  EXPECT_EQ(list[1]["infobase_password_alias"], "com.qel.t1.base-" + kC + "-ib::adm");
  EXPECT_EQ(list[2]["id"], kD);

  // The real store no longer holds what the list left unused.
  EXPECT_TRUE(kept(kA, "-ib", "adm"));
  EXPECT_TRUE(kept(kA, "-db", "dbu"));
  // kB has left the list and loses both records; kC below loses only the DBMS one.
  EXPECT_FALSE(kept(kB, "-ib", "adm"));
  EXPECT_FALSE(kept(kB, "-db", "dbu"));
  EXPECT_TRUE(kept(kC, "-ib", "adm"));
  EXPECT_FALSE(kept(kC, "-db", "dbu"));

  // The cluster's word on the administrators is stored as collected; the
  // new one has no account to store it under.
  EXPECT_EQ(h->column("SELECT infobase_id || '/' || state || '/' || source || '/' || account FROM access_checks ORDER BY 1"),
            (std::vector<std::string>{kA + "/ok/collection/adm", kC + "/ok/collection/adm"}));
  // Secrets went to the servers only in their secrets.
  for (const auto& request : probe->requests) EXPECT_FALSE(request.arguments.dump().contains(kInfobasesPlanted)) << request.name;
  // The counterpart of the loop above: the password does reach the server, but in the request's
  // separate secrets part.
  EXPECT_EQ(probe->requests.front().secrets.value().at("cluster_password"), kInfobasesPlanted);
  EXPECT_FALSE(leaked(kInfobasesPlanted));
  EXPECT_TRUE(logged("profile infobases list rewritten"));
}

TEST_F(Refresh, MovedRecordsStopTheDbmsServersAndADirectCheckOnWindowsStands) {
  Value windows = old_profile();
  windows["server_os"] = "windows";
  h->put_profile(windows, "t1");
  // A row with source 'check', planted before the refresh. On a Windows server the collected
  // result must not replace it.
  h->exec("INSERT INTO access_checks (infobase_id, role, state, account, own, detail, checked_at, source) VALUES ('" + kA +
          "', 'infobase_admin', 'ok', 'adm', 1, NULL, '2026-01-01T00:00:00+00:00', 'check')");
  // Started with the own DBMS record that the move leaves unused.
  run_server("1c-db-pg", "1c-db-pg@" + kC, {"com.qel.t1.base-" + kC + "-db::dbu"});
  // kC moves to db-2, which frees its DBMS record; kB is left out and goes as well.
  probe->answers["infobase_list"] = {Value{{"infobases", Value::array({listed(kA, "a", "db-1"), listed(kC, "c", "db-2")})}}};
  EXPECT_EQ(refresh()["updated"], true);
  // The DBMS server holds the dropped record's password.
  EXPECT_FALSE(running("1c-db-pg@" + kC));
  EXPECT_TRUE(logged("secret changed; local MCPs evicted so the next tool call relaunches them"));
  // kA keeps its planted row, while kC had none and gets one from the collection.
  EXPECT_EQ(h->column("SELECT infobase_id || '/' || source FROM access_checks ORDER BY 1"),
            (std::vector<std::string>{kA + "/check", kC + "/collection"}));
}

TEST_F(Refresh, AMovedInfobaseLosesItsOwnDbmsSecretWhateverCaseTheClusterSpellsItsIdIn) {
  std::string upper = kC;
  // Raises only the ASCII letters a to z, independent of the locale; digits and hyphens stay as
  // they are.
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  // The profile and the record names hold the lower-case id. Matching by exact spelling would take
  // this for a new infobase and lose its administrator's record too, which the checks below rule
  // out.
  probe->answers["infobase_list"] = {Value{{"infobases", Value::array({listed(kA, "a", "db-1"), listed(upper, "c", "db-2")})}}};
  EXPECT_EQ(refresh()["updated"], true);
  EXPECT_FALSE(extra()["infobases"][1].contains("db_password_alias"));
  EXPECT_FALSE(kept(kC, "-db", "dbu"));
  EXPECT_TRUE(kept(kC, "-ib", "adm"));
  EXPECT_TRUE(kept(kA, "-db", "dbu"));
}

TEST_F(Refresh, AListWithADuplicateOrNonCanonicalIdChangesNothing) {
  // The first list repeats kA in upper case, the second has an id without hyphens. Either fault
  // refuses the whole list, even where another entry is fine.
  for (const Value& list : {Value::array({listed(kA, "a", "db-1"), listed("0A6E2C1E-7A55-4A3F-9D0E-000000000001", "b", "db-1")}),
                            Value::array({listed("0a6e2c1e7a554a3f9d0e000000000004", "c", "db-1")})}) {
    probe->answers["infobase_list"] = {Value{{"infobases", list}}};
    // The probe lives on through both rounds, so what it noted in the first is emptied before the
    // second.
    probe->asked.clear();
    EXPECT_EQ(refresh(), (Value{{"updated", false}, {"count", 0}, {"with_journal", 0}, {"detail", "список баз пришёл не того вида"}}));
    // Compared with the whole old profile, so a partial write would show as well.
    EXPECT_EQ(extra(), old_profile());
    for (const auto& [service, account] : own_records) EXPECT_TRUE(stored(service, account)) << service;
  }
  const auto warned = h->logs->find(qel_observability::Level::Warn, "qel::ipc", "profile.refresh_infobases: список баз не обновлён");
  ASSERT_TRUE(warned);
  // The step tells where the refresh stopped: here at the list, although the cluster had answered.
  EXPECT_EQ(warned->field_text("step"), "infobases");
}

TEST_F(Refresh, AnEmptyListFromTheClusterChangesNothing) {
  probe->answers["infobase_list"] = {Value{{"infobases", Value::array()}}};
  // Taken as raw text and not as parsed JSON, so that even a rewrite with the same content but
  // another layout would be noticed.
  const std::string before = h->column("SELECT extra_json FROM profile").at(0);
  EXPECT_EQ(refresh(),
            (Value{{"updated", false}, {"count", 0}, {"with_journal", 0}, {"detail", "кластер не вернул ни одной базы — список в профиле оставлен как был"}}));
  EXPECT_EQ(h->column("SELECT extra_json FROM profile").at(0), before);
  // Compares the password itself, so a record that is still there but was overwritten would fail
  // too.
  for (const auto& [service, account] : own_records) EXPECT_EQ(stored(service, account), std::optional<std::string>(kInfobasesPlanted)) << service;
  EXPECT_EQ(h->column("SELECT COUNT(*) FROM access_checks"), std::vector<std::string>{"0"});
}

TEST_F(Refresh, NoJournalDirectoryWritesNothing) {
  // Only kD is listed, while the one directory found belongs to kA, so no listed infobase has a
  // journal.
  probe->answers["infobase_list"] = {Value{{"infobases", Value::array({listed(kD, "Новая", "db-1")})}}};
  EXPECT_EQ(refresh()["detail"],
            "ни у одной базы не нашлось каталога журнала регистрации на сервере —          история по ним читаться не будет, поэтому "
            "список не записан");
  EXPECT_EQ(extra(), old_profile());
  // Without a profile row the refusal has its own text: there is nowhere to write the list.
  h->exec("DELETE FROM profile");
  EXPECT_EQ(refresh(), (Value{{"updated", false}, {"count", 0}, {"with_journal", 0}, {"detail", "профиль среды не настроен — список баз некуда записывать"}}));
}

TEST_F(Refresh, AnInfobaseDetailThatIsTheToolsOwnFailureIsNoSignIn) {
  const Value list{{"infobases", Value::array({listed(kA, "a", "db-1")})}};
  // infobase_info fails inside the tool, with a text that reads like a refused sign-in. It is
  // neither a success nor the cluster's word on the account.
  const Value rac{{"tools",
                   {{"test.connect_cluster", {{"structured", {{"cluster_id", "cl-1"}}}}},
                    {"infobase_list", {{"structured", list}}},
                    {"infobase_info", {{"tool_error", "Ошибка: неверное имя или пароль"}}}}}};
  const Value paths{
      {"tools", {{"find_1c_paths", {{"structured", {{"eventlog_dirs", Value::array({Value{{"path", "/srv/a/1Cv8Log"}, {"infobase_id", kA}}})}}}}}}}};
  // Captures the two scripts by value because the factory is stored in the context, which outlives
  // the locals of this test. Each call makes a new probe with the limit it is given.
  h->context.probes = [rac, paths](std::chrono::nanoseconds limit) {
    auto real = std::make_shared<mcp::LocalMcpProbe>(limit);
    // A real process ends in real time.
    real->timer = std::make_shared<qel_exec_proto::SteadyTimer>();
    // Both server names are pointed at the fake server program, and the environment tells each
    // process which script to play: the cluster's answers or the journal paths.
    real->overrides["1c-rac"] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(rac)}};
    real->overrides["1d-er"] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(paths)}};
    return std::shared_ptr<const mcp::McpProbe>(real);
  };
  h->register_table();
  // The failed detail does not stop the refresh; the list is written without it.
  EXPECT_EQ(refresh()["updated"], true);
  // Writing 'ok' here would claim that the administrator's login works, though no answer has
  // confirmed it.
  EXPECT_EQ(h->column("SELECT COUNT(*) FROM access_checks WHERE state = 'ok'"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace qel_executor::testing
