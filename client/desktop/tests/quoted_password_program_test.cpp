// Servers that quote the password they were given in their failure texts,
// as drivers do, through the built program: the DBMS password check and
// the access checks (typed and stored) answer a failure whose detail keeps
// the server's words but holds none of the secrets handed to that call,
// in any written form; nor do the logs, the error stream or the client
// database with its stored check results, nor the statements of a DBMS
// snapshot the window reads. A password that is an everyday word leaves
// the words that merely hold it whole.
#include <gtest/gtest.h>

#include "fake_servers_program.hpp"
#include "qel_fakes/quoted_forms.hpp"
#include "secret_forms.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::base64_of;
using qel_fakes::mcp_server::quoted_form;

const std::string kBase = "4f1e0c2a-5b6a-4c3d-8e2f-0a1b2c3d4e5f";
// A quote, a backslash and a Cyrillic letter give the secrets JSON forms
// of their own.
const std::string kTypedDb = "TeDb-Typed-7x\"\\ж";
const std::string kStoredDb = "TeDb-Stored-7x\"ж";
const std::string kStoredIb = "TeIb-Stored-7x\\ж";
const std::string kStoredCluster = "TeCl-Stored-7x\"";
const std::string kTypedIb = "TeIb-Typed-7x\\\"";

// The secret as written, in JSON and \\u-escaped, and its second half: what a
// relay that cut the secret apart would show.
std::vector<std::string> written_forms(const std::string& secret) {
  std::vector<std::string> forms = json_forms(secret);
  forms.push_back(secret.substr(secret.size() / 2));
  return forms;
}

// What the fake server's "{qel_secret_values:…}" and "{qel_basic}" make of
// the secret, in each written form.
std::vector<std::string> encoded_forms(const std::string& secret, const std::vector<std::string>& logins) {
  std::vector<std::string> forms;
  for (const char* form : {"base64", "hex", "split", "first_half", "all_but_last", "all_but_first", "dots", "utf16le_hex",
                           "utf16le_base64", "nbsp", "inner_base64", "cut"}) {
    forms.push_back(quoted_form(form, secret));
  }
  // The cut without its "…" is looked for too.
  forms.push_back(forms.back().substr(0, forms.back().size() - std::string_view("…").size()));
  for (const std::string& login : logins) forms.push_back(base64_of(login + ":" + secret));
  std::vector<std::string> written;
  for (const std::string& form : forms) {
    for (std::string& w : written_forms(form)) written.push_back(std::move(w));
  }
  // Its Windows-1251 and UTF-16LE bytes, as they would stand in the log
  // unread, the control bytes of the latter also as a log line and as JSON
  // escape them.
  written.push_back(quoted_form("cp1251", secret));
  const std::string wide = quoted_form("utf16le", secret);
  written.push_back(wide);
  for (std::string& escaped : control_escaped(wide)) written.push_back(std::move(escaped));
  return written;
}

struct Form {
  const char* name;
  Json reply;  // every tool's failure, with the received secrets quoted
};

const std::string kTypedAdmin = "TeAd-Typed-7x\"ж";
const std::string kStoredService = "TeSv-Stored-7x\\ж";

// Every tool fails so, and also quotes the secrets on its error stream,
// before its answer and after it; each server, once started, writes a line
// that holds them across the 64 KiB of a log line, and lines of them in
// Windows-1251, as a Russian Windows writes.
Json tools_failing_with(Json reply) {
  reply["before"] = Json::array({{{"stderr", "ERROR: login refused, secrets={qel_secret_values}"}}});
  reply["after"] = Json::array({{{"stderr", "WARNING: still {qel_secrets}"}}});
  Json tools = Json::object();
  for (const char* tool : {"test.connect_db", "infobase_info", "test.connect_cluster", "service_user_status", "test.connect_infobase"}) {
    tools[tool] = reply;
  }
  // Words, which no mask takes for a token of its own; the last a blank,
  // so that the secrets after them stand as words.
  std::string filler((64 << 10) - 13, ' ');
  for (std::size_t i = 0; i + 1 < filler.size(); i += 2) filler[i] = 'x';
  const std::string across = "WARNING:" + filler + "{qel_secret_values} end";
  // And a line in UTF-16LE, as a Windows program writes one.
  const std::string wide = qel_fakes::mcp_server::utf16le_of("ERROR in UTF-16: ") + "{qel_secret_values:utf16le}" +
                           qel_fakes::mcp_server::utf16le_of(" end");
  const Json started{{"builtin", true},
                     {"quote_secrets", true},
                     {"after", Json::array({{{"stderr", across}},
                                            {{"stderr", "ERROR in cp1251: {qel_secret_values:cp1251}"}},
                                            {{"stderr", wide}}})}};
  return Json{{"tools", tools}, {"methods", {{"initialize", started}}}};
}

