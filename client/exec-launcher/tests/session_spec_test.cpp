/*
 * Checks how a profile, a secret store and an infobase id become the launch plan of one session,
 * or a refusal with a reason meant for the user; no process is started. Most tests share one
 * profile whose infobases are shaped to reach different outcomes, and a store that holds two of
 * the passwords the profile names. The fixture's build() returns the plan, and refusal() reduces a
 * failed one to its text. Expected texts quote ids and servers from the profile, so a change to an
 * entry there has to be carried into the tests.
 */
#include "qel_exec_launcher/local_mcp_launcher/session_spec.hpp"

#include <gtest/gtest.h>

#include "fake_secret_store.hpp"
#include "qel_observability/testing/capture.hpp"

namespace {

using namespace qel_exec_launcher::local_mcp_launcher::launch_spec;
using qel_exec_launcher::testing::FakeSecretStore;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// The entries work in contrast. `hr` and `hr2` differ, apart from the id, in `in_reports` alone;
// `winlost` has the credentials of `lost` plus Windows authentication; `half` names a user but has
// a blank password alias; `badport` gives its port as text. The padding in ERP's log path and in
// the id ` spaced ` is deliberate, since the first is trimmed and the second is not.
const Json session_spec_profile = Json::parse(R"({
  "db_host":"sql01","dbms_kind":"MSSQL","db_port":1433,"db_user_alias":"common",
  "db_password_alias":"com.qel.default.db::common","eventlog_path":"C:\\common\\1Cv8Log",
  "infobases":[
    {"id":"ERP","db_name":"erp","eventlog_path":" D:\\erp\\1Cv8Log ","db_server":"sql01"},
    {"id":"zup","db_name":"zup"},
    {"id":"hr","db_name":"hr","db_server":"pg02","dbms":"PostgreSQL","in_reports":false},
    {"id":"hr2","db_name":"hr","db_server":"pg02","dbms":"PostgreSQL"},
    {"id":"own","db_name":"own","db_server":"sql02","db_user_alias":"o","db_password_alias":"com.qel.default.db::own"},
    {"id":"lost","db_name":"lost","db_server":"sql02","db_user_alias":"o","db_password_alias":"com.qel.default.db::none"},
    {"id":"winlost","db_name":"w","db_server":"sql02","db_user_alias":"o","db_password_alias":"com.qel.default.db::none",
     "db_auth_mode":"windows"},
    {"id":"half","db_name":"h","db_user_alias":"o","db_password_alias":" "},
    {"id":"noname"},
    {"id":"badport","db_name":"b","db_port":"1433"},
    {"id":" spaced ","db_name":"s"}
  ]})");

class SessionSpec : public testing::Test {
 protected:
  // `com.qel.default.db::none` is left out on purpose: `lost` and `winlost` refer to it and need a
  // password that cannot be found.
  SessionSpec() {
    store_.put("com.qel.default.db::common", "pw-common");
    store_.put("com.qel.default.db::own", "pw-own");
  }
  std::expected<LaunchSpec, LaunchError> build(std::string_view mcp_id, std::string_view infobase) {
    return build_session_spec(mcp_id, session_spec_profile, store_, infobase);
  }
  // Gives `built` for a plan that succeeds, so a comparison with an expected refusal fails with a
  // readable text instead of reading an error that is not there. NotConfigured is cut down to its
  // bare reason; other errors keep their full wording.
  std::string refusal(std::string_view mcp_id, std::string_view infobase) {
    const auto plan = build(mcp_id, infobase);
    if (plan) return "built";
    const auto* error = plan.error().as<LaunchError::NotConfigured>();
    return error ? error->reason : to_string(plan.error());
  }
  FakeSecretStore store_;
};

// The infobase `missing` is not in the profile, yet both plans are built, so for these servers the
// id is not looked up and cannot cause a refusal.
TEST_F(SessionSpec, OtherServersStartFromTheCommonSettings) {
  const auto rac = build("1c-rac", "missing");
  ASSERT_TRUE(rac.has_value());
  EXPECT_EQ(rac->entry.id, "1c-rac");
  EXPECT_TRUE(build("1c-techlog", "missing").has_value());
}

