/*
 * Checks how a stored environment profile becomes the launch plan of a local MCP server.
 * build_launch_spec takes the catalogue entry of the server, lays the profile's values over its
 * default configuration, reads the needed secrets from the store and returns either a plan or a
 * LaunchError. The case tables fix which values are copied, trimmed, ignored or refused for each
 * server, and the tests after them cover log events, path rules, the database check and the error
 * codes. Secrets come from FakeSecretStore.
 */
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "fake_secret_store.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/testing/capture.hpp"

namespace {

using namespace qel_exec_launcher::local_mcp_launcher::launch_spec;
using qel_exec_launcher::testing::FakeSecretStore;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// One row for a successful plan, with profile and expectations as JSON text. The configuration is
// compared member by member, whereas the secrets must match as a whole.
struct SpecCase {
  std::string name;
  std::string mcp_id;
  std::string profile;
  // A null value here means that the key must be missing from the configuration.
  std::string config;   // members the settings must hold
  std::string secrets;  // the whole secrets object; "absent" when there is none
};

class BuildLaunchSpec : public testing::TestWithParam<SpecCase> {
 protected:
  // One secret for each alias the rows use. The alias "com.qel.default.os::none" is deliberately
  // not stored, so its row shows a plan without that secret.
  void SetUp() override {
    store_.put("com.qel.default.db::reader", "pw-db");
    store_.put("com.qel.default.rac::cluster", "pw-cluster");
    store_.put("com.qel.default.rac::ib", "pw-ib");
    store_.put("com.qel.default.os::ssh", "KEY");
    store_.put("com.qel.default.os::winrm", "pw-winrm");
    store_.put("com.qel.default.os::onec", "pw-onec");
  }
  FakeSecretStore store_;
};

TEST_P(BuildLaunchSpec, OverlaysTheProfile) {
  const auto& c = GetParam();
  const auto plan = build_launch_spec(c.mcp_id, Json::parse(c.profile), store_);
  // On failure the error text is printed, and the test stops before the plan is dereferenced.
  ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
  EXPECT_EQ(plan->entry.id, c.mcp_id);
  const auto expected = Json::parse(c.config);
  for (const auto& [key, value] : expected.items()) {
    if (value.is_null()) {
      EXPECT_FALSE(plan->config.contains(key)) << key;
    } else {
      // The default Json() makes a missing key compare as null, so it shows up as an ordinary
      // mismatch with the key's name.
      EXPECT_EQ(plan->config.value(key, Json()), value) << key;
    }
  }
  EXPECT_EQ(plan->config["mcp_id"], c.mcp_id);
  // "absent" is not the same as an empty object: a plan without secrets must have no secrets value
  // at all.
  if (c.secrets == "absent") {
    EXPECT_FALSE(plan->secrets.has_value());
  } else {
    EXPECT_EQ(plan->secrets, Json::parse(c.secrets));
  }
  // No environment variables are set in any row, so the secrets are found in the plan's secrets
  // object and nowhere else.
  EXPECT_TRUE(plan->env.empty());
  EXPECT_EQ(plan->background_job, nullptr);
}

// A value of the wrong type leaves the default alone: `db_port` "5433" stays 5432 and `ssh_port`
// "2222" stays 22. The cluster port may be text, so "srv1c" and "+1541" give `onec_server`
// "srv1c:1541", but 0 and 70000 name `onec_cluster_port` as the missing field. Windows
// authentication reads no password even when an alias is set. Of the five `infobases` items only
// "a" and "d" have both an id and a name and are kept. A list with no such item gives [], and a
// value that is no list gives no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildLaunchSpec,
    testing::Values(
        SpecCase{"pg_with_other_dbms_text", "1c-db-pg", R"({"dbms_kind":"Oracle","db_host":" pg01 "})",
                 R"({"host":" pg01 ","port":5432,"database":"v8db","user":"qel_readonly"})", "absent"},
        SpecCase{"pg_with_empty_dbms_kind", "1c-db-pg", R"({"dbms_kind":"","db_port":5433,"db_name":"erp",
                 "db_user_alias":"reader","db_password_alias":"com.qel.default.db::reader"})",
                 R"({"port":5433,"database":"erp","user":"reader"})", R"({"password":"pw-db"})"},
        SpecCase{"port_as_text_is_not_copied", "1c-db-pg", R"({"db_port":"5433"})", R"({"port":5432})", "absent"},
        SpecCase{"mssql_windows_auth_reads_no_password", "1c-db-mssql",
                 R"({"dbms_kind":"MSSQL","db_auth_mode":"windows","db_password_alias":"com.qel.default.db::reader",
                 "db_trust_server_certificate":true,"odbc_driver":"ODBC Driver 18 for SQL Server"})",
                 R"({"auth_mode":"windows","trust_server_certificate":true,
                 "odbc_driver":"ODBC Driver 18 for SQL Server","user":"qel_monitor"})",
                 "absent"},
        SpecCase{"mssql_auth_mode_compared_exactly", "1c-db-mssql",
                 R"({"db_auth_mode":"Windows","db_password_alias":"com.qel.default.db::reader",
                 "db_trust_server_certificate":"yes"})",
                 R"({"auth_mode":"Windows","trust_server_certificate":false})", R"({"password":"pw-db"})"},
        SpecCase{"rac_bare_cluster_host", "1c-rac", R"({"cluster_address":"srv01"})",
                 R"({"cluster_host":"srv01","cluster_port":1545,"rac_path":"rac.exe"})", "absent"},
        SpecCase{"rac_cluster_port_and_secrets", "1c-rac",
                 R"({"cluster_address":"srv01:1541","rac_path":"D:\\1cv8\\rac.exe","cluster_admin_user":"adm",
                 "infobase_admin_user":"ibadm","cluster_password_alias":"com.qel.default.rac::cluster",
                 "infobase_password_alias":"com.qel.default.rac::ib"})",
                 R"({"cluster_host":"srv01","cluster_port":1541,"rac_path":"D:\\1cv8\\rac.exe",
                 "cluster_admin_user":"adm","infobase_admin_user":"ibadm"})",
                 R"({"cluster_password":"pw-cluster","infobase_password":"pw-ib"})"},
        SpecCase{"rac_port_only", "1c-rac", R"({"cluster_address":":1541"})",
                 R"({"cluster_host":"","cluster_port":1541})", "absent"},
        SpecCase{"os_default_is_linux_over_ssh", "1d-er",
                 R"({"ssh_host":"srv1c","ssh_port":"2222","ssh_key_alias":"com.qel.default.os::ssh",
                 "winrm_host":"ignored"})",
                 R"({"server_os":"linux","ssh_host":"srv1c","ssh_port":22,"winrm_host":null,
                 "ssh_key_keychain_alias":"qel/1d-er/default"})",
                 R"({"ssh_private_key":"KEY"})"},
        SpecCase{"os_lead_space_is_not_windows", "1d-er", R"({"server_os":" windows","ssh_port":2222})",
                 R"({"server_os":" windows","ssh_port":2222})", "absent"},
        SpecCase{"os_windows_keys", "1d-er",
                 R"({"server_os":"Windows","winrm_host":"srv1c","winrm_port":5986,"winrm_user":"u",
                 "winrm_auth_mode":"ntlm","onec_cluster_host":" srv1c ","onec_cluster_port":"+1541",
                 "onec_user":"Администратор","ssh_host":"ignored","winrm_password_alias":"com.qel.default.os::winrm",
                 "onec_password_alias":"com.qel.default.os::onec","onec_service_password_alias":"com.qel.default.os::none",
                 "infobases":[{"id":"a","name":"ERP"},{"id":"b"},{"id":"","name":"x"},"c",{"id":"d","name":"ЗУП"}]})",
                 R"({"server_os":"windows","winrm_host":"srv1c","winrm_port":5986,"winrm_user":"u",
                 "winrm_auth_mode":"ntlm","onec_server":"srv1c:1541","onec_server_missing_field":null,
                 "onec_user":"Администратор","ssh_host":"localhost",
                 "onec_infobases":[{"id":"a","name":"ERP"},{"id":"d","name":"ЗУП"}]})",
                 R"({"winrm_password":"pw-winrm","onec_password":"pw-onec"})"},
        SpecCase{"os_windows_port_zero", "1d-er",
                 R"({"server_os":"windows","onec_cluster_host":"srv","onec_cluster_port":0})",
                 R"({"onec_server_missing_field":"onec_cluster_port","onec_server":null})", "absent"},
        SpecCase{"os_windows_port_zero_text", "1d-er",
                 R"({"server_os":"windows","onec_cluster_host":"srv","onec_cluster_port":"0"})",
                 R"({"onec_server_missing_field":"onec_cluster_port"})", "absent"},
        SpecCase{"os_windows_port_too_large", "1d-er",
                 R"({"server_os":"windows","onec_cluster_host":"srv","onec_cluster_port":70000,"infobases":{}})",
                 R"({"onec_server_missing_field":"onec_cluster_port","onec_infobases":null})", "absent"},
        SpecCase{"os_windows_no_host", "1d-er", R"({"server_os":"windows","onec_cluster_port":1541,
                 "infobases":[{"id":"a"}]})",
                 R"({"onec_server_missing_field":"onec_cluster_host","onec_infobases":[]})", "absent"},
        SpecCase{"metadata_dump_root_as_stored", "1c-metadata", R"({"dump_root":" D:\\dump "})",
                 R"({"dump_root":" D:\\dump "})", "absent"},
        SpecCase{"techlog_older_key", "1c-techlog", R"({"techlog_path":"D:\\logs","index_db_path":"E:/idx/t.duckdb"})",
                 R"({"techlog_dir":"D:\\logs","index_db_path":"E:/idx/t.duckdb"})", "absent"},
        SpecCase{"techlog_blank_dir_falls_back", "1c-techlog",
                 R"({"techlog_dir":"  ","techlog_path":" D:\\logs ","index_db_path":"\\\\srv\\idx\\t.duckdb"})",
                 R"({"techlog_dir":"D:\\logs","index_db_path":"\\\\srv\\idx\\t.duckdb"})", "absent"},
        SpecCase{"eventlog_path_trimmed", "1c-eventlog", R"({"eventlog_path":" C:\\srvinfo\\reg_1541\\ib\\1Cv8Log "})",
                 R"({"eventlog_path":"C:\\srvinfo\\reg_1541\\ib\\1Cv8Log"})", "absent"}),
    [](const auto& info) { return info.param.name; });

