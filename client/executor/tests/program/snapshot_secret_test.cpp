// The collector's DBMS snapshot failing with a driver's text that quotes the
// stored password it was handed, raw and encoded: the error stream, the
// daily log file and metrics.sqlite hold no form of it, and the server's
// words stay. Taken, its stored statements hold no password either.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "qel_fakes/quoted_forms.hpp"
#include "snapshot_run.hpp"

namespace qel_executor::main {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::base64_of;
using qel_fakes::mcp_server::quoted_form;
using testing::SnapshotCase;
using testing::SnapshotRun;

constexpr std::string_view kSaid = "FATAL: authentication failed for the account;";

// Each form stands between markers, so a short password is looked for only
// where the server put it; also as a JSON log line writes it.
std::vector<std::string> quoted_forms(const std::string& secret) {
  std::vector<std::string> forms = {"pw=<" + secret + ">", "b64=<" + base64_of(secret) + ">",
                                    "basic=<Basic " + base64_of("reader:" + secret) + ">",
                                    "hex=<" + quoted_form("hex", secret) + ">", "split=<" + quoted_form("split", secret) + ">",
                                    "u16=<" + quoted_form("utf16le_hex", secret) + ">", "u16b64=<" + quoted_form("utf16le_base64", secret) + ">",
                                    "nbsp=<" + quoted_form("nbsp", secret) + ">", "marks=<" + secret + ".>"};
  // Its UTF-16LE bytes as the log writes them unread, control bytes escaped.
  std::string wide;
  for (const char c : quoted_form("utf16le", secret)) {
    const auto byte = static_cast<unsigned char>(c);
    wide += byte < 0x20 ? fmt::format("\\u{{{:x}}}", byte) : std::string(1, c);
  }
  forms.push_back(wide);
  // A long one also cut and inside a longer base64 text.
  if (secret.size() >= 8) {
    for (const char* form : {"all_but_last", "all_but_first", "dots"}) forms.push_back(std::string(form) + "=<" + quoted_form(form, secret) + ">");
    forms.push_back("inner=<" + quoted_form("inner_base64", secret) + ">");
  }
  for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
    const std::string json = Json(forms[i]).dump();
    forms.push_back(json.substr(1, json.size() - 2));
  }
  return forms;
}

TEST(CollectorSnapshotSecret, AQuotedPasswordReachesNoFileInAnyForm) {
  const Json reply{{"quote_secrets", true},
                   {"tool_error", std::string(kSaid) +
                                      " pw=<{qel_secret_values}> b64=<{qel_secret_values:base64}> basic=<{qel_basic}> "
                                      "hex=<{qel_secret_values:hex}> split=<{qel_secret_values:split}> "
                                      "u16=<{qel_secret_values:utf16le_hex}> u16b64=<{qel_secret_values:utf16le_base64}> "
                                      "nbsp=<{qel_secret_values:nbsp}> all_but_last=<{qel_secret_values:all_but_last}> "
                                      "all_but_first=<{qel_secret_values:all_but_first}> dots=<{qel_secret_values:dots}> "
                                      "inner=<{qel_secret_values:inner_base64}> marks=<{qel_secret_values}.>"},
                   // A Windows server's error stream in UTF-16LE.
                   {"before", Json::array({{{"stderr", qel_fakes::mcp_server::utf16le_of("ERROR in UTF-16: stderr ") +
                                                           "{qel_secret_values:utf16le}" + qel_fakes::mcp_server::utf16le_of(" end")}}})}};
  std::vector<SnapshotCase> cases;
  for (const char* password : {"пароль-читателя", "pg!x"}) cases.push_back({password, reply, "db snapshot failed", password});
  // Side by side, so the runs cost the time of one.
  std::vector<std::unique_ptr<SnapshotRun>> runs;
  for (const auto& c : cases) runs.push_back(std::make_unique<SnapshotRun>(c));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto& run = *runs[i];
    ASSERT_TRUE(run.read_until(cases[i].logged)) << run.log();
    ASSERT_TRUE(run.stop().has_value()) << run.log();
    const std::string written = run.log() + run.written_files();
    EXPECT_NE(written.find(kSaid), std::string::npos) << written;
    EXPECT_NE(written.find("ERROR in UTF-16: stderr "), std::string::npos) << "the UTF-16 line was not read";
    for (const std::string& form : quoted_forms(cases[i].password)) {
      const auto at = written.find(form);
      EXPECT_EQ(at, std::string::npos) << form << " in " << written.substr(at == std::string::npos ? 0 : written.rfind('\n', at), 400);
    }
  }
}

