// The program's stored secrets in its mask, through the built program:
// a cluster server quotes the stored DBMS password that no server was ever
// handed, and its success reaches the service with none of it, from the
// first call and after calls that restored thousands of host pseudonyms;
// passwords whose runs are everyday words leave the server's words whole;
// and a secret's UTF-16 bytes after a line's ASCII text, at either offset,
// on either stream, reach no file in a form that reads back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_fakes/quoted_forms.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::stored_secret {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::base64_of;
using qel_fakes::mcp_server::quoted_form;

const std::string kBase = "4f1e0c2a-5b6a-4c3d-8e2f-0a1b2c3d4e5f";
// A quote and a Cyrillic letter give it JSON forms of its own.
const std::string kStoredDb = "TeDb-Stored-9q\"ж";
const std::string kStoredCluster = "Кластер-Пароль-7x";
constexpr std::size_t kHosts = 4'200;
constexpr std::size_t kFirstCall = 4'096;

Json masked_as(std::string_view category) { return {{"x-qel-mask", category}}; }

Json tool(const std::string& name, Json input, Json output) {
  return {{"name", name},
          {"description", name},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(input)}}},
          {"outputSchema", {{"type", "object"}, {"properties", std::move(output)}}}};
}

// `report_db` quotes the stored DBMS password (as a cluster's technological
// log quotes a connection text), `hosts` lists kHosts hosts and `take_hosts`
// takes a list of them back.
Json rac_script() {
  const std::string quoted = "connection: host=db1 pw=<" + kStoredDb + "> b64=<" + base64_of(kStoredDb) +
                             "> u16=<" + quoted_form("utf16le_hex", kStoredDb) + ">";
  Json rows = Json::array();
  for (std::size_t i = 0; i < kHosts; ++i) rows.push_back({{"host", fmt::format("app{:06}.example.ru", i)}});
  const Json note = {{"type", "string"}, {"x-qel-mask", "freetext"}};
  const Json plain = {{"type", "string"}, {"x-qel-mask", "none"}};
  const Json extra_tools = Json::array({
      tool("report_db", Json::object(), {{"note", note}, {"plain", plain}}),
      tool("hosts", Json::object(),
           {{"rows", {{"type", "array"}, {"items", {{"type", "object"}, {"properties", {{"host", masked_as("pii.hostname")}}}}}}}}),
      tool("take_hosts", {{"hosts", {{"type", "array"}, {"items", {{"type", "string"}}}}}}, {{"note", note}}),
  });
  return {{"extra_tools", extra_tools},
          {"tools",
           {{"report_db", {{"structured", {{"note", quoted}, {"plain", quoted}}}}},
            {"hosts", {{"structured", {{"rows", std::move(rows)}}}}},
            {"take_hosts", {{"structured", {{"note", "taken"}}}}}}}};
}