// A profile that is no object keeps the catalogue's event-log default, which
// is a path of this system (none on Linux without a 1C server registry,
// and then the launch is refused).
TEST(BuildLaunchSpecDefault, EventLogPathStaysTheCatalogues) {
  FakeSecretStore store;
  // An array is valid JSON but not a profile object, so there is no setting to lay over the
  // defaults.
  const auto plan = build_launch_spec("1c-eventlog", Json::parse("[1,2]"), store);
  const auto entry = qel_exec_core::local_catalog::find_catalog_entry("1c-eventlog");
  ASSERT_TRUE(entry.has_value());
  // Whether the default exists depends on the machine running the test, so the catalogue itself is
  // asked which outcome to expect.
  if (!entry->default_config.contains("eventlog_path")) {
    // Never started without a path: the server would only refuse it.
    ASSERT_FALSE(plan.has_value());
    // Gives a null pointer if the error is of another type, which is why it is checked before the
    // reason is read.
    const auto* refused = plan.error().as<LaunchError::NotConfigured>();
    ASSERT_NE(refused, nullptr) << to_string(plan.error());
    EXPECT_EQ(refused->reason, "не задан каталог журнала регистрации, а на сервере 1С нет одного журнала, который можно взять");
    return;
  }
  ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
  // Compared with the catalogue's value, as the path may differ from one system to another.
  EXPECT_EQ(plan->config.value("eventlog_path", Json()), entry->default_config.value("eventlog_path", Json()));
#ifdef _WIN32
  EXPECT_EQ(plan->config.value("eventlog_path", Json()), "C:/Program Files/1cv8/srvinfo/srv/InfoBase/1Cv8Log");
#endif
}

