// Where a password's value ends, through the built program: a value holding
// a closing bracket its line never opened or one it opened before the key
// followed by more of the value, a ";" inside a value, one a sentence's mark
// or a quoted phrase's closing quote follows, IDENTIFIED BY's value, and
// statements quoted the way the technological log doubles quotes, with
// secrets no store holds and stored ones of 12 and 32 characters. A
// scripted server answers the lines in its
// success (text and structured content), an isError result and a JSON-RPC
// error and writes them on its error stream; the real technological-log
// server reads them from an event's Descr, Sql and Context; the user types
// them. Each road hides the secret whole and keeps every other word.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "road_texts.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::value_ends {
namespace {

using Json = nlohmann::json;

// Three secrets of one length: `bracketed` holds every closing bracket,
// each before a letter or a digit, `plain` only "]" and a ":" (it stands
// inside a "(" and a "{" the line opened), `marked` a ";" and a ",".
struct Secrets {
  std::string bracketed;
  std::string plain;
  std::string marked;
  bool stored = false;
};

const std::vector<Secrets> kSecrets = {
    {"Ab3)x9]q}Tm5", "Gk2]h7Lp:Wd4", "Ab3;x9Kq,7Lm", false},
    {"Rt5)k8]W}z2Q", "Hz8]Qm3:t6Wy", "Qw4;Zx9,Lp2m", true},
    {"Lp7)Xc4]Nv9}Bq2-Hs6Jd3Fg8Kw1Zm5R", "Vq4]Nz7:Kp2-Xw5Tc8Rb1Md6Jy3Gs9QZ", "Mn5;Bv8,Cx1-Zq7;Wr3,Ty6-Ui9;Op2K", true},
};

// A line as written ({b}, {p} and {m} the secrets) and the parts of it that
// must come back as written around the placeholder ({h}).
struct Line {
  std::string written;
  std::string kept;
};

const std::vector<Line> kLines = {
    // a closing bracket no opening one on the line stands before
    {"mysqldump -p{b} then next ok", "mysqldump -p{h} then next ok"},
    {"password={b} then next ok", "password={h} then next ok"},
    {"postgres://adm:{b}@db01/app ok", ":{h}@db01/app ok"},
    // the line's own brackets
    {"failed (password={p}) port 5432", "failed (password={h}) port 5432"},
    {"{pwd: {p}} done", "{pwd: {h}} done"},
    // a sentence's marks and a quoted phrase's closing quote
    {"mysql -p{b}. Next sentence", "mysql -p{h}. Next sentence"},
    {"password={b}, then retry", "password={h}, then retry"},
    {"sshpass -p {b}: refused", "sshpass -p {h}: refused"},
    {"\"mysql -p{b}\" failed", "\"mysql -p{h}\" failed"},
    // statements as the technological log quotes them, and a literal that
    // ends in a doubled quote before another line
    {"Sql='ALTER ROLE app PASSWORD ''{p}''',Rows=0", "Sql='ALTER ROLE app PASSWORD ''{h}''',Rows=0"},
    {"Sql='ALTER ROLE app WITH PASSWORD ''{b}''',Rows=0", "Sql='ALTER ROLE app WITH PASSWORD ''{h}''',Rows=0"},
    {"statement: 'ALTER ROLE app PASSWORD '{b}'' failed", "statement: 'ALTER ROLE app PASSWORD '{h}'' failed"},
    {"then ALTER ROLE etl PASSWORD '{p}' ok", "then ALTER ROLE etl PASSWORD '{h}' ok"},
    // a ";" inside a value is its own; one before a blank or a connection
    // string's next key ends it
    {"set password={m} then restarted", "set password={h} then restarted"},
    {"PGPASSWORD={m} pg_dump -h db01 buh", "PGPASSWORD={h} pg_dump -h db01 buh"},
    {"rac cluster list --cluster-pwd={m} ok", "rac cluster list --cluster-pwd={h} ok"},
    {"sshpass -p {m} ssh db01", "sshpass -p {h} ssh db01"},
    {"  password: {m}", "  password: {h}"},
    {"retry [password={m}] later", "retry [password={h}] later"},
    {"Server=db01;Password={m};Database=buh", "Password={h};Database=buh"},
    {"PGPASSWORD={m}; pg_dump buh", "PGPASSWORD={h}; pg_dump buh"},
    // IDENTIFIED BY keeps its words and its value ends as every value does
    {"ALTER USER etl IDENTIFIED BY {b} then ok", "ALTER USER etl IDENTIFIED BY {h} then ok"},
    {"ALTER USER etl IDENTIFIED BY {m}.", "ALTER USER etl IDENTIFIED BY {h}."},
    // the closer of what the line opened before the key, a letter after it
    {"retry (password={b}) later", "retry (password={h}) later"},
    {"f(g(password={b}))", "f(g(password={h}))"},
    // an MSSQL statement inside a technological log's Sql property, its
    // quotes doubled, and the line after it
    {"…,Sql='CREATE LOGIN etl WITH PASSWORD = ''{p}'', CHECK_POLICY = OFF',Rows=0",
     "Sql='CREATE LOGIN etl WITH PASSWORD = ''{h}'', CHECK_POLICY = OFF',Rows=0"},
    {"the next line stays", "the next line stays"},
};

std::string written(const Line& line, const Secrets& s) {
  return replaced(replaced(replaced(line.written, "{b}", s.bracketed), "{p}", s.plain), "{m}", s.marked);
}

std::string text_of(const Secrets& s) {
  std::string text;
  for (const Line& line : kLines) text += written(line, s) + "\n";
  return text;
}

// The runs of a secret that would show it: any 4 of its characters.
std::vector<std::string> runs_of(const std::string& secret) {
  std::vector<std::string> runs;
  for (std::size_t at = 0; at + 4 <= secret.size(); ++at) runs.push_back(secret.substr(at, 4));
  return runs;
}

// `back` keeps each line's words around a placeholder (the logs' "***"
// where `logged`) and shows no run of either secret.
void expect_back(const std::string& back, const Secrets& s, const std::string& where, bool logged = false) {
  for (const Line& line : kLines) {
    const std::string hidden = replaced(line.kept, "{h}", std::string(kHidden));
    const std::string starred = replaced(line.kept, "{h}", "***");
    EXPECT_TRUE(log_holds(back, hidden) || (logged && log_holds(back, starred)))
        << where << ": " << hidden << " not in " << back.substr(0, 4000);
  }
  for (const std::string& secret : {s.bracketed, s.plain, s.marked}) {
    for (const std::string& run : runs_of(secret)) {
      EXPECT_FALSE(log_holds(back, run)) << where << ": " << run << " of " << secret << " in " << back.substr(0, 4000);
    }
  }
}

// The last line each set's tool writes on its error stream.
std::string end_mark(std::size_t set) { return fmt::format("ERROR: value-ends-{}-done", set); }

// For each set of secrets: a success (its structured content and its text,
// in a masked and an unmasked member), an isError result and a JSON-RPC
// error, each the lines of that set, which the success writes on its error
// stream first.
Json script() {
  Json tools = Json::object();
  Json listed = Json::array();
  for (std::size_t i = 0; i < kSecrets.size(); ++i) {
    const std::string text = text_of(kSecrets[i]);
    const std::string name = fmt::format("ends{}", i);
    Json before = Json::array();
    for (const Line& line : kLines) before.push_back({{"stderr", written(line, kSecrets[i])}});
    before.push_back({{"stderr", end_mark(i)}});
    listed.push_back(noted_tool(name));
    tools[name] = {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}};
    listed.push_back(noted_tool(name + "_fails"));
    tools[name + "_fails"] = {{"tool_error", text}};
    listed.push_back(noted_tool(name + "_rpc"));
    tools[name + "_rpc"] = {{"error", {{"code", -32000}, {"message", text}, {"data", {{"detail", text}}}}}};
  }
  return {{"extra_tools", listed}, {"tools", tools}};
}