// The secret as written and JSON-escaped, what a reading of its UTF-16 one
// byte off spells, and its encoded forms.
std::vector<std::string> leaked_forms(const std::string& secret) {
  std::vector<std::string> forms;
  // Its second to seventh characters: a reading one byte off spells them
  // (the characters after are shifted into others where the UTF-16 high
  // bytes change).
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    if ((static_cast<unsigned char>(secret[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const std::string shifted = secret.substr(starts[1], starts[7] - starts[1]);
  for (const std::string& form : {secret, shifted, base64_of(secret), quoted_form("utf16le_hex", secret)}) {
    for (std::string& written : json_forms(form)) forms.push_back(std::move(written));
  }
  // Its UTF-16 bytes as they stand, and as a log line escapes their control bytes.
  for (const bool big_endian : {false, true}) {
    std::string wide = qel_fakes::mcp_server::utf16le_of(secret);
    if (big_endian) {
      for (std::size_t i = 0; i + 1 < wide.size(); i += 2) std::swap(wide[i], wide[i + 1]);
    }
    forms.push_back(wide);
    for (std::string& escaped : control_escaped(wide)) forms.push_back(std::move(escaped));
  }
  return forms;
}

void expect_no_form(const std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (const std::string& form : leaked_forms(secret)) {
      const auto at = text.find(form);
      EXPECT_EQ(at, std::string::npos) << form << " in " << text.substr(at == std::string::npos ? 0 : text.rfind('\n', at) + 1, 400);
    }
  }
}

class StoredSecretProgramTest : public SessionProgram {
 protected:
  Json profile(const std::string& db_password) {
    return Json{{"server_os", "linux"},
                {"cluster_id", "cl-1"},
                {"cluster_address", "srv-1c"},
                {"cluster_admin_user", "adm"},
                {"cluster_password_alias", store_secret(*link_, "cluster-password", "adm", kStoredCluster)},
                {"dbms_kind", "PostgreSQL"},
                {"db_host", "127.0.0.1"},
                {"db_port", 5432},
                {"db_user_alias", "qel_road"},
                {"db_password_alias", store_secret(*link_, "db-password", "qel_road", db_password)},
                {"infobases", Json::array({{{"id", kBase}, {"name", "Склад"}, {"db_name", "sklad"}}})}};
  }

  // The program on the service's session.
  void open_session(const Json& script) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([&] { return profile(kStoredDb); });
  }

  Json call(const std::string& tool_name, const Json& args = Json::object()) {
    return call_cluster(fmt::format("c-{}-{}", tool_name, ++calls_), tool_name, args);
  }

  // `report_db`'s success, with the server's words and none of the password.
  void expect_report_hidden(const char* when) {
    SCOPED_TRACE(when);
    const Json answer = call("report_db");
    ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
    for (const char* member : {"note", "plain"}) {
      const Json& text = answer["payload"]["result"][member];
      ASSERT_TRUE(text.is_string()) << answer.dump();
      EXPECT_NE(text.get<std::string>().find("connection: host=db1 pw=<" + std::string(kHidden) + ">"), std::string::npos) << text;
    }
    expect_no_form(answer.dump(-1, ' ', false), {kStoredDb});
  }

  // Every file the program wrote and its error stream, the secret store aside.
  std::string written_files() const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "secrets.dat" || name == "script.json" ||
          entry.path().string().find("programdata") != std::string::npos) {
        continue;
      }
      out += entry.path().string() + "\n" + file_text(entry.path()) + "\n";
    }
    return out;
  }

  int calls_ = 0;
};