// One row for a refused launch. `text` is the message for people and `code` the short form for
// programs; both are fixed, so neither can change unnoticed.
struct RefusalCase {
  std::string name;
  std::string mcp_id;
  std::string profile;
  std::string text;
  std::string code;
};

class LaunchSpecRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchSpecRefusal, GivesTheError) {
  const auto& c = GetParam();
  FakeSecretStore store;
  // The secret is reachable only through a full alias. The row with the bare alias "reader" must
  // fail on the form of the alias, not on a missing entry.
  store.put("com.qel.default.db::reader", "pw-db");
  const auto plan = build_launch_spec(c.mcp_id, Json::parse(c.profile), store);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(to_string(plan.error()), c.text);
  EXPECT_EQ(launch_error_code(plan.error()), c.code);
}

// The mismatch rows name the recognised system, so "PostgreSQL 16" is reported as PostgreSQL. The
// path rows name the profile key that was actually read, here the older `techlog_path`, so that a
// user can find the field. "C:idx.duckdb" is refused because it depends on the current directory
// of drive C, and "\1Cv8Log" because it names no drive.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchSpecRefusal,
    testing::Values(
        RefusalCase{"unknown_server", "1c-foo", "{}", "mcp `1c-foo` is not in the known registry", "unknown_mcp"},
        RefusalCase{"pg_on_mssql", "1c-db-pg", R"({"dbms_kind":"MS SQL Server"})",
                    "mcp `1c-db-pg` serves another dbms; environment runs Microsoft SQL Server", "dbms_mismatch"},
        RefusalCase{"mssql_on_pg", "1c-db-mssql", R"({"dbms_kind":"PostgreSQL 16"})",
                    "mcp `1c-db-mssql` serves another dbms; environment runs PostgreSQL", "dbms_mismatch"},
        RefusalCase{
            "blank_dump_root", "1c-metadata", R"({"dump_root":"   "})",
            "mcp `1c-metadata` is not configured: выгрузка конфигурации не настроена — путь к ней не задан в "
            "мастере настройки (поле «Путь к выгрузке»); инструменты метаданных не будут работать, пока путь не "
            "указан",
            "not_configured"},
        RefusalCase{"relative_techlog_path", "1c-techlog", R"({"techlog_path":"logs"})",
                    "mcp `1c-techlog` is not configured: в профиле поле `techlog_path` должно быть абсолютным путём на "
                    "этой машине, например `/srv/1c_techlog`",
                    "not_configured"},
        RefusalCase{
            "relative_index", "1c-techlog", R"({"techlog_dir":"C:\\tj","index_db_path":"C:idx.duckdb"})",
            "mcp `1c-techlog` is not configured: в профиле поле `index_db_path` должно быть абсолютным путём на "
            "этой машине, например `/srv/qel-data/techlog.duckdb`",
            "not_configured"},
        RefusalCase{"relative_eventlog", "1c-eventlog", R"({"eventlog_path":"\\1Cv8Log"})",
                    "mcp `1c-eventlog` is not configured: в профиле поле `eventlog_path` должно быть абсолютным путём "
                    "на этой машине, например `/home/usr1cv8/.1cv8/1C/1cv8/reg_1541/<база>/1Cv8Log`",
                    "not_configured"},
        RefusalCase{"alias_without_separator", "1c-db-pg", R"({"db_password_alias":"reader"})",
                    "secret for mcp `1c-db-pg` unavailable: alias `reader` is not in `<service>::<account>` form",
                    "secret_unavailable"}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchSpecLog, MismatchNamesTheServerThatApplies) {
  ScopedCapture capture;
  FakeSecretStore store;
  // The refusal alone does not tell which server would fit, so the log event has to carry it.
  ASSERT_FALSE(build_launch_spec("1c-db-pg", Json{{"dbms_kind", "MS SQL Server"}}, store).has_value());
  const auto event =
      capture->find(Level::Warn, "qel::mcp", "local MCP skipped: serves another dbms than the environment");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("mcp_id"), "1c-db-pg");
  EXPECT_EQ(event->field_text("env_dbms"), "Microsoft SQL Server");
  // The id is derived from the environment's DBMS: for SQL Server it is 1c-db-mssql, the
  // counterpart of the server that was asked for.
  EXPECT_EQ(event->field_text("applicable_mcp_id"), "1c-db-mssql");
}