// The statements the sessions run, as the collector stores them in the
// moment and the window shows them: no password, neither the one the server
// signed in with (quoted by the fake as it was handed over) nor one a
// statement sets, and the statement's other words stay, the logins as
// users' pseudonyms.
TEST(CollectorSnapshotSecret, AStoredStatementHoldsNoPassword) {
  const std::vector<std::string> statements = {
      "ALTER ROLE kadr7 PASSWORD '{qel_secret_values}'",
      "SELECT dblink_connect('host=db1 user=kadr7 password={qel_secret_values}') /* {qel_secret_values} */",
      "SELECT '{qel_secret_values}', '{qel_secret_values:base64}' AS literal",
      "ALTER ROLE other ENCRYPTED PASSWORD 'Other-Secret-1'; CREATE USER etl7 IDENTIFIED BY Xyz-Pass-9",
      "EXEC connect_to 'Server=s;Uid=etl7;pwd=Abc-Pass-7;'",
  };
  const std::vector<std::string> set_by_statements = {"Other-Secret-1", "Xyz-Pass-9", "Abc-Pass-7"};
  const auto reply = [&](bool sql_server) {
    Json sessions = Json::array();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      sessions.push_back(sql_server ? Json{{"session_id", 51 + i}, {"command", "SELECT"}, {"current_statement", statements[i]}, {"wait_time_ms", 1000 * i}}
                                    : Json{{"pid", 51 + i}, {"state", "active"}, {"query", statements[i]}, {"query_age_s", i}});
    }
    return Json{{"quote_secrets", true}, {"structured", {{"sessions", sessions}}}};
  };
  const std::vector<SnapshotCase> cases = {
      {"PostgreSQL", reply(false), "db snapshot written", "пароль-читателя", "PostgreSQL"},
      {"PostgreSQL, a short password", reply(false), "db snapshot written", "pg!x", "PostgreSQL"},
      {"SQL Server", reply(true), "db snapshot written", "пароль-читателя", "MSSQL"},
  };
  std::vector<std::unique_ptr<SnapshotRun>> runs;
  for (const auto& c : cases) runs.push_back(std::make_unique<SnapshotRun>(c));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto& run = *runs[i];
    ASSERT_TRUE(run.read_until(cases[i].logged)) << run.log();
    ASSERT_TRUE(run.stop().has_value()) << run.log();
    const std::string details = run.moment_details();
    // The logins beside the passwords (user=, Uid=) are users' pseudonyms
    // in every statement of the answer (logins that no dictionary holds: an
    // ordinary word met so hides in login places alone).
    for (const char* words : {"ALTER ROLE user_", " PASSWORD '[скрыто: секрет]'", "SELECT dblink_connect('host=db1 user=user_",
                              "; CREATE USER user_", "AS literal", "EXEC connect_to 'Server=s;Uid=user_"}) {
      EXPECT_NE(details.find(words), std::string::npos) << words << " not in " << details;
    }
    const std::string written = run.log() + run.written_files() + details;
    std::vector<std::string> leaks = set_by_statements;
    for (const std::string& form : {cases[i].password, base64_of(cases[i].password)}) {
      leaks.push_back("'" + form + "'");
      leaks.push_back("=" + form + "'");
      leaks.push_back(" " + form + " ");
    }
    for (const std::string& leak : leaks) {
      const auto at = written.find(leak);
      EXPECT_EQ(at, std::string::npos) << leak << " in " << written.substr(at == std::string::npos ? 0 : written.rfind('\n', at), 400);
    }
  }
}

}  // namespace
}  // namespace qel_executor::main
