// The collector's DBMS snapshot failing with the tools' own password forms
// and PostgreSQL's role statements without WITH, as the server's failure
// and on its error stream: with the stored password the server was handed
// and with one no store holds, its error stream and daily file keep the
// statements' words and hold neither password.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "snapshot_run.hpp"

namespace qel_executor::main::password_forms {
namespace {

using Json = nlohmann::json;
using testing::SnapshotCase;
using testing::SnapshotRun;

const std::string kStored = "Kx7mQ2pLw9Rt";
const std::string kUnstored = "Zq4nW8vBy3Hs";

// Each form with {s} the secret; what must stay of it beside.
struct Form {
  std::string line;
  std::string kept;
};

const std::vector<Form> kForms = {
    {"sqlplus scott/{s}@db01", "sqlplus "},
    {"keytool -list -keystore a.jks -storepass {s}", "keytool -list -keystore a.jks -storepass "},
    {"htpasswd -b /etc/nginx/.htpasswd admin {s}", "htpasswd -b /etc/nginx/.htpasswd admin "},
    {"$pw = '{s}'; $cred = New-Object PSCredential ('admin', $pw)", "; $cred = New-Object PSCredential ('admin', $pw)"},
    {"пароль пользователя admin: {s}", "пароль пользователя admin: "},
    {"token ghp_{s}{s}{s} and xoxb-2048613970-4097225813-{s}", " and "},
    {"STATEMENT:  ALTER ROLE qel_road PASSWORD '{s}'", " PASSWORD "},
    {"CREATE ROLE r LOGIN PASSWORD '{s}'", " LOGIN PASSWORD "},
    {"ALTER USER u ENCRYPTED PASSWORD '{s}'", " ENCRYPTED PASSWORD "},
    {"req={\\\"password\\\": \\\"{s}\\\", \\\"mode\\\": 1}", "req={"},
    {"body=\\\"pwd\\\":\\\"{s}\\\" sent", "body="},
    {"password=\"{s}\"{s} done", " done"},
};

std::string written(const std::string& line, const std::string& secret) {
  std::string out = line;
  for (std::size_t at = out.find("{s}"); at != std::string::npos; at = out.find("{s}", at + secret.size())) {
    out.replace(at, 3, secret);
  }
  return out;
}

TEST(CollectorPasswordForms, TheToolsFormsAndRoleStatementsReachNoFile) {
  std::string said = "FATAL: the snapshot failed;";
  Json lines = Json::array();
  for (const Form& form : kForms) {
    for (const std::string& secret : {std::string("{qel_secret_values}"), kUnstored}) {
      said += "\n" + written(form.line, secret);
      lines.push_back({{"stderr", written(form.line, secret)}});
    }
  }
  SnapshotCase c{"forms", Json{{"quote_secrets", true}, {"tool_error", said}, {"before", lines}}, "db snapshot failed",
                 kStored};
  SnapshotRun run(c);
  ASSERT_TRUE(run.read_until(c.logged)) << run.log();
  ASSERT_TRUE(run.stop().has_value()) << run.log();
  const std::string all = run.log() + run.written_files();
  EXPECT_NE(all.find("FATAL: the snapshot failed;"), std::string::npos) << all;
  for (const Form& form : kForms) {
    EXPECT_NE(all.find(form.kept), std::string::npos) << form.kept << " not in " << all;
  }
  for (const std::string& secret : {kStored, kUnstored}) {
    const auto at = all.find(secret);
    EXPECT_EQ(at, std::string::npos) << secret << " in " << all.substr(at == std::string::npos ? 0 : all.rfind('\n', at), 400);
  }
}

// A JSON text quoting a password no store holds, in the snapshot's failure
// and on its error stream: the collector's log and daily file keep the
// string's quotes around what hides it, so the text is still JSON.
TEST(CollectorPasswordForms, AJsonPasswordKeepsItsStringsQuotesInTheLogs) {
  const std::string json = "{\"password\": \"" + kUnstored + "\", \"port\": 5432}";
  SnapshotCase c{"json",
                 Json{{"quote_secrets", true},
                      {"tool_error", "FATAL: the snapshot failed;\n" + json},
                      {"before", Json::array({{{"stderr", json}}})}},
                 "db snapshot failed", kStored};
  SnapshotRun run(c);
  ASSERT_TRUE(run.read_until(c.logged)) << run.log();
  ASSERT_TRUE(run.stop().has_value()) << run.log();
  const std::string all = run.log() + run.written_files();
  EXPECT_EQ(all.find(kUnstored), std::string::npos) << all;
  const bool quoted = all.find("{\"password\": \"[скрыто: секрет]\", \"port\": 5432}") != std::string::npos ||
                      all.find("{\\\"password\\\": \\\"[скрыто: секрет]\\\", \\\"port\\\": 5432}") != std::string::npos;
  EXPECT_TRUE(quoted) << all;
  EXPECT_EQ(all.find("\"password\": [скрыто"), std::string::npos) << all;
  EXPECT_EQ(all.find("\\\"password\\\": [скрыто"), std::string::npos) << all;
}

}  // namespace
}  // namespace qel_executor::main::password_forms