// Before any server was handed the password, after a server was and
// thousands of restored host names came after it: hidden each time.
TEST_F(StoredSecretProgramTest, TheStoredDbmsPasswordIsHiddenFromTheFirstCallAndAfterThousandsOfRestoredHosts) {
  ASSERT_NO_FATAL_FAILURE(open_session(rac_script()));
  expect_report_hidden("in a fresh session, before any other call");
  const Json checked = link_->request("qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}});
  ASSERT_TRUE(checked.is_object()) << checked.dump();

  const Json listed = call("hosts");
  ASSERT_EQ(listed.value("type", ""), "tool_result") << listed.dump().substr(0, 500);
  const Json& rows = listed["payload"]["result"]["rows"];
  ASSERT_EQ(rows.size(), kHosts);
  // One call restores 4,096 host names, the next all 4,200: either fills
  // the bounded list of restored values to its end.
  for (const std::size_t count : {kFirstCall, kHosts}) {
    Json hosts = Json::array();
    for (std::size_t i = 0; i < count; ++i) hosts.push_back(rows[i]["host"]);
    ASSERT_NE(hosts[0].get<std::string>(), "app000000.example.ru");
    const Json taken = call("take_hosts", {{"hosts", hosts}});
    ASSERT_EQ(taken.value("type", ""), "tool_result") << taken.dump().substr(0, 500);
    expect_report_hidden(count == kFirstCall ? "after 4,096 restored hosts" : "after 4,200 restored hosts");
  }
  ASSERT_TRUE(wait_for_log("tool_call executed and masked", 5));
  stop();
  const std::string written = written_files();
  EXPECT_NE(written.find("access.check"), std::string::npos);
  expect_no_form(written, {kStoredDb, kStoredCluster});
}

// Passwords that hold everyday words and numbers, typed and stored: the
// server's words that hold their runs come back whole; the password's own
// cuts are hidden.
TEST_F(StoredSecretProgramTest, TheRunsOfAPasswordLeaveTheServersWordsWhole) {
  const std::string words =
      "Microsoft SQL Server 2019; could not connect to server: Connection refused; FATAL: password authentication "
      "failed for user; postgres=# select; server123; rows=1234567";
  for (const std::string password : {"server12", "password1", "postgres1", "12345678"}) {
    SCOPED_TRACE(password);
    // Its cuts: all but the last, then "…"; all but the first (a run of
    // digits only after "…"); all but the last two, then "…".
    const std::string mark = password == "12345678" ? "…" : "";
    const std::string cuts = "pw=" + password.substr(0, password.size() - 1) + "… pw=" + mark + password.substr(1) +
                             " pw=" + password.substr(0, password.size() - 2) + "…";
    const std::string h(kHidden);
    const std::string hidden_cuts = "pw=" + h + "… pw=" + mark + h + " pw=" + h + "…";
    ASSERT_NO_FATAL_FAILURE(launch({{"tools", {{"test.connect_db", {{"tool_error", words + " (" + cuts + ")"}}}}}}));
    set_profile(*link_, profile(password));
    const Json typed = link_->request("qel/db.check_password", {{"password", password}});
    const Json stored = link_->request("qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}});
    for (const Json& answer : {typed, stored}) {
      ASSERT_TRUE(answer["detail"].is_string()) << answer.dump();
      EXPECT_NE(answer["detail"].get<std::string>().find(words + " (" + hidden_cuts + ")"), std::string::npos) << answer.dump();
    }
    ASSERT_TRUE(wait_for_log("access.check"));
    stop();
    const std::string written = written_files();
    EXPECT_NE(written.find(words), std::string::npos);
    EXPECT_EQ(written.find(cuts), std::string::npos);
    fs::remove_all(data_dir());
  }
}

// Each server, once started, writes the stored secrets' UTF-16 bytes (LE and
// BE) after ASCII text at an even and at an odd byte, on its error stream
// and as a line of its standard output that is no message.
TEST_F(StoredSecretProgramTest, ASecretsUtf16BytesAtEitherOffsetReachNoFile) {
  Json lines = Json::array();
  for (const std::string& secret : {kStoredDb, kStoredCluster}) {
    for (const bool big_endian : {false, true}) {
      std::string wide = qel_fakes::mcp_server::utf16le_of(secret);
      if (big_endian) {
        for (std::size_t i = 0; i + 1 < wide.size(); i += 2) std::swap(wide[i], wide[i + 1]);
      }
      for (const char* text : {"ERROR: login ", "ERROR: login"}) {
        std::string hex;
        for (const char byte : std::string(text) + wide + " end\n") hex += fmt::format("{:02x} ", static_cast<unsigned char>(byte));
        lines.push_back({{"stderr_hex", hex}});
        lines.push_back({{"stdout_hex", hex}});
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(launch({{"methods", {{"initialize", {{"builtin", true}, {"after", lines}}}}}}));
  set_profile(*link_, profile(kStoredDb));
  const Json stored = link_->request("qel/access.check", {{"target", "infobase_db"}, {"infobase_id", kBase}});
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  ASSERT_TRUE(wait_for_log("failed to parse MCP stdout line", 8));
  stop();
  const std::string written = written_files();
  EXPECT_NE(written.find("ERROR: login"), std::string::npos) << "the lines were not relayed";
  expect_no_form(written, {kStoredDb, kStoredCluster});
}

}  // namespace
}  // namespace qel_desktop::testing::stored_secret
