// T4, the DBMS; T6, the sources of the chat's infobase.
#include <gtest/gtest.h>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

using namespace testing;
using phases::sources::DbmsPhase;
using phases::sources::SourcesPhase;
using qel_observability::Level;

// An empty login and an empty password are separate cases in the tests below, so both can be
// overridden. The cluster address never serves as the database host here: an infobase without a
// server is expected to give "localhost", not "srv01".
RunInput sources_typed(std::string db_login = "qel_ro", std::string db_password = "DbP4ss") {
  RunInput input;
  input.tenant_id = "acme";
  input.cluster_address = "srv01";
  input.db = Credential{std::move(db_login), std::move(db_password)};
  return input;
}

// The `dbms` key is added only when a value is given, so the phase can tell a list without a DBMS
// from one that names it. This is the list's own DBMS, apart from the `dbms` inside each infobase.
Outcomes after_t2(Json infobases, std::optional<std::string> dbms = {}) {
  Fields fields{{"infobases", std::move(infobases)}};
  if (dbms) fields.emplace("dbms", *dbms);
  return {{PhaseId::T2, finished(PhaseId::T2, std::move(fields))}};
}

const Json kPgAnswer{{"ok", true}, {"postgres_version", "16.2"}};

TEST(AutodetectDbmsPhase, TheInfobaseWithADatabaseServerIsProbed) {
  struct Case {
    const char* name;
    Json infobases;
    std::string host;
    std::string database;
  };
  // An empty server and one of two spaces both count as blank, so the first row picks its third
  // infobase and takes host and database from it. When no server is named, the first infobase is
  // used: its present but empty `db_server` goes through as "", and only a missing key becomes
  // "localhost". A missing `db_name` gives "v8db".
  const Case cases[] = {
      {"blank servers before a named one",
       Json::array({{{"db_server", ""}, {"dbms", "PostgreSQL"}}, {{"db_server", "  "}}, {{"db_server", "db01"}, {"db_name", "buh"}, {"dbms", "pg"}}}),
       "db01", "buh"},
      {"none named: the first, its empty server kept", Json::array({{{"db_server", ""}, {"dbms", "pg"}}, {{"dbms", "pg"}}}), "", "v8db"},
      {"the first has no server at all", Json::array({{{"dbms", "pg"}}}), "localhost", "v8db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseRig rig(by_name({{"test.connect_db", answer(kPgAnswer)}}));
    rig.run(DbmsPhase(rig.handles()), sources_typed(), after_t2(c.infobases));
    // `at(0)` throws when no request was made, which fails the test instead of reading past the
    // end. The config is compared whole, so an extra key, such as a password placed there instead
    // of in the secrets, fails as well.
    const auto request = rig.probe->requests().at(0);
    EXPECT_EQ(request.config, (Json{{"mcp_id", "1c-db-pg"}, {"version", "0.1.0"}, {"host", c.host}, {"database", c.database},
                                   {"user", "qel_ro"}}));
  }
}

TEST(AutodetectDbmsPhase, TheDbmsTextChoosesTheServer) {
  struct Case {
    const char* name;
    Json infobase_dbms;
    std::optional<std::string> listed_dbms;
    std::optional<std::string> mcp_id;
    std::string field;
  };
  // The text is matched loosely but reported unchanged: "  PostgreSQL 16  " selects 1c-db-pg and
  // comes back with its spaces. A blank DBMS on the infobase falls back to the list's. Rows
  // without an `mcp_id` expect no server to be chosen, either because the text matches none or
  // because there is no text.
  const Case cases[] = {
      {"pg", "pg", std::nullopt, "1c-db-pg", "pg"},
      {"spaced PostgreSQL", "  PostgreSQL 16  ", std::nullopt, "1c-db-pg", "  PostgreSQL 16  "},
      {"MSSQLServer", "MSSQLServer", std::nullopt, "1c-db-mssql", "MSSQLServer"},
      {"Microsoft SQL Server", "Microsoft SQL Server", std::nullopt, "1c-db-mssql", "Microsoft SQL Server"},
      {"blank own dbms, the list's", "  ", "PostgreSQL", "1c-db-pg", "PostgreSQL"},
      {"Oracle", "Oracle", std::nullopt, std::nullopt, ""},
      {"no dbms anywhere", nullptr, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both connection tests are scripted, so a wrong choice of server still gets an answer and
    // shows up in the `mcp_id` check, not as a failed probe.
    PhaseRig rig(by_name({{"test.connect_db", answer(kPgAnswer)}, {"test.connect_mssql", answer(Json{{"mssql_version", "16.0"}})}}));
    Json infobase{{"db_server", "db01"}};
    // A null in the table leaves the key out of the infobase, which is not the same input as a key
    // holding null.
    if (!c.infobase_dbms.is_null()) infobase["dbms"] = c.infobase_dbms;
    const PhaseOutcome outcome = rig.run(DbmsPhase(rig.handles()), sources_typed(), after_t2(Json::array({infobase}), c.listed_dbms));
    // Without a server there is no alias to store the password under, so the phase has to fail
    // before it touches the store or the probe. The empty request list and the empty store check
    // both halves.
    if (!c.mcp_id) {
      EXPECT_EQ(outcome.status, PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}));
      EXPECT_TRUE(rig.probe->requests().empty());
      EXPECT_TRUE(rig.store->entries().empty()) << "nothing stored without a probe";
      continue;
    }
    EXPECT_EQ(outcome.status, PhaseStatus::ok());
    EXPECT_EQ(rig.probe->requests().at(0).mcp_id, *c.mcp_id);
    EXPECT_EQ(outcome.fields.at("dbms"), c.field);
    // An alias is the service, "::", then the account. "default" comes from the handles of
    // `PhaseRig`, and the account ends in the typed login, giving
    // "com.qel.default.mcp-1c-db-pg::qel/1c-db-pg/qel_ro" for the first row.
    EXPECT_EQ(outcome.aliases, std::vector<std::string>{"com.qel.default.mcp-" + *c.mcp_id + "::qel/" + *c.mcp_id + "/qel_ro"});
  }
}