TEST(LaunchSpecSecrets, AnUnknownSecretIsLoggedAndLeftOut) {
  ScopedCapture capture;
  FakeSecretStore store;
  // The alias has the right form, but nothing is stored under it.
  const auto plan = build_launch_spec("1c-db-pg", Json{{"db_password_alias", "com.qel.default.db::missing"}}, store);
  // A missing secret does not stop the launch, unlike a malformed alias or a failing store.
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->secrets.has_value());
  const auto event = capture->find(Level::Warn, "qel::mcp",
                                   "secret alias present in profile but not found in keychain; launching without it");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("alias_key"), "db_password_alias");
  // The log may name the profile key but not the alias itself. All fields of all captured events
  // are searched, so an event added later is covered as well.
  for (const auto& e : capture->events()) {
    for (const auto& field : e.fields) EXPECT_NE(e.field_text(field.name), "com.qel.default.db::missing");
  }
}

TEST(LaunchSpecSecrets, AFailingStoreRefusesTheLaunch) {
  FakeSecretStore store;
  // A store that cannot be read is no proof that the secret is missing, so the launch is refused
  // here and not continued without the key. The store's own message is passed on in the error.
  store.fail_with({qel_keyring::KeyringError::Backend{"disk gone"}});
  const auto plan = build_launch_spec("1d-er", Json{{"ssh_key_alias", "com.qel.default.os::ssh"}}, store);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(to_string(plan.error()), "secret for mcp `1d-er` unavailable: keyring backend error: disk gone");
}