// The request says `erp` and the profile `ERP`, so the lookup ignores case, and the spaces around
// the configured path are removed.
TEST_F(SessionSpec, EventLogOfTheInfobaseItself) {
  ScopedCapture capture;
  const auto plan = build("1c-eventlog", "erp");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->config["eventlog_path"], "D:\\erp\\1Cv8Log");
  const auto event = capture->find(Level::Info, "qel::mcp", "session MCP configured for infobase");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("infobase_id"), "erp");
  EXPECT_EQ(event->field_text("db_server"), "sql01");
  // The profile has a common `eventlog_path`, but `zup` has none of its own and is refused: the
  // common path is not lent to an infobase, as it might hold another one's events.
  EXPECT_EQ(refusal("1c-eventlog", "zup"), "у базы zup не задан каталог журнала регистрации");
}

// The registry's one log is the only infobase's; with another infobase in
// the profile, or without one log, it is nobody's.
TEST_F(SessionSpec, TheRegistryLogServesTheOnlyInfobase) {
  // The common path is set here as well and differs from the registry's, so the result shows which
  // of the two is used.
  const Json one = Json::parse(R"({"eventlog_path":"/srv/common/1Cv8Log","infobases":[{"id":"zup","db_name":"zup"}]})");
  const std::filesystem::path registry = "/home/usr1cv8/.1cv8/1C/1cv8/reg_1541/b1f6a2c4/1Cv8Log";
  const auto plan = build_session_spec("1c-eventlog", one, store_, "ZUP", registry);
  ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
  EXPECT_EQ(plan->config["eventlog_path"], registry.string());

  // Without a registry log the single infobase is refused even though the common path is still in
  // the profile.
  const auto two_logs = build_session_spec("1c-eventlog", one, store_, "zup", std::nullopt);
  ASSERT_FALSE(two_logs.has_value());
  EXPECT_EQ(two_logs.error().as<LaunchError::NotConfigured>()->reason, "у базы zup не задан каталог журнала регистрации");
  // The registry log is passed again, but this profile lists several infobases, so the log cannot
  // be assigned to `zup`.
  const auto two_bases = build_session_spec("1c-eventlog", session_spec_profile, store_, "zup", registry);
  ASSERT_FALSE(two_bases.has_value());
  EXPECT_EQ(two_bases.error().as<LaunchError::NotConfigured>()->reason, "у базы zup не задан каталог журнала регистрации");
}

TEST_F(SessionSpec, TheInfobaseMustBeInTheProfile) {
  EXPECT_EQ(refusal("1c-db-pg", "nowhere"), "база nowhere отсутствует в профиле среды");
  // The profile's id is ` spaced ` with its blanks. Ids are compared without trimming, so the bare
  // word does not match.
  EXPECT_EQ(refusal("1c-eventlog", "spaced"), "база spaced отсутствует в профиле среды");
  FakeSecretStore store;
  // A profile with no `infobases` list at all gives the same reason as an unknown id, and not a
  // parsing error.
  const auto empty = build_session_spec("1c-db-mssql", Json::object(), store, "erp");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(to_string(empty.error()), "mcp `1c-db-mssql` is not configured: база erp отсутствует в профиле среды");
}

// Goes through the reasons for which a database plan is refused. An infobase on a server other
// than the common one must bring its own credentials, because the common password belongs to the
// common server.
TEST_F(SessionSpec, DbmsRefusals) {
  EXPECT_EQ(refusal("1c-db-pg", "noname"), "у базы noname не задано имя базы данных");
  // The port `"1433"` holds digits but is a JSON string; it is refused, neither converted nor
  // replaced by the common port.
  EXPECT_EQ(refusal("1c-db-mssql", "badport"), "у базы badport порт СУБД задан не целым числом");
  // `hr` has `in_reports` set to false and its text ends with the hint about the settings screen;
  // `hr2`, the same database without that flag, gets the text without the hint.
  EXPECT_EQ(refusal("1c-db-pg", "hr"),
            "у базы hr сервер СУБД pg02 отличается от общего sql01, а своих учётных данных у базы нет — задайте их на "
            "экране «Что нужно»");
  EXPECT_EQ(refusal("1c-db-pg", "hr2"),
            "у базы hr2 сервер СУБД pg02 отличается от общего sql01, а своих учётных данных у базы нет");
  // SQL Server infobases always get the hint.
  EXPECT_EQ(refusal("1c-db-mssql", "half"),
            "у базы half неполные собственные учётные данные СУБД на сервере sql01 — задайте их на экране «Что нужно»");
  // Here the alias is given but the store has no value for it. The plan is refused rather than
  // built with the common password, which would go to the wrong server.
  EXPECT_EQ(refusal("1c-db-mssql", "lost"), "у базы lost на сервере sql02 не найден собственный пароль СУБД");
}