const Form kForms[] = {
    {"tool_error", {{"quote_secrets", true},
                    {"tool_error", "password authentication failed for user \"qel_road\": {qel_secret_values} secrets={qel_secrets}"}}},
    {"json_rpc_error",
     {{"quote_secrets", true},
      {"error", {{"code", -32000},
                 {"message", "password authentication failed: {qel_secret_values}"},
                 {"data", {{"qel_code", "QEL_E_AUTH_FAILED"}, {"human_message", "сервер отклонил вход, secrets={qel_secrets}"}}}}}}},
    {"encoded", {{"quote_secrets", true},
                 {"tool_error", "password authentication failed for user \"qel_road\": b64=<{qel_secret_values:base64}> "
                                "hex=<{qel_secret_values:hex}> split=<{qel_secret_values:split}> cut=<{qel_secret_values:cut}>\n"
                                "all but the last <{qel_secret_values:all_but_last}>, all but the first <{qel_secret_values:all_but_first}>\n"
                                "dots <{qel_secret_values:dots}> nbsp <{qel_secret_values:nbsp}>\n"
                                "utf16 <{qel_secret_values:utf16le_hex}> <{qel_secret_values:utf16le_base64}>\n"
                                "inner <{qel_secret_values:inner_base64}>\n"
                                "{qel_basic}\nhalf {qel_secret_values:first_half}"}}},
};

class QuotedPasswordTest : public FakeServersProgram {
 protected:
  Json extra(ShellLink& link) {
    return Json{{"server_os", "linux"},
                {"cluster_id", "cl-1"},
                {"cluster_address", "srv-1c"},
                {"cluster_admin_user", "adm"},
                {"cluster_password_alias", store_secret(link, "cluster-password", "adm", kStoredCluster)},
                {"infobase_admin_user", "ib_admin"},
                {"infobase_password_alias", store_secret(link, "infobase-password", "ib_admin", kStoredIb)},
                {"dbms_kind", "PostgreSQL"},
                {"db_host", "127.0.0.1"},
                {"db_port", 5432},
                {"db_user_alias", "qel_road"},
                {"db_password_alias", store_secret(link, "db-password", "qel_road", kStoredDb)},
                {"infobases", Json::array({{{"id", kBase}, {"name", "Склад"}, {"db_name", "sklad"}}})}};
  }

  // The program with `script` for its servers, and the link to its bridge.
  bool open(const Json& script) {
    program_ = start(script);
    if (!program_) return false;
    const auto at = bridge_address(*program_);
    if (!at) return false;
    link_.emplace(*at);
    return true;
  }

  std::optional<process::Child> program_;
  std::optional<ShellLink> link_;

  // A Windows server whose service user has a stored password.
  Json setup_extra(ShellLink& link) {
    Json out = extra(link);
    out["server_os"] = "windows";
    out["platform_version"] = "8.3.25.1394";
    out["onec_service_password_alias"] = store_secret(link, "onec-service-password", "service", kStoredService);
    return out;
  }

  void expect_nothing_written(const std::vector<std::string>& secrets) const {
    const std::string written = written_files();
    for (const std::string& secret : secrets) {
      std::vector<std::string> forms = written_forms(secret);
      for (std::string& form : encoded_forms(secret, {"qel_road", "ib_admin", "adm", "service"})) forms.push_back(std::move(form));
      for (const std::string& form : forms) {
        const auto at = written.find(form);
        EXPECT_EQ(at, std::string::npos) << form << " in " << written.substr(at == std::string::npos ? 0 : written.rfind('\n', at), 400);
      }
    }
  }