struct PathCase {
  std::string path;
  bool absolute;
};

class AbsolutePath : public testing::TestWithParam<PathCase> {};

TEST_P(AbsolutePath, ByWindowsRulesOrThisMachines) {
  EXPECT_EQ(is_absolute_path(GetParam().path), GetParam().absolute) << GetParam().path;
}

// Windows forms are judged the same on every system: a drive letter followed by a separator, or
// two leading separators. "C:tj" and "\tj" lack one half of that, and "1:\tj" has a digit in place
// of the letter. A path such as "/var/log/1c" is left to the rules of the machine, so its expected
// value is asked from std::filesystem: true on Linux, false on Windows, where it has no drive.
INSTANTIATE_TEST_SUITE_P(Cases, AbsolutePath,
                         testing::Values(PathCase{"C:\\tj", true}, PathCase{"c:/tj", true},
                                         PathCase{"\\\\srv\\share\\tj", true}, PathCase{"//srv/share", true},
                                         PathCase{"\\\\?\\C:\\tj", true}, PathCase{"tj", false},
                                         PathCase{"C:tj", false}, PathCase{"\\tj", false}, PathCase{"1:\\tj", false},
                                         PathCase{"/var/log/1c", std::filesystem::path("/var").is_absolute()}));

TEST(CheckAbsolutePath, UnsetKeysNeedNoCheck) {
  ScopedCapture capture;
  // Three ways of being unset besides a missing key: empty, blank and not a text. The path under
  // "ok" is absolute once it is trimmed.
  const Json settings = {{"empty", ""}, {"blank", "  "}, {"number", 5}, {"ok", " C:\\tj "}};
  for (const auto* key : {"empty", "blank", "number", "absent"}) {
    const auto result = check_absolute_path("1c-techlog", settings, key, "C:/1c_techlog");
    // The result has two levels: the outer one says that nothing was refused, the inner one
    // whether there is a path. An unset key is therefore a success without a path.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value()) << key;
  }
  EXPECT_EQ(check_absolute_path("1c-techlog", settings, "ok", "C:/1c_techlog").value(), "C:\\tj");
  // Must stand before the refused call below, because the capture goes on collecting and that call
  // does write an event.
  EXPECT_TRUE(capture->events().empty());
  // "C:tj" has a drive but no separator after it, so it is relative and gets refused.
  const auto refused = check_absolute_path("1c-techlog", Json{{"techlog_dir", "C:tj"}}, "techlog_dir", "C:/1c_techlog");
  ASSERT_FALSE(refused.has_value());
  const auto event =
      capture->find(Level::Warn, "qel::mcp", "local MCP skipped: profile path is not absolute");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("profile_field"), "techlog_dir");
}

TEST(TechlogDir, PrefersTheNewerKey) {
  // The result also carries the key that the directory was read from, which lets an error message
  // name the field the user filled in.
  EXPECT_EQ(techlog_dir_from_extra(Json{{"techlog_dir", " D:\\a "}, {"techlog_path", "D:\\b"}}),
            (TechlogDir{"techlog_dir", "D:\\a"}));
  // A newer key holding something other than text counts as unset, so the older key is used.
  EXPECT_EQ(techlog_dir_from_extra(Json{{"techlog_dir", 5}, {"techlog_path", "D:\\b"}}),
            (TechlogDir{"techlog_path", "D:\\b"}));
  EXPECT_EQ(techlog_dir_from_extra(Json::object()), std::nullopt);
}

TEST(TechlogIndex, DefaultsToTheProgramDataDirectory) {
  const auto data = qel_observability::program_data_dir();
  // Without that directory there is no default to compare with, and the lines below would
  // dereference an empty value.
  if (!data) GTEST_SKIP() << "no program data directory here";
  FakeSecretStore store;
  const auto plan = build_launch_spec("1c-techlog", Json{{"techlog_dir", "D:\\tj"}}, store);
  ASSERT_TRUE(plan.has_value());
  // The profile sets no `index_db_path`, so the path is built from the data directory. The next
  // check shows that default_index_db_path gives the same location as the plan.
  EXPECT_EQ(plan->config["index_db_path"], (*data / "techlog" / "techlog.duckdb").string());
  EXPECT_EQ(default_index_db_path(), *data / "techlog" / "techlog.duckdb");
}