// A technological log of each set's lines in one event's Descr, Sql and
// Context, quoted as the platform quotes them.
void write_techlog(const fs::path& dir) {
  fs::create_directories(dir / "rphost_1234");
  std::ofstream out(dir / "rphost_1234" / "24052113.log", std::ios::binary);
  for (std::size_t i = 0; i < kSecrets.size(); ++i) {
    const std::string quoted = "'" + replaced(text_of(kSecrets[i]), "'", "''") + "'";
    out << fmt::format("00:{:02}.000001-10,DBMSSQL,2,process=rphost,Sql={},Descr={},Context={}\n", i, quoted, quoted,
                       quoted);
  }
}

class ValueEndsProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& server, const std::string& tool_name) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), server, tool_name, Json::object()));
  }

  int calls_ = 0;
  std::string session_ = random_uuid();
};

TEST_F(ValueEndsProgramTest, AValueEndsWhereItsFormEndsItOnEveryRoad) {
  write_techlog(root_ / "techlog");
  ASSERT_NO_FATAL_FAILURE(launch(script()));
  join_session([&] {
    return Json{{"server_os", "linux"},
                {"cluster_id", "cl-1"},
                {"cluster_address", "srv-1c"},
                {"techlog_dir", (root_ / "techlog").string()}};
  });
  for (std::size_t i = 0; i < kSecrets.size(); ++i) {
    if (!kSecrets[i].stored) continue;
    ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-b{}::qel_road", i), kSecrets[i].bracketed));
    ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-p{}::qel_road", i), kSecrets[i].plain));
    ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-m{}::qel_road", i), kSecrets[i].marked));
  }
  for (std::size_t i = 0; i < kSecrets.size(); ++i) {
    const Secrets& s = kSecrets[i];
    SCOPED_TRACE(s.bracketed);
    const std::string name = fmt::format("ends{}", i);
    for (const auto& [road, suffix, type] : {std::tuple{"success", "", "tool_result"},
                                             std::tuple{"isError", "_fails", "tool_error"},
                                             std::tuple{"JSON-RPC", "_rpc", "tool_error"}}) {
      const Json answer = call("1c-rac", name + suffix);
      EXPECT_EQ(answer.value("type", ""), type) << road << ": " << answer.dump().substr(0, 500);
      expect_back(answer["payload"].dump(-1, ' ', false), s, road);
    }
    expect_back(user_message_sent(session_, text_of(s), i), s, "user's message");
  }
  const std::string events = techlog_events();
  for (const char* property : {"\"sql\"", "\"descr\"", "\"context\""}) {
    EXPECT_NE(events.find(property), std::string::npos) << property << " not in " << events.substr(0, 2000);
  }
  for (const Secrets& s : kSecrets) expect_back(events, s, "technological log");
  for (std::size_t i = 0; i < kSecrets.size(); ++i) {
    EXPECT_TRUE(wait_for_log(end_mark(i), 1, std::chrono::seconds(10))) << end_mark(i);
  }
  stop();
  for (const Secrets& s : kSecrets) {
    expect_back(log_text(), s, "daily file", true);
    expect_back(stderr_text(), s, "error stream", true);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::value_ends