// Neither the infobase nor the profile names a server. The reason says `A`, as the caller wrote
// it, although the profile has `a`.
TEST_F(SessionSpec, NoServerAnywhere) {
  FakeSecretStore store;
  const auto plan =
      build_session_spec("1c-db-pg", Json::parse(R"({"infobases":[{"id":"a","db_name":"x"}]})"), store, "A");
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().as<LaunchError::NotConfigured>()->reason,
            "у базы A не задан сервер СУБД, и общего сервера в профиле нет");
}

// An infobase with a complete set of its own takes server, user and password from its entry, and
// nothing of the common credentials is mixed in. With no `db_auth_mode` given, the mode comes out
// as `sql`.
TEST_F(SessionSpec, OwnCredentialsOnAnotherServer) {
  ScopedCapture capture;
  const auto plan = build("1c-db-mssql", "OWN");
  ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
  EXPECT_EQ(plan->config["host"], "sql02");
  EXPECT_EQ(plan->config["user"], "o");
  EXPECT_EQ(plan->config["database"], "own");
  EXPECT_EQ(plan->config["auth_mode"], "sql");
  EXPECT_EQ(plan->secrets, (Json{{"password", "pw-own"}}));
  const auto event = capture->find(Level::Info, "qel::mcp", "session MCP configured for infobase");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("db_server"), "sql02");
}

// `erp` names `sql01` itself, which equals the common server, so it needs no credentials of its
// own and gets the common password.
TEST_F(SessionSpec, CommonEndpointKeepsTheCommonPassword) {
  const auto plan = build("1c-db-mssql", "erp");
  ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
  EXPECT_EQ(plan->config["host"], "sql01");
  EXPECT_EQ(plan->config["database"], "erp");
  EXPECT_EQ(plan->secrets, (Json{{"password", "pw-common"}}));
}

// The same missing password that refuses `lost` does no harm here, since Windows authentication
// uses none. The plan then has no secrets value at all, as opposed to an empty object.
TEST_F(SessionSpec, WindowsAuthenticationNeedsNoOwnPassword) {
  const auto plan = build("1c-db-mssql", "winlost");
  ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
  EXPECT_EQ(plan->config["auth_mode"], "windows");
  EXPECT_FALSE(plan->secrets.has_value());
}

// One alias key may serve several servers, as the database password does, and a key that belongs
// to none gives an empty list, not an error. Purposes are spelled with hyphens and keys with
// underscores; `db_password` is neither form and finds nothing.
TEST(SecretAliasTables, ServersAndPurposes) {
  const auto db = servers_for_alias_key("db_password_alias");
  EXPECT_EQ(std::vector<std::string_view>(db.begin(), db.end()),
            (std::vector<std::string_view>{"1c-db-pg", "1c-db-mssql"}));
  const auto ssh = servers_for_alias_key("ssh_key_alias");
  EXPECT_EQ(std::vector<std::string_view>(ssh.begin(), ssh.end()), (std::vector<std::string_view>{"1d-er"}));
  EXPECT_TRUE(servers_for_alias_key("api_key_alias").empty());
  EXPECT_EQ(alias_key_for_purpose("db-password"), "db_password_alias");
  EXPECT_EQ(alias_key_for_purpose("ssh-key"), "ssh_key_alias");
  EXPECT_EQ(alias_key_for_purpose("db_password"), std::nullopt);
}

}  // namespace