TEST(DbCheckSpec, ConnectionFieldsOverTheDefaults) {
  const Json fields = {{"db_host", "sql01"},         {"db_port", 1434},       {"db_name", "erp"},
                       {"db_user_alias", "mon"},     {"db_auth_mode", "sql"}, {"db_trust_server_certificate", true},
                       {"db_password_alias", "a::b"}};
  // The same fields are used for both kinds, to show which of them each server takes. The mode and
  // the certificate flag are settings of SQL Server.
  const auto mssql = db_check_spec(DbmsKind::Mssql, fields);
  EXPECT_EQ(mssql["mcp_id"], "1c-db-mssql");
  EXPECT_EQ(mssql["host"], "sql01");
  EXPECT_EQ(mssql["port"], 1434);
  EXPECT_EQ(mssql["trust_server_certificate"], true);
  // The fields hold a password alias, but the function is given no store and so has no password to
  // add; neither the key nor a value may appear.
  EXPECT_FALSE(mssql.contains("password"));
  const auto pg = db_check_spec(DbmsKind::Postgres, fields);
  EXPECT_EQ(pg["mcp_id"], "1c-db-pg");
  EXPECT_EQ(pg["database"], "erp");
  EXPECT_EQ(pg["user"], "mon");
  // The mode "sql" in the fields must not reach PostgreSQL, whose configuration has no such key.
  EXPECT_FALSE(pg.contains("auth_mode"));
  // Fields that are not an object leave the catalogue's defaults standing, so the host is
  // localhost.
  EXPECT_EQ(db_check_spec(DbmsKind::Postgres, "text")["host"], "localhost");
}

TEST(LaunchErrorCode, FollowsTheMcpError) {
  using qel_exec_core::mcp_host::McpError;
  // Wraps an MCP error in the launch error of one server, so the lines below differ only in the
  // inner error.
  const auto launch = [](McpError e) { return LaunchError{LaunchError::Launch{"1c-rac", std::move(e)}}; };
  EXPECT_EQ(launch_error_code(launch(McpError::timeout(std::chrono::seconds(30)))), "timeout");
  EXPECT_EQ(launch_error_code(launch(McpError::exited())), "spawn");
  // A code that the server itself put under `qel_code` goes before the general one. Error data
  // without that key gives plain "jsonrpc".
  EXPECT_EQ(launch_error_code(launch(McpError::json_rpc(-32603, "x", Json{{"qel_code", "QEL_E_INTERNAL"}}))),
            "QEL_E_INTERNAL");
  EXPECT_EQ(launch_error_code(launch(McpError::json_rpc(-32603, "x", Json{{"human_message", "y"}}))), "jsonrpc");
  EXPECT_EQ(to_string(launch(McpError::timeout(std::chrono::seconds(30)))),
            "failed to launch mcp `1c-rac`: MCP request timed out after 30s");
  EXPECT_EQ(to_string(LaunchError{LaunchError::DataDirUnavailable{"1c-techlog"}}),
            "client data directory is unavailable for mcp `1c-techlog`");
  EXPECT_EQ(launch_error_code(LaunchError{LaunchError::NoProfile{}}), "no_profile");
  // A rejection of the arguments of tool "search", with one issue: the required field "query" is
  // missing.
  const qel_exec_core::tool_args::ToolArgsRejection rejection{
      "search", {{qel_exec_core::tool_args::ArgIssueKind::MissingField, "query", ""}}};
  EXPECT_EQ(launch_error_code(LaunchError{LaunchError::InvalidArgs{rejection}}), "QEL_E_INVALID_ARGS");
  // The text of the rejection is passed on as it is, without the server name that the launch
  // errors above carry.
  EXPECT_EQ(to_string(LaunchError{LaunchError::InvalidArgs{rejection}}),
            qel_exec_core::tool_args::to_string(rejection));
  EXPECT_EQ(to_string(LaunchError{LaunchError::NoProfile{}}),
            "no committed environment profile; run onboarding/seed first");
}

}  // namespace