TEST(AutodetectDbmsPhase, AnswerFields) {
  struct Case {
    const char* name;
    Json answer;
    Fields fields;
  };
  // The version is the first usable one among several keys: an empty `postgres_version` is passed
  // over and "15.4" is taken from `version`. `mssql_version` is accepted even though the server is
  // pg. `ok` becomes `dbms_read_only_ok` only when it is a boolean, so "yes" yields no field,
  // while false is kept.
  const Case cases[] = {
      {"version falls through", {{"postgres_version", ""}, {"version", "15.4"}, {"ok", "yes"}}, {{"dbms", "pg"}, {"dbms_version", "15.4"}}},
      {"read-only check", {{"ok", false}, {"mssql_version", "16"}}, {{"dbms", "pg"}, {"dbms_version", "16"}, {"dbms_read_only_ok", false}}},
      {"nothing", Json::object(), {{"dbms", "pg"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseRig rig(by_name({{"test.connect_db", answer(c.answer)}}));
    const PhaseOutcome outcome = rig.run(DbmsPhase(rig.handles()), sources_typed(), after_t2(Json::array({{{"dbms", "pg"}}})));
    EXPECT_EQ(outcome.fields, c.fields);
  }
}

TEST(AutodetectDbmsPhase, AnUntrustedCertificateIsNotRetriedWithTrust) {
  // The capture has to exist before the phase runs, or the warning checked at the end would not be
  // recorded.
  qel_observability::testing::ScopedCapture capture;
  PhaseRig rig(by_name({{"test.connect_db", failure(FailureCategory::CertificateUntrusted)}}));
  const PhaseOutcome outcome = rig.run(DbmsPhase(rig.handles()), sources_typed(), after_t2(Json::array({{{"dbms", "pg"}}})));
  EXPECT_EQ(outcome.status, PhaseStatus::failed({FailureCategory::CertificateUntrusted, false, std::nullopt}));
  EXPECT_TRUE(outcome.fields.empty()) << "no db_trust_server_certificate";
  // The count is asserted, not just expected, because the next check indexes the first request.
  // Exactly one request also shows that the phase did not ask a second time with other settings.
  ASSERT_EQ(rig.probe->requests().size(), 1u);
  EXPECT_FALSE(rig.probe->requests()[0].config.contains("trust_server_certificate"));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::autodetect",
                                "DBMS presented an untrusted certificate; trusting it is left to the user's settings"));
}

TEST(AutodetectDbmsPhase, PasswordsAndRefusedLogins) {
  {
    SCOPED_TRACE("empty password");
    PhaseRig rig(by_name({{"test.connect_db", answer(kPgAnswer)}}));
    // An empty password does not stop the probe. It is sent as an empty string in the secrets, and
    // since there is nothing worth keeping, no alias is reported.
    const PhaseOutcome outcome = rig.run(DbmsPhase(rig.handles()), sources_typed("", ""), after_t2(Json::array({{{"dbms", "pg"}}})));
    EXPECT_TRUE(outcome.aliases.empty());
    EXPECT_EQ(rig.probe->requests().at(0).secrets, (Json{{"password", ""}}));
  }
  {
    SCOPED_TRACE("refused login");
    PhaseRig rig(by_name({{"test.connect_db", failure(FailureCategory::AuthFailure)}}));
    // The login is empty but the password is not, so the password is stored and the account's last
    // part falls back to "db".
    const PhaseOutcome outcome = rig.run(DbmsPhase(rig.handles()), sources_typed("", "DbP4ss"), after_t2(Json::array({{{"dbms", "pg"}}})));
    EXPECT_EQ(outcome.status, PhaseStatus::failed({FailureCategory::AuthFailure, false, std::nullopt}));
    EXPECT_TRUE(outcome.aliases.empty());
    // The password was stored before the probe ran, so it is still there after the refusal
    // although the outcome lists no alias for it. Code that relies on `aliases` alone would not
    // learn of this entry.
    EXPECT_EQ(rig.store->entries(), (std::map<std::string, std::string>{{"com.qel.default.mcp-1c-db-pg::qel/1c-db-pg/db", "DbP4ss"}}))
        << "the phase leaves it; the run's end removes it";
  }
}

// The T2 and T5 results the sources phase reads.
Outcomes earlier(Json infobases, Json eventlog_dirs, std::optional<std::string> techlog_dir) {
  // `eventlog_dirs` is always present, even as an empty array, while `techlog_dir` exists only
  // when a value is given. The sources phase reports a missing technological log as
  // `techlog_configured` false.
  Fields paths{{"eventlog_dirs", std::move(eventlog_dirs)}};
  if (techlog_dir) paths.emplace("techlog_dir", *techlog_dir);
  Outcomes outcomes{{PhaseId::T5, finished(PhaseId::T5, std::move(paths))}};
  // A null list leaves T2 out of the outcomes altogether, as if that phase had produced no result.
  // An empty array would instead be a T2 result with no infobases.
  if (!infobases.is_null()) outcomes.emplace(PhaseId::T2, finished(PhaseId::T2, {{"infobases", std::move(infobases)}}));
  return outcomes;
}

const Json kHealthy{{"status", "ok"}};

TEST(AutodetectSourcesPhase, EventLogDirectoryOfTheChatInfobase) {
  const Json two_dirs = Json::array({{{"path", "/logs/a"}, {"infobase_id", "A"}}, {{"path", "/logs/b"}, {"infobase_id", "B"}}});
  struct Case {
    const char* name;
    Json infobases;
    Json dirs;
    Reply health;
    Fields fields;
  };
  // Ids match regardless of case and surrounding spaces: " b " finds the directory of "B". A
  // failed health request keeps the path but gives no verdict on the format, whereas "degraded"
  // gives false. A lone directory is taken without an infobase to compare with. No directories at
  // all sets `eventlog_found` to false, but directories that belong to other infobases add no
  // field.
  const Case cases[] = {
      {"found, healthy", Json::array({{{"id", " b "}, {"db_server", "db01"}}}), two_dirs, answer(kHealthy),
       {{"eventlog_path", "/logs/b"}, {"eventlog_format_ok", true}}},
      {"found, degraded", Json::array({{{"id", "a"}}}), two_dirs, answer(Json{{"status", "degraded"}}),
       {{"eventlog_path", "/logs/a"}, {"eventlog_format_ok", false}}},
      {"found, no answer", Json::array({{{"id", "a"}}}), two_dirs, failure(FailureCategory::Other, true), {{"eventlog_path", "/logs/a"}}},
      {"one directory, no infobase list", nullptr, Json::array({{{"path", "/logs/only"}}}), answer(kHealthy),
       {{"eventlog_path", "/logs/only"}, {"eventlog_format_ok", true}}},
      {"no directories", Json::array({{{"id", "a"}}}), Json::array(), answer(kHealthy), {{"eventlog_found", false}}},
      {"none for the infobase", Json::array({{{"id", "c"}}}), two_dirs, answer(kHealthy), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_observability::testing::ScopedCapture capture;
    // The key includes the server's id, so a health request to some other server would be
    // unscripted and fail.
    PhaseRig rig(by_name({{"1c-eventlog qel/health", c.health}}));
    const PhaseOutcome outcome =
        rig.run(SourcesPhase(rig.handles(), [] { return std::nullopt; }), sources_typed(), earlier(c.infobases, c.dirs, std::nullopt));
    EXPECT_EQ(outcome.status, PhaseStatus::ok());
    Fields expected = c.fields;
    // No row passes a technological log directory, so this field is expected in each of them and
    // is added here instead of being repeated in the table.
    expected.emplace("techlog_configured", false);
    EXPECT_EQ(outcome.fields, expected);
    if (c.fields.contains("eventlog_path")) {
      const auto request = rig.probe->requests().at(0);
      EXPECT_EQ(request.kind, mcp::ProbeKind::Method);
      EXPECT_EQ(request.config, (Json{{"mcp_id", "1c-eventlog"}, {"version", "0.1.0"}, {"eventlog_path", c.fields.at("eventlog_path")}}));
      // The secrets must be absent, not an empty object: this probe reads a directory and needs no
      // password.
      EXPECT_EQ(request.secrets, std::nullopt);
    }
    // Empty fields mark the one row where directories exist but none belongs to the infobase. The
    // warning is then the only trace of it, so its fields are checked too: the id looked for and
    // the number of directories, 2 in `two_dirs`.
    if (c.fields.empty()) {
      const auto warned = capture->find(Level::Warn, "qel::autodetect", "журнал регистрации базы чата не найден среди каталогов сервера");
      ASSERT_TRUE(warned);
      EXPECT_EQ(warned->field_text("infobase_id"), "c");
      EXPECT_EQ(warned->field_text("journals"), "2");
    }
  }
}

TEST(AutodetectSourcesPhase, TechnologicalLogAndDump) {
  qel_observability::testing::ScopedCapture capture;
  {
    SCOPED_TRACE("no client data directory");
    // The bare name answers a health request from whichever server, so an unwanted probe would
    // succeed and be caught by the empty request list below.
    PhaseRig rig(by_name({{"qel/health", answer(kHealthy)}}));
    const PhaseOutcome outcome = rig.run(SourcesPhase(rig.handles(), [] { return std::nullopt; }), sources_typed(),
                                         earlier(nullptr, Json::array(), "/var/log/1c"));
    // With no place for the index the directory itself is never tested, so the result is
    // `techlog_index_path_ok` false and says nothing about `techlog_dir_ok`.
    EXPECT_EQ(outcome.fields, (Fields{{"eventlog_found", false}, {"techlog_index_path_ok", false}}));
    EXPECT_TRUE(rig.probe->requests().empty());
    EXPECT_TRUE(capture->contains(Level::Warn, "qel::autodetect", "проба техжурнала пропущена: каталог данных клиента не определён"));
  }
  {
    SCOPED_TRACE("index path and dump root");
    // Both servers get the same request name, so the keys carry their ids. The opposite answers
    // prove that each verdict comes from its own server: "degraded" gives `techlog_dir_ok` false
    // and "ok" gives `metadata_dump_ok` true.
    PhaseRig rig(by_name({{"1c-techlog qel/health", answer(Json{{"status", "degraded"}})}, {"1c-metadata qel/health", answer(kHealthy)}}));
    RunInput input = sources_typed();
    input.dump_root = "/srv/dump";
    const PhaseOutcome outcome = rig.run(SourcesPhase(rig.handles(), [] { return std::filesystem::path("/data/techlog/techlog.duckdb"); }),
                                         input, earlier(nullptr, Json::array(), "/var/log/1c"));
    EXPECT_EQ(outcome.fields, (Fields{{"eventlog_found", false}, {"techlog_dir_ok", false}, {"metadata_dump_ok", true}}));
    // Requests are kept in the order they were made, so the indexes below also fix the order:
    // technological log first, then the metadata dump.
    const auto requests = rig.probe->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].config, (Json{{"mcp_id", "1c-techlog"}, {"version", "0.1.0"}, {"techlog_dir", "/var/log/1c"},
                                       {"index_db_path", "/data/techlog/techlog.duckdb"}}));
    EXPECT_EQ(requests[1].config, (Json{{"mcp_id", "1c-metadata"}, {"version", "0.1.0"}, {"dump_root", "/srv/dump"}}));
  }
  {
    SCOPED_TRACE("an empty dump root asks nothing");
    PhaseRig rig(by_name({{"qel/health", answer(kHealthy)}}));
    RunInput input = sources_typed();
    input.dump_root = "";
    // There are no event log directories and no technological log either, so the dump root is the
    // only thing that could cause a probe here.
    rig.run(SourcesPhase(rig.handles(), [] { return std::nullopt; }), input, earlier(nullptr, Json::array(), std::nullopt));
    EXPECT_TRUE(rig.probe->requests().empty());
  }
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