  // Every file the program wrote, the secret store and its key aside.
  std::string written_files() const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "secrets.dat" || entry.path().string().find("programdata") != std::string::npos) continue;
      out += entry.path().string() + "\n" + file_text(entry.path()) + "\n";
    }
    return out;
  }
};

class QuotedPassword : public QuotedPasswordTest, public ::testing::WithParamInterface<Form> {};

TEST_P(QuotedPassword, NoSecretHandedToTheServerComesBackInAnyForm) {
  ASSERT_TRUE(open(tools_failing_with(GetParam().reply)));
  ShellLink& link = *link_;
  auto& program = program_;
  set_profile(link, extra(link));

  struct Check {
    const char* name;
    const char* type;
    Json payload;
  };
  const Check checks[] = {
      {"typed DBMS password", "qel/db.check_password", {{"password", kTypedDb}}},
      {"typed DBMS account", "qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}, {"login", "qel_road"}, {"password", kTypedDb}}},
      {"stored DBMS account", "qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}}},
      {"typed infobase administrator", "qel/access.check",
       {{"target", "infobase_admin"}, {"infobase_id", kBase}, {"login", "ib_admin"}, {"password", kTypedIb}}},
      {"stored infobase administrator", "qel/access.check", {{"target", "infobase_admin"}, {"infobase_id", kBase}}},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    const Json reply = link.request(c.type, c.payload);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_NE(reply["verdict"], "ok") << reply.dump();
    ASSERT_TRUE(reply["detail"].is_string()) << reply.dump();
    const std::string detail = reply["detail"];
    EXPECT_NE(detail.find(kHidden), std::string::npos) << detail;
    EXPECT_NE(detail.find("password authentication failed"), std::string::npos) << detail;
  }
  const Json status = link.request("qel/access.status", Json::object());
  // The stored checks wrote their rows.
  ASSERT_EQ(status["infobases"].size(), 1u) << status.dump();
  for (const char* role : {"db", "infobase_admin"}) EXPECT_NE(status["infobases"][0][role]["state"], "not_checked") << status.dump();
  ASSERT_TRUE(wait_for_log("access.check", 4));
  program->kill();
  program->wait();

  EXPECT_NE(written_files().find("MCP probe"), std::string::npos);
  EXPECT_NE(written_files().find("WARNING:x x x x"), std::string::npos) << "the line across 64 KiB was not relayed";
  EXPECT_NE(written_files().find("ERROR in cp1251: "), std::string::npos) << "the Windows-1251 line was not relayed";
  EXPECT_NE(written_files().find("ERROR in UTF-16: "), std::string::npos) << "the UTF-16 line was not read";
  expect_nothing_written({kTypedDb, kStoredDb, kStoredIb, kStoredCluster, kTypedIb});
}

// The setup steps call the server through the launcher: a typed
// administrator and the stored password of the service user come back in
// no summary, log line or file, and the server's words stay. The server's
// setup tools fail once each, so the change is made and undone on the road
// between the failures.
TEST_P(QuotedPassword, NoSecretOfASetupStepComesBackInAnyForm) {
  Json script = tools_failing_with(GetParam().reply);
  const Json failing = script["tools"]["service_user_status"];
  const auto once = [&](const char* tool) {
    Json reply = failing;
    reply["once"] = (root_ / (std::string("failed-") + tool)).string();
    script["tools"][tool] = std::move(reply);
  };
  for (const char* tool : {"service_user_status", "create_service_user", "system_metrics"}) once(tool);
  script["tools"]["delete_service_user"] = failing;
  script["onec_root"] = (root_ / "onec").string();
  ASSERT_TRUE(open(script));
  ShellLink& link = *link_;
  auto& program = program_;
  set_profile(link, setup_extra(link));

  const Json admin{{"login", "ib_admin"}, {"password", kTypedAdmin}};
  const Json service_user{{"step_id", "service_user"}, {"target", kBase}, {"admin", admin}};
  struct Step {
    const char* name;
    const char* type;
    Json payload;
    bool asks_consent;
    const char* outcome;
  };
  const Step steps[] = {
      {"prepare under a typed administrator", "qel/setup.apply", service_user, false, "failed"},
      {"verify with the stored service password", "qel/setup.verify", {{"step_id", "service_user"}, {"target", kBase}}, false, nullptr},
      {"apply under a typed administrator", "qel/setup.apply", service_user, true, "failed"},
      {"apply again, its check failing", "qel/setup.apply", service_user, true, "applied"},
      {"undo under a typed administrator", "qel/setup.undo", service_user, true, "failed"},
      {"prepare the technological log", "qel/setup.apply", {{"step_id", "techlog"}}, false, "failed"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int id = link.send_ipc(step.type, step.payload);
    if (step.asks_consent) link.consent(link.event("qel://confirmation_request"), true);
    const Json reply = link.reply_payload(id);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    if (step.outcome != nullptr) {
      EXPECT_EQ(reply["outcome"], step.outcome) << reply.dump();
    }
    const std::string text = reply.dump(-1, ' ', false);
    // The server's words, from its message or its human message; a change
    // made tells its own.
    const bool applied = step.outcome != nullptr && std::string_view(step.outcome) == "applied";
    EXPECT_TRUE(applied || text.find("password authentication failed") != std::string::npos ||
                text.find("сервер отклонил вход") != std::string::npos)
        << text;
    for (const std::string& secret : {kTypedAdmin, kStoredService}) {
      for (const std::string& form : written_forms(secret)) EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << text;
    }
  }
  ASSERT_TRUE(wait_for_log("setup change: tool failed", 6));
  program->kill();
  program->wait();
  expect_nothing_written({kTypedAdmin, kStoredService});
}

// A typed password masks the texts of its own check only: after two wrong
// ones that are everyday words, the next server text reads as written.
TEST_F(QuotedPasswordTest, WrongTypedPasswordsLeaveLaterTextsAlone) {
  const std::string said = "FATAL: password authentication failed for user \"qel_road\"";
  ASSERT_TRUE(open(Json{{"tools", {{"test.connect_db", {{"tool_error", said}}}}}}));
  ShellLink& link = *link_;
  auto& program = program_;
  set_profile(link, extra(link));
  for (const char* wrong : {"failed", "for"}) link.request("qel/db.check_password", {{"password", wrong}});
  const Json reply = link.request("qel/db.check_password", {{"password", "Th1rd-Typed"}});
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_NE(reply.value("detail", "").find(said), std::string::npos) << reply.dump();
  program->kill();
  program->wait();
}

// Short passwords of four characters or more, typed and stored: hidden
// where they stand whole, also encoded and split, while the server's other
// words stay as written. A shorter one is left to the password patterns:
// the server's words, its encoded forms among them, stay as written.
TEST_F(QuotedPasswordTest, AShortPasswordIsHiddenWholeAndTheServersWordsStay) {
  // Before sentence punctuation and between dashes and stars, last in the
  // text so that no later ";" makes "&" a character reference.
  std::string marks = "marks:";
  for (const char* mark : {".", "!", "?", "…", "/", "@", "&", "|", "-", "_"}) marks += std::string(" {qel_secret_values}") + mark;
  marks += " —{qel_secret_values}— *{qel_secret_values}*";
  const Json reply = {{"quote_secrets", true},
                      {"tool_error", "FATAL: authentication failed for the account; pw=<{qel_secret_values}> "
                                     "b64=<{qel_secret_values:base64}> hex=<{qel_secret_values:hex}> split=<{qel_secret_values:split}> "
                                     "u16=<{qel_secret_values:utf16le_hex}> <{qel_secret_values:utf16le_base64}> " + marks}};
  auto program = start(tools_failing_with(reply));
  ASSERT_TRUE(program);
  const auto at = bridge_address(*program);
  ASSERT_TRUE(at) << "no bridge address line";
  ShellLink link(*at);
  const std::string stored = "pg!x";
  set_profile(link, Json{{"server_os", "linux"},
                         {"dbms_kind", "PostgreSQL"},
                         {"db_host", "127.0.0.1"},
                         {"db_port", 5432},
                         {"db_user_alias", "qel_road"},
                         {"db_password_alias", store_secret(link, "db-password", "qel_road", stored)},
                         {"infobases", Json::array({{{"id", kBase}, {"name", "Склад"}, {"db_name", "sklad"}}})}});
  const std::string h(kHidden);
  const std::string expected = "FATAL: authentication failed for the account; pw=<" + h + "> b64=<" + h + "> hex=<" + h +
                               "> split=<" + h;
  const std::string expected_utf16 = "u16=<" + h + "> <" + h + ">";
  std::string expected_marks = "marks:";
  for (const char* mark : {".", "!", "?", "…", "/", "@", "&", "|", "-", "_"}) expected_marks += " " + h + mark;
  expected_marks += " —" + h + "— *" + h + "*";
  // A password of marks alone runs into the marks beside it.
  const auto expect_shown = [&](const std::string& password, const std::string& detail) {
    for (const std::string& piece : {expected, expected_utf16, password == "!!!!" ? std::string() : expected_marks}) {
      EXPECT_NE(detail.find(piece), std::string::npos) << piece << " not in " << detail;
    }
  };
  const std::vector<std::string> typed = {"abcd", "x!y!", "!!!!", "p@ss", "abc1"};
  for (const std::string& password : typed) {
    SCOPED_TRACE(password);
    const Json answer = link.request("qel/db.check_password", {{"password", password}});
    ASSERT_TRUE(answer["detail"].is_string()) << answer.dump();
    expect_shown(password, answer["detail"]);
  }
  const Json under_floor = link.request("qel/db.check_password", {{"password", "a"}});
  EXPECT_NE(under_floor.value("detail", "").find("b64=<YQ==> hex=<61>"), std::string::npos) << under_floor.dump();
  EXPECT_NE(under_floor.value("detail", "").find("marks: a. a!"), std::string::npos) << under_floor.dump();
  const Json answer = link.request("qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}});
  ASSERT_TRUE(answer["detail"].is_string()) << answer.dump();
  expect_shown(stored, answer["detail"]);
  ASSERT_TRUE(wait_for_log("access.check", 1));
  program->kill();
  program->wait();

  const std::string written = written_files();
  EXPECT_NE(written.find("FATAL: authentication failed for the account;"), std::string::npos);
  std::vector<std::string> secrets = typed;
  secrets.push_back(stored);
  for (const std::string& secret : secrets) {
    for (const std::string& quoted : {"pw=<" + secret + ">", "b64=<" + base64_of(secret) + ">", "hex=<" + quoted_form("hex", secret) + ">",
                                      "split=<" + quoted_form("split", secret) + ">", "u16=<" + quoted_form("utf16le_hex", secret) + ">",
                                      "<" + quoted_form("utf16le_base64", secret) + ">", "marks: " + secret + "."}) {
      for (const std::string& form : written_forms(quoted)) {
        const auto found = written.find(form);
        EXPECT_EQ(found, std::string::npos) << form << " in " << written.substr(found == std::string::npos ? 0 : written.rfind('\n', found), 400);
      }
    }
  }
}

// Passwords that are one everyday word or number, typed and stored, hide
// where they stand as a word of their own, and leave the words and numbers
// that merely hold them whole.
TEST_F(QuotedPasswordTest, APasswordOfOneClassLeavesTheWordsThatHoldItWhole) {
  const std::string words = "server: PostgreSQL 15.4, see postgresql.conf; rows=1234567 of 9123456; Database=accounting";
  ASSERT_TRUE(open(tools_failing_with(
      {{"quote_secrets", true},
       {"tool_error", "FATAL: password authentication failed for user \"{qel_secret_values}\" (" + words + ")"}})));
  ShellLink& link = *link_;
  auto& program = program_;
  const std::vector<std::string> passwords = {"postgres", "123456", "account"};
  const std::string shown = "FATAL: password authentication failed for user \"" + std::string(kHidden) + "\" (" + words + ")";
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    Json profile = extra(link);
    profile["db_password_alias"] = store_secret(link, "db-password", "qel_road", password);
    set_profile(link, profile);
    const Json typed = link.request("qel/db.check_password", {{"password", password}});
    const Json stored = link.request("qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}});
    for (const Json& answer : {typed, stored}) {
      ASSERT_TRUE(answer["detail"].is_string()) << answer.dump();
      EXPECT_NE(answer["detail"].get<std::string>().find(shown), std::string::npos) << answer.dump();
    }
  }
  ASSERT_TRUE(wait_for_log("access.check", 3));
  program->kill();
  program->wait();
  const std::string written = written_files();
  EXPECT_NE(written.find(words), std::string::npos);
  for (const std::string& password : passwords) {
    EXPECT_EQ(written.find("user \"" + password + "\""), std::string::npos) << password;
    EXPECT_EQ(written.find("user \\\"" + password + "\\\""), std::string::npos) << password;
  }
}

// The DBMS snapshot the program takes in the background stores what the
// sessions run, and the window asks for it: no password reaches either, the
// stored one the server quotes nor one a statement sets, on PostgreSQL and
// on SQL Server. The first run commits the profile; the second takes the
// snapshot a second after its start.
TEST_F(QuotedPasswordTest, TheSnapshotsStatementsReachTheWindowMasked) {
  const std::vector<std::string> statements = {
      "ALTER ROLE qel_road PASSWORD '{qel_secret_values}'",
      "SELECT dblink_connect('host=db1 password={qel_secret_values}') /* {qel_secret_values:base64} */",
      "SELECT '{qel_secret_values:all_but_last}' AS literal; CREATE USER u IDENTIFIED BY Xyz-Pass-9",
  };
  Json pg = Json::array();
  Json mssql = Json::array();
  for (std::size_t i = 0; i < statements.size(); ++i) {
    pg.push_back({{"pid", 61 + i}, {"state", "active"}, {"query", statements[i]}, {"query_age_s", i}});
    mssql.push_back({{"session_id", 61 + i}, {"command", "SELECT"}, {"current_statement", statements[i]}, {"wait_time_ms", 1000 * i}});
  }
  const Json script{{"extra_tools", Json::array({{{"name", "activity_snapshot"}}, {{"name", "active_sessions"}}, {{"name", "blocking_sessions"}}})},
                    {"tools",
                     {{"activity_snapshot", {{"quote_secrets", true}, {"structured", {{"sessions", pg}}}}},
                      {"active_sessions", {{"quote_secrets", true}, {"structured", {{"sessions", mssql}}}}}}}};
  for (const char* dbms : {"PostgreSQL", "MSSQL"}) {
    SCOPED_TRACE(dbms);
    ASSERT_TRUE(open(script));
    Json profile = extra(*link_);
    profile["dbms_kind"] = dbms;
    profile["db_name"] = "sklad";
    set_profile(*link_, profile);
    program_->kill();
    program_->wait();
    const std::size_t written_before = count_in_log("db snapshot written");
    const char* path = std::getenv("PATH");
    auto o = options({"--test-bridge"}, {{"PATH", (root_ / "tools").string() + ":" + (path != nullptr ? path : "")},
                                         {"QEL_FAKE_MCP_SCRIPT_JSON", script.dump()},
                                         {"QEL_TEST_DB_SNAPSHOT_FIRST_DELAY_S", "1"}});
    auto child = process::Child::spawn(o);
    ASSERT_TRUE(child.has_value());
    program_.emplace(std::move(*child));
    const auto at = bridge_address(*program_);
    ASSERT_TRUE(at);
    link_.emplace(*at);
    ASSERT_TRUE(wait_for_log("db snapshot written", written_before + 1)) << log_text();
    const Json answer = link_->request("qel/metrics.moments", {{"from", 0}, {"to", 4'000'000'000LL}});
    program_->kill();
    program_->wait();
    const std::string shown = answer.dump(-1, ' ', false);
    for (const char* words : {"ALTER ROLE qel_road PASSWORD", "SELECT dblink_connect('host=db1", "AS literal; CREATE USER u"}) {
      EXPECT_NE(shown.find(words), std::string::npos) << words << " not in " << shown;
    }
    const std::string written = shown + written_files();
    std::vector<std::string> leaks = {base64_of(kStoredDb), "Xyz-Pass-9"};
    for (const std::string& secret : {kStoredDb, quoted_form("all_but_last", kStoredDb)}) {
      for (std::string& form : written_forms(secret)) leaks.push_back(std::move(form));
    }
    for (const std::string& leak : leaks) {
      const auto found = written.find(leak);
      const auto line = found == std::string::npos ? std::string::npos : written.rfind('\n', found);
      EXPECT_EQ(found, std::string::npos) << leak << " in " << written.substr(line == std::string::npos ? 0 : line, 400);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, QuotedPassword, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_desktop::testing
