/*
 * Checks how the database connection of one infobase is worked out from the shared environment
 * settings and the infobase's own entry. The tests climb from the parts to the whole: recognising
 * the kind of DBMS, choosing host, kind and port, wording the difference from the common endpoint,
 * and judging the infobase's own credentials. infobase_db_settings is then tested as the place
 * where these results meet, giving either connection settings or a typed refusal. Results are
 * compared exactly, Russian texts included, so a changed wording fails here as well.
 */
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"

#include <gtest/gtest.h>

#include "qel_observability/testing/capture.hpp"

namespace {

using namespace qel_exec_launcher::local_mcp_launcher::launch_spec;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// Turns a C string into the optional view that same_dbms_kind takes, with a null pointer standing
// for "no kind given". The view does not own its characters, which is fine for the string literals
// passed here because they live as long as the program.
std::optional<std::string_view> text(const char* t) { return t ? std::optional<std::string_view>(t) : std::nullopt; }

TEST(DbEndpoints, SameDbmsKind) {
  // Two missing kinds count as the same, but a missing kind never matches a given one, whichever
  // side it is on.
  EXPECT_TRUE(same_dbms_kind(std::nullopt, std::nullopt));
  EXPECT_FALSE(same_dbms_kind(text("PostgreSQL"), std::nullopt));
  EXPECT_FALSE(same_dbms_kind(std::nullopt, text("PostgreSQL")));
  // Names of the two supported systems are compared by the system they mean, so a version suffix
  // or a short form does not matter: "PostgreSQL 15" and "pg" are equal.
  EXPECT_TRUE(same_dbms_kind(text("PostgreSQL 15"), text("pg")));
  EXPECT_TRUE(same_dbms_kind(text("MSSQL"), text("Microsoft SQL Server")));
  EXPECT_FALSE(same_dbms_kind(text("MSSQL"), text("pg")));
  // Other names are still comparable as text without regard to case, so "Oracle" equals "ORACLE"
  // but not "DB2", and none of them equals a supported system.
  EXPECT_TRUE(same_dbms_kind(text("Oracle"), text("ORACLE")));
  EXPECT_FALSE(same_dbms_kind(text("Oracle"), text("DB2")));
  EXPECT_FALSE(same_dbms_kind(text("Oracle"), text("pg")));
}

TEST(DbEndpoints, ServerIdOfAnInfobase) {
  // The infobase's own `dbms` is asked first, and an empty one falls back to the common
  // `dbms_kind`. With neither set, the SQL Server id is the answer.
  EXPECT_EQ(db_mcp_id(Json::object(), Json{{"dbms", "PostgreSQL 15"}}), "1c-db-pg");
  EXPECT_EQ(db_mcp_id(Json{{"dbms_kind", "pg"}}, Json{{"dbms", ""}}), "1c-db-pg");
  EXPECT_EQ(db_mcp_id(Json::object(), Json::object()), "1c-db-mssql");
  // An own kind that is filled in but not supported does not fall back to the common one: "Oracle"
  // over a common "pg" gives the SQL Server id, not the PostgreSQL one.
  EXPECT_EQ(db_mcp_id(Json{{"dbms_kind", "pg"}}, Json{{"dbms", "Oracle"}}), "1c-db-mssql");
}

TEST(DbEndpoints, CatalogDefaultPort) {
  EXPECT_EQ(catalog_default_port("1c-db-pg"), 5432u);
  EXPECT_EQ(catalog_default_port("1c-db-mssql"), 1433u);
  // A known server with no database port and an id that is not known at all give the same empty
  // result, so a caller cannot tell them apart by it.
  EXPECT_EQ(catalog_default_port("1c-rac"), std::nullopt);
  EXPECT_EQ(catalog_default_port("1c-foo"), std::nullopt);
}

// One row for common_db_endpoint. `settings` and `entry` are JSON text which the test parses, so a
// row can show exactly how a value was typed, for instance 5432.0 against 5432.
struct EndpointCase {
  std::string name;
  std::string settings;
  std::string entry;
  std::optional<DbEndpoint> endpoint;  // none: PortNotInteger, or NoServer when `no_server`
  // Read only when `endpoint` is empty. A row that expects an endpoint can leave it out.
  bool no_server = false;
};

class CommonDbEndpoint : public testing::TestWithParam<EndpointCase> {};

TEST_P(CommonDbEndpoint, Forms) {
  const auto& c = GetParam();
  const auto endpoint = common_db_endpoint(Json::parse(c.settings), Json::parse(c.entry));
  if (c.endpoint) {
    // ASSERT stops the test here when there is no value; the next line dereferences the result and
    // must not be reached without one.
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(*endpoint, *c.endpoint);
  } else {
    ASSERT_FALSE(endpoint.has_value());
    EXPECT_EQ(endpoint.error(), c.no_server ? DbEndpointError::NoServer : DbEndpointError::PortNotInteger);
  }
}

// The entry's filled-in values win and texts are trimmed: " sql02 " over "sql01" gives host sql02,
// with kind MSSQL and port 1433 still taken from the settings. The common port is passed on only
// to the same kind, so a PostgreSQL entry under MSSQL settings gets no port instead of 1433. A
// blank or null own port falls back to the common one, while "5433", 5432.0 and -1 are errors. The
// common port is treated more mildly: given as text, it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonDbEndpoint,
    testing::Values(EndpointCase{"own_server_common_port", R"({"db_host":"sql01","db_port":1433,"dbms_kind":"MSSQL"})",
                                 R"({"db_server":" sql02 "})", DbEndpoint{"sql02", "MSSQL", 1433}},
                    EndpointCase{"common_server", R"({"db_host":" sql01 "})", R"({})",
                                 DbEndpoint{"sql01", std::nullopt, std::nullopt}},
                    EndpointCase{"no_server", R"({"db_host":"  "})", R"({"db_server":""})", std::nullopt, true},
                    EndpointCase{"empty_text_port_falls_back", R"({"db_host":"h","db_port":5432})",
                                 R"({"db_port":" "})", DbEndpoint{"h", std::nullopt, 5432}},
                    EndpointCase{"null_port_falls_back", R"({"db_host":"h","db_port":5432})", R"({"db_port":null})",
                                 DbEndpoint{"h", std::nullopt, 5432}},
                    EndpointCase{"text_digits_refused", R"({"db_host":"h"})", R"({"db_port":"5433"})", std::nullopt},
                    EndpointCase{"fraction_refused", R"({"db_host":"h"})", R"({"db_port":5432.0})", std::nullopt},
                    EndpointCase{"negative_refused", R"({"db_host":"h"})", R"({"db_port":-1})", std::nullopt},
                    EndpointCase{"number_taken", R"({"db_host":"h","db_port":1})", R"({"db_port":5433})",
                                 DbEndpoint{"h", std::nullopt, 5433}},
                    EndpointCase{"other_kind_no_common_port", R"({"db_host":"h","db_port":1433,"dbms_kind":"MSSQL"})",
                                 R"({"dbms":"PostgreSQL"})", DbEndpoint{"h", "PostgreSQL", std::nullopt}},
                    EndpointCase{"same_kind_common_port", R"({"db_host":"h","db_port":5432,"dbms_kind":"pg"})",
                                 R"({"dbms":"PostgreSQL"})", DbEndpoint{"h", "PostgreSQL", 5432}},
                    EndpointCase{"common_port_as_text_ignored", R"({"db_host":"h","db_port":"1433"})", R"({})",
                                 DbEndpoint{"h", std::nullopt, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

// One row for db_endpoint_difference: the server id supplies the default port, `settings` describe
// the common endpoint and `endpoint` is the one compared with it. An empty `reason` means that the
// two agree.
struct DifferenceCase {
  std::string name;
  std::string mcp_id;
  std::string settings;
  DbEndpoint endpoint;
  std::optional<std::string> reason;
};

class EndpointDifference : public testing::TestWithParam<DifferenceCase> {};

// The whole sentence is compared, so a row also fixes which value is named as the infobase's and
// which as the common one.
TEST_P(EndpointDifference, Reason) {
  const auto& c = GetParam();
  EXPECT_EQ(db_endpoint_difference(c.mcp_id, Json::parse(c.settings), c.endpoint), c.reason);
}

// Two JSON members without the surrounding braces. The rows below put "{" before it and further
// members after it, so it must stay a valid beginning of an object. Both aliases are filled in,
// which makes the common credentials complete.
const std::string pair = R"("db_user_alias":"u","db_password_alias":"a::b")";

// A missing port is replaced by the server's default before comparing: for 1c-db-mssql, 1434
// differs from an unset common port because that counts as 1433. Server 1c-rac has no default, so
// the text says "(не задан)". Without `db_host` the common endpoint comes from the infobases that
// name a server, provided they agree: "srv-a", "SRV-A" and an entry with no server still make one
// endpoint, and adding "srv-b" breaks it. That path needs common credentials, either the alias
// pair or the mode "windows"; "Windows" with a capital does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointDifference,
    testing::Values(
        DifferenceCase{"server_case_ignored", "1c-db-mssql", R"({"db_host":"SQL01"})", {"sql01", {}, {}}, std::nullopt},
        DifferenceCase{"other_server",
                       "1c-db-mssql",
                       R"({"db_host":"SQL01"})",
                       {"sql01.corp", {}, {}},
                       "сервер СУБД sql01.corp отличается от общего SQL01"},
        DifferenceCase{"other_kind",
                       "1c-db-mssql",
                       R"({"db_host":"h","dbms_kind":"MSSQL"})",
                       {"h", "PostgreSQL", {}},
                       "вид СУБД PostgreSQL отличается от общего MSSQL"},
        DifferenceCase{"kind_not_set",
                       "1c-db-mssql",
                       R"({"db_host":"h","dbms_kind":"MSSQL"})",
                       {"h", {}, {}},
                       "вид СУБД (не задан) отличается от общего MSSQL"},
        DifferenceCase{
            "default_stands_for_the_common_port", "1c-db-mssql", R"({"db_host":"h"})", {"h", {}, 1433}, std::nullopt},
        DifferenceCase{"port_against_default",
                       "1c-db-mssql",
                       R"({"db_host":"h"})",
                       {"h", {}, 1434},
                       "порт СУБД 1434 отличается от общего 1433"},
        DifferenceCase{"no_default_port",
                       "1c-rac",
                       R"({"db_host":"h"})",
                       {"h", {}, 1434},
                       "порт СУБД 1434 отличается от общего (не задан)"},
        DifferenceCase{"common_port_against_default",
                       "1c-db-pg",
                       R"({"db_host":"h","db_port":5433})",
                       {"h", {}, {}},
                       "порт СУБД 5432 отличается от общего 5433"},
        DifferenceCase{"common_port_without_any",
                       "1c-rac",
                       R"({"db_host":"h","db_port":5433})",
                       {"h", {}, {}},
                       "порт СУБД (не задан) отличается от общего 5433"},
        DifferenceCase{
            "common_port_as_text", "1c-db-mssql", R"({"db_host":"h","db_port":"1433"})", {"h", {}, 1433}, std::nullopt},
        DifferenceCase{"no_common_credentials",
                       "1c-db-mssql",
                       R"({"db_auth_mode":"Windows"})",
                       {"srv-b", {}, {}},
                       "сервер СУБД srv-b задан только у базы, а общего пароля к СУБД нет"},
        DifferenceCase{"infobases_agree",
                       "1c-db-mssql",
                       "{" + pair + R"(,"infobases":[{"db_server":"srv-a"},{"db_server":"SRV-A"},{"id":"x"}]})",
                       {"srv-a", {}, {}},
                       std::nullopt},
        DifferenceCase{
            "infobases_disagree",
            "1c-db-mssql",
            "{" + pair + R"(,"infobases":[{"db_server":"srv-a"},{"db_server":"SRV-A"},{"db_server":"srv-b"}]})",
            {"srv-a", {}, {}},
            "базы стоят на разных серверах СУБД, и общий пароль к СУБД не привязан ни к одному из них"},
        DifferenceCase{"ports_agree_through_the_default",
                       "1c-db-mssql",
                       "{" + pair + R"(,"infobases":[{"db_server":"a","db_port":1433},{"db_server":"a"}]})",
                       {"a", {}, 1433},
                       std::nullopt},
        DifferenceCase{"no_infobase_names_a_server",
                       "1c-db-mssql",
                       R"({"db_auth_mode":" windows ","infobases":[{}]})",
                       {"a", {}, {}},
                       "базы стоят на разных серверах СУБД, и общий пароль к СУБД не привязан ни к одному из них"},
        DifferenceCase{"single_infobase_is_the_common_endpoint",
                       "1c-db-pg",
                       R"({"db_auth_mode":"windows","infobases":[{"db_server":"pg1","dbms":"PostgreSQL"}]})",
                       {"pg2", "pg", {}},
                       "сервер СУБД pg2 отличается от общего pg1"}),
    [](const auto& info) { return info.param.name; });

TEST(OwnCredentials, Verdicts) {
  using V = OwnCredentialsVerdict;
  // A complete pair: the user alias and the password alias are both filled in.
  const Json own = {{"db_user_alias", "u"}, {"db_password_alias", "a::b"}};
  // The arguments after the credentials are the server name and the reason why the endpoint
  // differs, if it does. A complete own pair is accepted in spite of a reason, and the flag then
  // tells that an own pair is in use.
  EXPECT_EQ(check_own_db_credentials("1c-db-pg", own, "h", "r"), (V{V::Accepted{true}}));
  // With no own credentials the reason decides: none means that the common credentials may be
  // used, and a given one comes back unchanged as the refusal.
  EXPECT_EQ(check_own_db_credentials("1c-db-pg", Json::object(), "h", std::nullopt), (V{V::Accepted{false}}));
  EXPECT_EQ(check_own_db_credentials("1c-db-pg", Json::object(), "h", "r"), (V{V::Refused{"r"}}));
  // Half a pair is reported as incomplete even though the endpoint does not differ, and the
  // verdict carries the server name for the message.
  EXPECT_EQ(
      check_own_db_credentials("1c-db-pg", Json{{"db_user_alias", "u"}, {"db_password_alias", ""}}, "h", std::nullopt),
      (V{V::Incomplete{"h"}}));
  // Windows authentication needs no stored pair, so on SQL Server it lets a differing endpoint
  // through, with the flag left false. For PostgreSQL the same setting counts for nothing, and the
  // reason refuses it.
  EXPECT_EQ(check_own_db_credentials("1c-db-mssql", Json{{"db_auth_mode", "windows"}}, "h", "r"),
            (V{V::Accepted{false}}));
  EXPECT_EQ(check_own_db_credentials("1c-db-pg", Json{{"db_auth_mode", "windows"}}, "h", "r"), (V{V::Refused{"r"}}));
}

// The shared settings of most tests below. They hold an alias pair and the mode "windows"
// together, so a test can see which of them reaches the infobase's own settings.
const Json common = Json::parse(R"({"db_host":"sql01","dbms_kind":"MSSQL","db_port":1433,"db_user_alias":"common",
  "db_password_alias":"com.qel.default.db::common","db_auth_mode":"windows","odbc_driver":"ODBC 17",
  "db_trust_server_certificate":true})");

TEST(InfobaseDbSettings, AnotherEndpointInheritsNoCommonCredentials) {
  const auto outcome = infobase_db_settings(
      "1c-db-mssql", common, Json{{"db_name", " erp "}, {"db_server", "sql02"}, {"db_auth_mode", "windows"}});
  const auto* settings = std::get_if<InfobaseDbOutcome::Settings>(&outcome.value);
  // A refusal would leave this pointer null, so the test has to stop before the dereference below.
  ASSERT_NE(settings, nullptr);
  const auto& s = settings->settings;
  // The own server replaces the common one, and the name " erp " is trimmed on the way.
  EXPECT_EQ(s["db_host"], "sql02");
  EXPECT_EQ(s["db_name"], "erp");
  EXPECT_EQ(s["db_auth_mode"], "windows");
  // The entry names no `dbms`, so the kind is inherited although the server is another one.
  EXPECT_EQ(s["dbms_kind"], "MSSQL");
  // The endpoint's own port: the common one, as it is of the common kind.
  EXPECT_EQ(s["db_port"], 1433);
  // These four values belong to the common server sql01. For sql02 they have to be missing
  // altogether, because a common login passed along would be sent to a different machine.
  for (const auto* key : {"db_user_alias", "db_password_alias", "odbc_driver", "db_trust_server_certificate"}) {
    EXPECT_FALSE(s.contains(key)) << key;
  }
}

TEST(InfobaseDbSettings, AnOwnPairOnSqlServerIsSqlAuthentication) {
  const auto outcome = infobase_db_settings(
      "1c-db-mssql", common, Json{{"db_name", "erp"}, {"db_user_alias", " own "}, {"db_password_alias", "a::own"}});
  // std::get throws std::bad_variant_access if the outcome is one of the refusals, which
  // GoogleTest reports as a failure. The reference points into `outcome`, so that variable must
  // outlive it.
  const auto& s = std::get<InfobaseDbOutcome::Settings>(outcome.value).settings;
  // The common mode is "windows", but an own user and password can only be used with "sql", so the
  // own pair switches the mode.
  EXPECT_EQ(s["db_auth_mode"], "sql");
  EXPECT_EQ(s["db_user_alias"], "own");
  EXPECT_EQ(s["db_password_alias"], "a::own");
  EXPECT_EQ(s["db_port"], 1433);
  // The entry stays on the common server here, so unlike in the test above the common driver is
  // kept.
  EXPECT_EQ(s["odbc_driver"], "ODBC 17");
}

TEST(InfobaseDbSettings, NoDbmsAnywhereLeavesNoKind) {
  // The number 5 is not a text and counts as no kind. The key is then left out instead of being
  // copied as it is or guessed from the server id.
  const auto outcome =
      infobase_db_settings("1c-db-pg", Json{{"db_host", "pg"}, {"dbms_kind", 5}}, Json{{"db_name", "x"}});
  const auto& s = std::get<InfobaseDbOutcome::Settings>(outcome.value).settings;
  EXPECT_FALSE(s.contains("dbms_kind"));
}

TEST(InfobaseDbSettings, Refusals) {
  // Has to exist before the calls, since it is what records the log event looked up at the end.
  ScopedCapture capture;
  // An entry that is not an object and a blank `db_name` both mean that the infobase has no
  // database of its own, which is kept apart from the errors below.
  EXPECT_TRUE(std::holds_alternative<InfobaseDbOutcome::NoOwnDb>(infobase_db_settings("1c-db-pg", common, "x").value));
  EXPECT_TRUE(std::holds_alternative<InfobaseDbOutcome::NoOwnDb>(
      infobase_db_settings("1c-db-pg", common, Json{{"db_name", " "}}).value));
  EXPECT_TRUE(std::holds_alternative<InfobaseDbOutcome::NoServer>(
      infobase_db_settings("1c-db-pg", Json::object(), Json{{"db_name", "x"}}).value));
  // A port typed as text is refused at this level too, even though the common settings hold a
  // usable 1433.
  EXPECT_TRUE(std::holds_alternative<InfobaseDbOutcome::PortNotInteger>(
      infobase_db_settings("1c-db-pg", common, Json{{"db_name", "x"}, {"db_port", "5433"}}).value));
  const auto incomplete = infobase_db_settings(
      "1c-db-mssql", common, Json{{"db_name", "x"}, {"db_user_alias", "u"}, {"db_password_alias", ""}});
  // The entry names no server, so the one reported is the common sql01.
  EXPECT_EQ(std::get<InfobaseDbOutcome::IncompleteOwnCredentials>(incomplete.value).server, "sql01");

  // The server differs and the entry brings no credentials, so the reason from
  // db_endpoint_difference comes out as the refusal. The event checked below carries the infobase
  // id and its server, so the log shows which entry was left out.
  const auto refused = infobase_db_settings("1c-db-pg", Json{{"db_host", "sql01"}, {"db_user_alias", "c"}},
                                            Json{{"id", "ib7"}, {"db_name", "x"}, {"db_server", "pg02"}});
  EXPECT_EQ(std::get<InfobaseDbOutcome::Refused>(refused.value).reason, "сервер СУБД pg02 отличается от общего sql01");
  const auto event =
      capture->find(Level::Info, "qel::mcp", "infobase has different DB endpoint without own credentials");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("infobase_id"), "ib7");
  EXPECT_EQ(event->field_text("db_server"), "pg02");
}

TEST(InfobaseDbRefusal, ByTheServerOfTheInfobasesOwnKind) {
  const Json settings = {{"db_host", "sql01"}, {"dbms_kind", "MSSQL"}};
  const Json windows = {{"db_name", "x"}, {"db_server", "sql02"}, {"db_auth_mode", "windows"}};
  // No server id is passed to this function, so the kind has to come from the settings. MSSQL
  // makes the mode "windows" count as own credentials, and the other server is no obstacle.
  EXPECT_EQ(infobase_db_refusal(settings, windows), std::nullopt);
  EXPECT_EQ(infobase_db_refusal(settings, Json{{"db_name", "x"}, {"db_server", "sql02"}}),
            "сервер СУБД sql02 отличается от общего sql01");
  // Without a `db_name` there is no own database to refuse, even though the server differs.
  EXPECT_EQ(infobase_db_refusal(settings, Json{{"db_server", "sql02"}}), std::nullopt);
  // This question does not depend on `db_name`: another server is enough, and a difference in case
  // such as "SQL01" is not another server. Settings that are not an object give false.
  EXPECT_TRUE(infobase_has_own_db(settings, Json{{"db_server", "sql02"}}));
  EXPECT_FALSE(infobase_has_own_db(settings, Json{{"db_server", "SQL01"}}));
  EXPECT_FALSE(infobase_has_own_db(Json::array(), Json{{"db_server", "sql02"}}));
}

TEST(CopyDbSettings, ValuesOfTheRightKindOnly) {
  // Stands for the server's default configuration. Whatever is not copied over must leave these
  // values as they are.
  Json server = {{"host", "localhost"}, {"port", 1433}, {"trust_server_certificate", false}};
  copy_db_settings(Json{{"db_host", " sql01 "},
                        {"db_port", "1434"},
                        {"db_name", ""},
                        {"db_user_alias", "mon"},
                        {"db_auth_mode", "sql"},
                        {"odbc_driver", 17},
                        {"db_trust_server_certificate", true}},
                   server);
  // The text port "1434" leaves 1433 in place, and the empty name and the numeric driver add no
  // key. The host keeps its spaces, as this function copies without trimming. A boolean is copied
  // as such, so the default false becomes true.
  EXPECT_EQ(server, Json::parse(R"({"host":" sql01 ","port":1433,"user":"mon","auth_mode":"sql",
    "trust_server_certificate":true})"));
}

TEST(WindowsAuth, SqlServerOnly) {
  // The mode is trimmed but its case matters, so " windows " counts and "Windows" does not. An
  // unknown kind is treated like SQL Server, while PostgreSQL gives false whatever the mode says.
  EXPECT_TRUE(uses_windows_auth(DbmsKind::Mssql, Json{{"db_auth_mode", " windows "}}));
  EXPECT_TRUE(uses_windows_auth(std::nullopt, Json{{"db_auth_mode", "windows"}}));
  EXPECT_FALSE(uses_windows_auth(DbmsKind::Postgres, Json{{"db_auth_mode", "windows"}}));
  EXPECT_FALSE(uses_windows_auth(DbmsKind::Mssql, Json{{"db_auth_mode", "Windows"}}));
}

TEST(InfobasePasswordAlias, SessionsOwnAliasFirst) {
  const Json settings = Json::parse(R"({"db_password_alias":" c::common ","infobases":[
    {"id":"IB1","db_password_alias":"c::own"},{"id":"ib2","db_password_alias":" "},{"id":" ib3 ","db_password_alias":"c::3"}]})");
  // The infobase is found regardless of case, and its own alias goes before the common one. The
  // blank alias of ib2 falls back to the common alias, which comes back trimmed.
  EXPECT_EQ(infobase_password_alias("ib1", "1c-db-pg", settings), "c::own");
  EXPECT_EQ(infobase_password_alias("ib2", "1c-db-mssql", settings), "c::common");
  // The entry's id is stored as " ib3 " and this lookup does not trim it, so the common alias is
  // used. infobase_entry below does find the same entry by "IB3".
  EXPECT_EQ(infobase_password_alias("ib3", "1c-db-pg", settings), "c::common");
  EXPECT_EQ(infobase_password_alias(std::nullopt, "1c-db-pg", settings), "c::common");
  // A server that does not connect to the database gets no alias, even for an infobase that has
  // one.
  EXPECT_EQ(infobase_password_alias("ib1", "1c-rac", settings), std::nullopt);
  ASSERT_NE(infobase_entry(settings, "IB3"), nullptr);
  EXPECT_EQ((*infobase_entry(settings, "IB3"))["db_password_alias"], "c::3");
  EXPECT_EQ(infobase_entry(settings, "ib4"), nullptr);
}

}  // namespace
