// Passwords named by a flag and a blank, by an XML element or by a quoted
// Authorization key, a /P value, the forms of the table real tools write
// them in (glued flags, curl's login:password, headers, tokens), and secrets
// in hex dumps, through the built
// program: a scripted 1c-rac answers them in its success and its failure
// and quotes them on its error stream, the real technological-log server
// reads them from a log's Descr and Sql, the real event-log server from an
// event's comment; for short stored secrets, a long one and one no store
// holds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "qel_base/regex.hpp"
#include "qel_platform/testing/source_dir.hpp"

#include "qel_fakes/hex_dumps.hpp"
#include "qel_fakes/quoted_forms.hpp"
#include "event_log_files.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::password_forms {
namespace {

// The last line a tool writes on its error stream before it answers.
constexpr std::string_view kEndOfLines = "ERROR: row-end|";

using Json = nlohmann::json;
using qel_fakes::mcp_server::base64_of;

const std::string kHiddenText(kHidden);
// Under the floor (two of them no letter or digit), at it, long, and unstored.
const std::vector<std::string> kStored = {"1", "ab", "q!", "Qw7z", "Kx7mQ2pLw9Rt"};
const std::string kUnstored = "Unst0red-Pw9x";

// The lines that quote `secret`, as written, and as they must come back
// (`secret` the placeholder): the key, flag or tags kept, the value hidden.
// Of the 1C command line only what follows "/N"'s user is looked for, the
// user having a pseudonym of its own, and of curl's login:password only what
// follows the login. The last lines, of ports, stay as written.
constexpr std::size_t kKeptLines = 3;

std::vector<std::string> quoting_lines(const std::string& secret, bool hidden, bool written = false) {
  // A quoted Authorization's string keeps its quotes, escaped or not.
  const std::string credentials = hidden ? secret : "Basic " + base64_of("admin:" + secret);
  const std::string basic = "\"" + credentials + "\"";
  const std::string escaped = "\\\"" + credentials + "\\\"";
  const std::string proxy = hidden ? secret : "Basic " + secret;
  return {"backup --password " + secret + " --host db.local",
          "rac --cluster-pwd " + secret + " cluster list",
          "sshpass -p " + secret + " ssh db.local",
          "<Password>" + secret + "</Password>",
          "{\"Authorization\": " + basic + "}",
          "body={\\\"Authorization\\\": " + escaped + "}",
          (written ? "1cv8 DESIGNER /N adm /P " : "/P ") + secret + " /Out x.log",
          "mysql -u root -p" + secret + " -h db.local buh",
          (written ? "curl -u admin:" : ":") + secret + " https://db.local/api",
          std::string("Authorization: ") + (hidden ? "" : "Bearer ") + secret,
          "Proxy-Authorization: " + proxy,
          "GET /x?token=" + secret + "&ts=1 HTTP/1.1",
          "apikey=" + secret + " region=eu",
          "psql -p 5432 -h db.local",
          "ssh -p2222 db.local",
          "mysql -h db.local -P3306 -u root"};
}

std::vector<std::string> all_secrets() {
  std::vector<std::string> secrets = kStored;
  secrets.push_back(kUnstored);
  return secrets;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Tools of the cluster server: each answers its text in a masked and an
// unmasked member, or fails with it; a quoting one writes it on its error
// stream first, line by line as a relay reads it.
Json script(const std::vector<std::tuple<std::string, std::string, bool>>& answers) {
  Json tools = Json::object();
  Json listed = Json::array();
  for (const auto& [name, text, quoted] : answers) {
    listed.push_back(noted_tool(name));
    listed.push_back(noted_tool(name + "_fails"));
    Json before = Json::array();
    if (quoted) before.push_back({{"stderr", "ERROR: " + text}});
    tools[name] = {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}};
    tools[name + "_fails"] = {{"tool_error", text}, {"before", before}};
  }
  return {{"extra_tools", listed}, {"tools", tools}};
}

// A technological log of one EXCP event a line in its Descr and one DBMSSQL
// event a line in its Sql, quoted as the platform quotes them.
void write_techlog(const fs::path& dir, const std::vector<std::string>& lines) {
  fs::create_directories(dir / "rphost_1234");
  std::ofstream out(dir / "rphost_1234" / "24052113.log", std::ios::binary);
  const auto quoted = [](std::string text) {
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) text.insert(at, "'");
    return "'" + text + "'";
  };
  int n = 0;
  for (const std::string& line : lines) {
    out << fmt::format("{:02}:{:02}.{:06}-10,EXCP,1,process=rphost,Descr={}\n", n / 60, n % 60, 1, quoted(line));
    ++n;
    out << fmt::format("{:02}:{:02}.{:06}-10,DBMSSQL,2,process=rphost,Sql={}\n", n / 60, n % 60, 1, quoted(line));
    ++n;
  }
}

class PasswordFormsProgramTest : public SessionProgram {
 protected:
  // The program on the service's session, its servers playing `script`,
  // the logs read from `techlog` and `eventlog` under the test's folder.
  void open_session(const Json& script) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([&] {
      return Json{{"server_os", "linux"},
                  {"cluster_id", "cl-1"},
                  {"cluster_address", "srv-1c"},
                  {"cluster_admin_user", "adm"},
                  {"techlog_dir", (root_ / "techlog").string()},
                  {"eventlog_path", (root_ / "eventlog").string()}};
    });
  }

  void seed(const std::string& alias, const std::string& secret) { seed_secret(alias, secret); }

  Json call(const std::string& server, const std::string& tool_name, const Json& args = Json::object()) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), server, tool_name, args));
  }

  // The cluster tool's success in both members and its failure's text.
  std::vector<std::string> rac_texts(const std::string& tool_name) {
    std::vector<std::string> texts;
    const Json answer = call("1c-rac", tool_name);
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
    for (const char* member : {"note", "plain"}) texts.push_back(answer["payload"]["result"].value(member, ""));
    texts.push_back(failure_text(tool_name + "_fails"));
    return texts;
  }

  // The text of a tool's failure (an isError result or a JSON-RPC error).
  std::string failure_text(const std::string& tool_name) {
    const Json failed = call("1c-rac", tool_name);
    EXPECT_EQ(failed.value("type", ""), "tool_error") << failed.dump().substr(0, 500);
    return failed["payload"].value("human_message", "");
  }

  std::string eventlog_events() {
    const Json answer = call("1c-eventlog", "search_events", Json{{"limit", 100}});
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
    return answer["payload"]["result"].dump(-1, ' ', false);
  }

  // The error stream is read apart from the answers: a call's lines may
  // still be on their way when its answer is in, so the program stops only
  // once the end marker of each of `ends` calls (`kEndOfLines`) is logged.
  std::string written_after_stop(std::size_t ends = 0) {
    EXPECT_TRUE(wait_for_log("tool_call executed and masked", 1, std::chrono::seconds(10)));
    if (ends > 0) {
      EXPECT_TRUE(wait_for_log(kEndOfLines, ends, std::chrono::seconds(10)));
    }
    stop();
    return log_text() + "\n" + stderr_text();
  }

  // Each secret's tool answers `rows` on the success, isError and JSON-RPC
  // roads and quotes them on its error stream: each row comes back as
  // `expect_form` wants it on each road and in both logs.
  void expect_rows_on_every_road(const std::vector<FormRow>& rows, const std::vector<std::string>& secrets);

  int calls_ = 0;
};

// `text` holds every line of `shown` (JSON-escaped when `escaped`) and none
// of `raw`.
void expect_lines(const std::string& text, const std::vector<std::string>& shown, const std::vector<std::string>& raw,
                  bool escaped, const std::string& where) {
  const auto form = [escaped](const std::string& line) {
    return escaped ? Json(line).dump().substr(1, Json(line).dump().size() - 2) : line;
  };
  for (const std::string& line : shown) EXPECT_NE(text.find(form(line)), std::string::npos) << where << ": " << form(line) << " not in " << text.substr(0, 3000);
  for (const std::string& line : raw) EXPECT_EQ(text.find(form(line)), std::string::npos) << where << ": " << form(line);
}

// With each secret stored in turn, and with one no store holds: every
// password form hides the value alone on the cluster server's success and
// failure, through the technological and event logs, on the error stream
// and in the daily file; "/P" keeps one whole placeholder; a port stays.
TEST_F(PasswordFormsProgramTest, PasswordsNamedByAFlagAnElementOrAHeaderAreHiddenOnEveryRoad) {
  const std::vector<std::string> secrets = all_secrets();
  std::vector<std::tuple<std::string, std::string, bool>> answers;
  std::vector<std::string> every_line;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::vector<std::string> lines = quoting_lines(secrets[i], false, true);
    answers.emplace_back(fmt::format("quotes{}", i), joined(lines), true);
    every_line.insert(every_line.end(), lines.begin(), lines.end());
  }
  write_techlog(root_ / "techlog", every_line);
  write_eventlog(root_ / "eventlog", every_line);
  ASSERT_NO_FATAL_FAILURE(open_session(script(answers)));
  const std::vector<std::string> shown = quoting_lines(kHiddenText, true);
  // The raw lines but the ports', which stay.
  const auto raw = [](const std::string& secret) {
    std::vector<std::string> lines = quoting_lines(secret, false);
    lines.resize(lines.size() - kKeptLines);
    return lines;
  };
  std::vector<std::string> every_raw;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(secrets[i]);
    if (secrets[i] != kUnstored) {
      ASSERT_NO_FATAL_FAILURE(seed(fmt::format("db-password-s{}::qel_road", i), secrets[i]));
    }
    for (const std::string& text : rac_texts(fmt::format("quotes{}", i))) expect_lines(text, shown, raw(secrets[i]), false, "cluster server");
    const std::vector<std::string> lines = raw(secrets[i]);
    every_raw.insert(every_raw.end(), lines.begin(), lines.end());
  }
  expect_lines(techlog_events(), shown, every_raw, true, "technological log");
  expect_lines(eventlog_events(), shown, every_raw, true, "event log");
  const std::string written = written_after_stop();
  expect_lines(written, {}, every_raw, false, "files");
  expect_lines(written, shown, every_raw, true, "files");
}

// What the dump lines of a masked text still show of the bytes they print,
// offsets and placeholders aside: with NUL bytes around the secret, only
// zeros, dots, blanks and the layouts' own marks.
std::string shown_dump_bytes(const std::string& text) {
  std::string shown;
  std::size_t end = 0;
  for (std::size_t line = 0; line < text.size(); line = end + 1) {
    end = std::min(text.find('\n', line), text.size());
    std::string rest = text.substr(line, end - line);
    if (rest.size() < 6 || rest.substr(0, 6).find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    rest.erase(0, rest.find_first_of(" :"));
    for (std::size_t p = rest.find(kHiddenText); p != std::string::npos; p = rest.find(kHiddenText)) rest.erase(p, kHiddenText.size());
    for (const char c : rest) {
      if (std::string_view("0 .|:").find(c) == std::string_view::npos) shown += c;
    }
  }
  return shown;
}

// Dumps of buffers holding a stored secret of 4, 7 and 12 characters at
// every offset of a line, in the three layouts: the cluster server's
// success and failure show no digit and no character of it in either
// column. The long secret's hex inside a run of 200 digits is hidden; the
// dates, times and hash beside the short one stay whole.
TEST_F(PasswordFormsProgramTest, ASecretInAHexDumpShowsInNeitherColumnOfAnyLine) {
  using qel_fakes::mcp_server::DumpLayout;
  const std::vector<std::string> secrets = {"Qw7z", "Zr8yVb3", "Kx7mQ2pLw9Rt"};
  std::string dumps;
  for (const std::string& secret : secrets) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const std::string buffer = std::string(offset, '\0') + secret + std::string(20, '\0');
      for (const DumpLayout layout : {DumpLayout::HexdumpC, DumpLayout::Xxd, DumpLayout::OdX}) {
        dumps += fmt::format("dump of {} at {}:\n", secret.size(), offset) + qel_fakes::mcp_server::hex_dump(buffer, layout);
      }
    }
  }
  const std::string long_hex = "4b78376d5132704c77395274";
  const std::string run = "bytea: \\x" + std::string(100, 'c') + long_hex + std::string(76, '9') + "\n";
  const std::string beside = "at 2024-12-31 23:59:01 md5 5177377a5177377a5177377a5177377a\n";
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"dumps", dumps, false}, {"runs", run + beside, false}})));
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(seed(fmt::format("db-password-d{}::qel_road", i), secrets[i]));
  }
  for (const std::string& text : rac_texts("dumps")) {
    EXPECT_NE(text.find("dump of 12 at 15:"), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(shown_dump_bytes(text), "") << text;
  }
  for (const std::string& text : rac_texts("runs")) {
    EXPECT_EQ(text.find(long_hex), std::string::npos) << text;
    EXPECT_NE(text.find("bytea: \\x" + std::string(100, 'c') + kHiddenText + std::string(76, '9')), std::string::npos) << text;
    EXPECT_NE(text.find(beside), std::string::npos) << text;
  }
  const std::string written = written_after_stop();
  for (const std::string& secret : secrets) {
    EXPECT_EQ(written.find(qel_fakes::mcp_server::quoted_form("hex", secret)), std::string::npos) << secret;
  }
  EXPECT_EQ(written.find(long_hex), std::string::npos);
}

// Their characters stand in no row, so that any of them seen is the secret's.
const std::vector<std::string> kStoredForms = {"J", "j!", "Zj9V", "VjZ9~Jj", "JZ9jV!J9jVZ~"};
const std::vector<std::string> kUnstoredForms = {"V", "9~", "jV9Z", "Z9jJV~j", "V9~ZjJ9VjZ!J"};

// The row as it may come back, as `row_pattern` reads it.
const qel_base::regex::Regex& row_shape(const std::string& line, bool login_hidden = false) {
  static std::map<std::pair<std::string, bool>, qel_base::regex::Regex> shapes;
  if (const auto found = shapes.find({line, login_hidden}); found != shapes.end()) return found->second;
  const std::string pattern = "^" + row_pattern(line, login_hidden) + "$";
  auto compiled = qel_base::regex::Regex::compile(pattern);
  EXPECT_TRUE(compiled.has_value()) << pattern;
  return shapes.emplace(std::pair(line, login_hidden), std::move(*compiled)).first->second;
}

bool has_shape(const qel_base::regex::Regex& shape, const std::string& back) {
  const auto shaped = shape.find(back);
  return shaped && *shaped;
}

// A cookie line may be hidden to its end, its header kept: any cookie of it
// may be the session's.
bool hidden_to_its_end(const FormRow& row, const std::string& back) {
  const std::size_t head = row.line.find(": ");
  return row.source == "cookie header" && head != std::string::npos &&
         has_shape(row_shape(row.line.substr(0, head + 2) + "{s}"), back);
}

void expect_form(const FormRow& row, const std::string& secret, const std::string& back, const std::string& where) {
  if (row.hide) {
    EXPECT_EQ(bare(back).find(secret), std::string::npos) << where << " [" << row.source << "] " << secret << ": " << back;
  }
  EXPECT_TRUE(has_shape(row_shape(row.line), back) || hidden_to_its_end(row, back))
      << where << " [" << row.source << "] changed: " << back;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tool of the cluster server for each secret: its answer and its failures
// (isError and JSON-RPC) are the rows written with that secret, one a line,
// and before answering it writes each of them to its error stream, at a
// line's start after a line of its tag, "ERROR: row-<tool>-<row>|".
Json forms_script(const std::vector<std::string>& secrets, const std::vector<FormRow>& rows) {
  Json tools = Json::object();
  Json listed = Json::array();
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string name = fmt::format("forms{}", i);
    listed.push_back(noted_tool(name));
    listed.push_back(noted_tool(name + "_fails"));
    std::string text;
    Json before = Json::array();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::string line = written_row(rows[k].line, secrets[i]);
      text += line + "\n";
      before.push_back({{"stderr", fmt::format("ERROR: row-{}-{}|", i, k)}});
      before.push_back({{"stderr", line}});
    }
    before.push_back({{"stderr", kEndOfLines}});
    tools[name] = {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}};
    tools[name + "_fails"] = {{"tool_error", text}};
    listed.push_back(noted_tool(name + "_rpc"));
    tools[name + "_rpc"] = {{"error", {{"code", -32000}, {"message", text}}}};
  }
  return {{"extra_tools", listed}, {"tools", tools}};
}

struct Relayed {
  std::string where;
  std::string text;
};

// The relayed error-stream lines of the files by their tag: the daily
// file's messages and the error stream's text after the relay's target,
// each the line after its tag's.
std::map<std::string, std::vector<Relayed>> relayed_rows(const std::string& daily, const std::string& errors) {
  std::map<std::string, std::vector<Relayed>> rows;
  std::map<std::string, std::string> tags;  // the tag each file's next line is of
  const auto take = [&](const std::string& message, const std::string& where) {
    const std::size_t tag = message.find("row-");
    if (message.starts_with("ERROR: ") && tag != std::string::npos && message.ends_with("|")) {
      tags[where] = message.substr(tag, message.size() - 1 - tag);
      return;
    }
    if (const auto of = tags.find(where); of != tags.end()) {
      rows[of->second].push_back({where, message});
      tags.erase(of);
    }
  };
  for (const std::string& line : split_lines(daily)) {
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_object() && record.value("target", "") == "mcp.subprocess") {
      take(record["fields"].value("message", ""), "daily file");
    }
  }
  const std::string target = " mcp.subprocess: ";
  for (const std::string& line : split_lines(errors)) {
    const std::size_t at = line.find(target);
    if (at != std::string::npos) take(replaced(line.substr(at + target.size()), "\\u{9}", "\t"), "error stream");
  }
  return rows;
}

void PasswordFormsProgramTest::expect_rows_on_every_road(const std::vector<FormRow>& rows,
                                                         const std::vector<std::string>& secrets) {
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(secrets[i]);
    std::vector<std::string> texts = rac_texts(fmt::format("forms{}", i));
    texts.push_back(failure_text(fmt::format("forms{}_rpc", i)));
    for (std::size_t t = 0; t < texts.size(); ++t) {
      const std::vector<std::string> back = split_lines(texts[t]);
      ASSERT_EQ(back.size(), rows.size()) << texts[t];
      const char* road = t < 2 ? "success" : t == 2 ? "isError" : "JSON-RPC";
      for (std::size_t k = 0; k < rows.size(); ++k) expect_form(rows[k], secrets[i], back[k], road);
    }
  }
  written_after_stop(secrets.size());
  const auto relayed = relayed_rows(log_text(), stderr_text());
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const auto found = relayed.find(fmt::format("row-{}-{}", i, k));
      ASSERT_NE(found, relayed.end()) << "row " << k << " of " << secrets[i] << " was never relayed";
      EXPECT_EQ(found->second.size(), 2u) << rows[k].line;
      for (const Relayed& back : found->second) expect_form(rows[k], secrets[i], back.text, back.where);
    }
  }
}

// Every row of the forms table with secrets of 1, 2, 4, 7 and 12
// characters, stored and not: on the cluster server's success and failure
// and on its error stream, as the daily file and the program's error stream
// log it, a hidden row shows no character of the secret and keeps its other
// words, and a kept row (ports, ids, ordinary words) comes back as written.
TEST_F(PasswordFormsProgramTest, EveryFormOfTheTableIsHiddenOrKeptOnEveryRoad) {
  const std::vector<FormRow> rows = form_rows();
  ASSERT_GT(rows.size(), 80u);
  std::vector<std::string> secrets = kStoredForms;
  secrets.insert(secrets.end(), kUnstoredForms.begin(), kUnstoredForms.end());
  ASSERT_NO_FATAL_FAILURE(open_session(forms_script(secrets, rows)));
  for (std::size_t i = 0; i < kStoredForms.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(seed(fmt::format("db-password-f{}::qel_road", i), kStoredForms[i]));
  }
  expect_rows_on_every_road(rows, secrets);
}

// The tools' own password places (the Oracle tools, the Java key tools,
// htpasswd, PostgreSQL's role statements without WITH), a password or a
// token assigned to a name, the Russian label, and the tokens of the
// providers' shapes, with a secret of 12 characters stored and one no store
// holds: hidden on every road with their other words; what only looks like
// one (passwd's own lines, --password-stdin, token_type, max_tokens) stays
// as written.
TEST_F(PasswordFormsProgramTest, TheToolsOwnFormsAndSecretsOfAShapeAreHiddenOnEveryRoad) {
  const std::vector<FormRow> rows = form_rows("tool-forms.tsv");
  ASSERT_GT(rows.size(), 30u);
  const std::vector<std::string> secrets = {"Kx7mQ2pLw9Rt", "Zq4nW8vBy3Hs"};
  ASSERT_NO_FATAL_FAILURE(open_session(forms_script(secrets, rows)));
  ASSERT_NO_FATAL_FAILURE(seed("db-password-t0::qel_road", secrets[0]));
  expect_rows_on_every_road(rows, secrets);
}

// A JSON text a placeholder stands in already, masked again, and a stored
// password after 1C's /Pwd (no option of its): the placeholder keeps the
// string's quotes, so the JSON stays JSON, and /Pwd takes no placeholder of
// its own; on every road and in both logs.
TEST_F(PasswordFormsProgramTest, APlaceholderKeepsItsQuotesAndPwdIsNoGluedP) {
  const std::string secret = "Kx7mQ2pLw9Rt";
  const std::string json = "{\"password\": \"" + kHiddenText + "\", \"port\": 5432}";
  const std::string onec = "1cv8 DESIGNER /S srv\\buh /N adm /Pwd " + secret + " /Out x.log";
  const std::string text = json + "\n" + onec + "\n";
  Json before = Json::array({{{"stderr", "ERROR: row-json|"}}, {{"stderr", json}}, {{"stderr", "ERROR: row-onec|"}}, {{"stderr", onec}}, {{"stderr", kEndOfLines}}});
  const Json script{{"extra_tools", Json::array({noted_tool("quoted"), noted_tool("quoted_fails"), noted_tool("quoted_rpc")})},
                    {"tools",
                     {{"quoted", {{"structured", {{"note", text}, {"plain", "x"}}}, {"before", before}}},
                      {"quoted_fails", {{"tool_error", text}}},
                      {"quoted_rpc", {{"error", {{"code", -32000}, {"message", text}}}}}}}};
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  ASSERT_NO_FATAL_FAILURE(seed("db-password-q::qel_road", secret));
  const std::string& json_back = json;
  const auto expect_back = [&](const std::string& back, const std::string& where) {
    EXPECT_NE(back.find(json_back), std::string::npos) << where << ": " << back;
    EXPECT_TRUE(Json::parse(back.substr(0, back.find('\n')), nullptr, false).is_object()) << where << ": " << back;
    EXPECT_NE(back.find("/N user_"), std::string::npos) << where << ": " << back;
    EXPECT_NE(back.find(" /Pwd " + kHiddenText + " /Out x.log"), std::string::npos) << where << ": " << back;
  };
  const Json answer = call("1c-rac", "quoted");
  expect_back(answer["payload"]["result"].value("note", ""), "success");
  expect_back(failure_text("quoted_fails"), "isError");
  expect_back(failure_text("quoted_rpc"), "JSON-RPC");
  written_after_stop(1);
  const auto relayed = relayed_rows(log_text(), stderr_text());
  for (const char* tag : {"row-json", "row-onec"}) {
    const auto found = relayed.find(tag);
    ASSERT_NE(found, relayed.end()) << tag << " was never relayed";
    for (const Relayed& back : found->second) {
      const std::string& wanted = std::string(tag) == "row-json" ? json_back : " /Pwd " + kHiddenText + " /Out x.log";
      EXPECT_NE(back.text.find(wanted), std::string::npos) << back.where << ": " << back.text;
    }
  }
}

// A secret no store holds in a string of JSON, of JSON inside a string, of
// a YAML line, a connection string and SQL, as written and as it must come
// back on its first pass: the string's quotes stay around the placeholder,
// so that JSON stays JSON.
struct FirstPass {
  std::string written;
  std::string back;
  bool json = false;
};

std::vector<FirstPass> first_passes(const std::string& secret) {
  const std::string h(kHidden);
  const std::string escaped = "a \\\"" + secret + "\\\" c\\\\d";  // JSON's a "S" c\d
  return {{"{\"password\": \"" + secret + "\", \"port\": 5432}", "{\"password\": \"" + h + "\", \"port\": 5432}", true},
          {"{\"pwd\":\"" + secret + "\",\"port\":5432}", "{\"pwd\":\"" + h + "\",\"port\":5432}", true},
          {"{\"token\": \"" + secret + "\", \"expires\": 3600}", "{\"token\": \"" + h + "\", \"expires\": 3600}", true},
          {"{\"password\": \"" + escaped + "\", \"port\": 5432}", "{\"password\": \"" + h + "\", \"port\": 5432}", true},
          {"{\"log\": \"{\\\"password\\\": \\\"" + secret + "\\\"}\"}", "{\"log\": \"{\\\"password\\\": \\\"" + h + "\\\"}\"}", true},
          {"  db_password: \"" + secret + "\"", "  db_password: \"" + h + "\""},
          {"Database=buh;Pwd='" + secret + "';", "Database=buh;Pwd='" + h + "';"},
          {"ALTER ROLE r WITH PASSWORD '" + secret + "';", "ALTER ROLE r WITH PASSWORD '" + h + "';"},
          {"CREATE ROLE r LOGIN PASSWORD '" + secret + "';", "CREATE ROLE r LOGIN PASSWORD '" + h + "';"}};
}

// Each line on its first pass (a server's text) and on its second (the
// same server answering what came back) comes back as the row's `back`,
// a JSON line still JSON, on the success, isError and JSON-RPC roads; on
// the error stream both logs hold it so too (the logs' "***" in the quotes
// where a log rule hid it).
TEST_F(PasswordFormsProgramTest, AStringsQuotesStayAroundItsPlaceholderFromItsFirstPass) {
  const std::string secret = "Zq4nW8vBy3Hs";
  const std::vector<FirstPass> rows = first_passes(secret);
  std::string written;
  std::string back;
  Json before = Json::array();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    written += rows[k].written + "\n";
    back += rows[k].back + "\n";
    before.push_back({{"stderr", fmt::format("ERROR: row-q-{}|", k)}});
    before.push_back({{"stderr", rows[k].written}});
  }
  before.push_back({{"stderr", kEndOfLines}});
  Json tools = Json::object();
  Json listed = Json::array();
  for (const auto& [name, text] : {std::pair{std::string("first"), written}, std::pair{std::string("again"), back}}) {
    for (const char* road : {"", "_fails", "_rpc"}) listed.push_back(noted_tool(name + road));
    tools[name] = {{"structured", {{"note", text}, {"plain", "x"}}}};
    tools[name + "_fails"] = {{"tool_error", text}};
    tools[name + "_rpc"] = {{"error", {{"code", -32000}, {"message", text}}}};
  }
  tools["first"]["before"] = before;
  ASSERT_NO_FATAL_FAILURE(open_session({{"extra_tools", listed}, {"tools", tools}}));
  const auto expect_rows = [&](const std::string& text, const std::string& where) {
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), rows.size()) << where << ": " << text;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(lines[k], rows[k].back) << where;
      EXPECT_TRUE(!rows[k].json || Json::accept(lines[k])) << where << ": " << lines[k];
    }
  };
  for (const std::string name : {"first", "again"}) {
    SCOPED_TRACE(name);
    expect_rows(call("1c-rac", name)["payload"]["result"].value("note", ""), "success");
    expect_rows(failure_text(name + "_fails"), "isError");
    expect_rows(failure_text(name + "_rpc"), "JSON-RPC");
  }
  written_after_stop(1);
  const auto relayed = relayed_rows(log_text(), stderr_text());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto found = relayed.find(fmt::format("row-q-{}", k));
    ASSERT_NE(found, relayed.end()) << rows[k].written << " was never relayed";
    EXPECT_EQ(found->second.size(), 2u) << rows[k].written;
    for (const Relayed& line : found->second) {
      EXPECT_TRUE(line.text == rows[k].back || line.text == replaced(rows[k].back, kHidden, "***"))
          << line.where << ": " << line.text;
    }
  }
}

// A private key's block of 14 lines no store holds, as a text and as a
// service account's JSON "private_key" (its line breaks written \n), on the
// success, isError and JSON-RPC roads, and on the error stream as the JSON
// and as the block line by line, as both logs take them: no line of the
// key's body is readable, what stands around the key is.
TEST_F(PasswordFormsProgramTest, APrivateKeysBlockShowsNoLineOfItsBody) {
  std::vector<std::string> body;
  for (int i = 0; i < 14; ++i) body.push_back(fmt::format("MIIEvQIBADAN{:02}BgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKjMz", i));
  std::string block = "-----BEGIN PRIVATE KEY-----\n";
  for (const std::string& line : body) block += line + "\n";
  block += "-----END PRIVATE KEY-----";
  const std::string account = Json{{"type", "service_account"}, {"private_key", block + "\n"}, {"client_id", "1234"}}.dump();
  const std::string text = "key:\n" + block + "\nafter the key\n" + account + "\n";
  Json block_lines = Json::array({{{"stderr", "ERROR: row-key|"}}, {{"stderr", account}}, {{"stderr", "-----BEGIN PRIVATE KEY-----"}}});
  for (const std::string& line : body) block_lines.push_back({{"stderr", line}});
  block_lines.push_back({{"stderr", "-----END PRIVATE KEY-----"}});
  block_lines.push_back({{"stderr", kEndOfLines}});
  const Json script{{"extra_tools", Json::array({noted_tool("key"), noted_tool("key_fails"), noted_tool("key_rpc")})},
                    {"tools",
                     {{"key",
                       {{"structured", {{"note", text}, {"plain", "x"}}},
                        {"before", block_lines}}},
                      {"key_fails", {{"tool_error", text}}},
                      {"key_rpc", {{"error", {{"code", -32000}, {"message", text}}}}}}}};
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  const auto expect_back = [&](const std::string& back, const std::string& where, bool whole_text) {
    for (const std::string& line : body) EXPECT_EQ(back.find(line.substr(14)), std::string::npos) << where << ": " << back;
    if (whole_text) {
      EXPECT_NE(back.find("key:\n"), std::string::npos) << where << ": " << back;
      EXPECT_NE(back.find("\nafter the key\n"), std::string::npos) << where << ": " << back;
    }
    EXPECT_NE(back.find("\"client_id\":\"1234\""), std::string::npos) << where << ": " << back;
  };
  const Json answer = call("1c-rac", "key");
  expect_back(answer["payload"]["result"].value("note", ""), "success", true);
  expect_back(failure_text("key_fails"), "isError", true);
  expect_back(failure_text("key_rpc"), "JSON-RPC", true);
  written_after_stop(1);
  const auto relayed = relayed_rows(log_text(), stderr_text());
  const auto found = relayed.find("row-key");
  ASSERT_NE(found, relayed.end()) << "the key was never relayed";
  for (const Relayed& back : found->second) expect_back(back.text, back.where, false);
  const std::string logs = log_text() + stderr_text();
  for (const std::string& line : body) EXPECT_EQ(logs.find(line.substr(14)), std::string::npos) << line;
}

// PostgreSQL's role statements without WITH, with a password no store
// holds, in a technological log's Sql, Descr and Context, as the DBMS
// events print them: the events the service gets keep the statements'
// words and hold no password.
TEST_F(PasswordFormsProgramTest, ARoleStatementsPasswordIsHiddenInEveryPropertyOfTheTechnologicalLog) {
  const std::string secret = "Zq4nW8vBy3Hs";
  const std::vector<std::string> statements = {"CREATE ROLE r LOGIN PASSWORD '" + secret + "'",
                                               "ALTER ROLE r ENCRYPTED PASSWORD '" + secret + "'",
                                               "ALTER USER u PASSWORD '" + secret + "'"};
  fs::create_directories(root_ / "techlog" / "rphost_1234");
  std::ofstream out(root_ / "techlog" / "rphost_1234" / "24052113.log", std::ios::binary);
  int n = 0;
  for (const std::string& statement : statements) {
    const std::string quoted = "'" + replaced(statement, "'", "''") + "'";
    out << fmt::format("{:02}:{:02}.000001-10,DBMSSQL,2,process=rphost,Sql={}\n", n / 60, n % 60, quoted);
    ++n;
    out << fmt::format("{:02}:{:02}.000001-10,EXCP,1,process=rphost,Descr={},Context={}\n", n / 60, n % 60, quoted, quoted);
    ++n;
  }
  out.close();
  ASSERT_NO_FATAL_FAILURE(open_session(script({})));
  const std::string events = techlog_events();
  EXPECT_EQ(events.find(secret), std::string::npos) << events;
  for (const char* words : {"CREATE ROLE ", " LOGIN PASSWORD ", " ENCRYPTED PASSWORD ", "ALTER USER "}) {
    EXPECT_NE(events.find(words), std::string::npos) << words << " not in " << events;
  }
  for (const char* property : {"\"sql\"", "\"descr\"", "\"context\""}) {
    EXPECT_NE(events.find(property), std::string::npos) << property << " not in " << events;
  }
}

// A role statement's literal holding a quote a backslash escapes (MySQL's,
// PostgreSQL's without standard strings), with a password no store holds:
// no part of it after the escaped quote stands in any answer or in either
// log, and the statement's words stay.
TEST_F(PasswordFormsProgramTest, ALiteralsEscapedQuoteLeavesNoRestOfItsPasswordOnAnyRoad) {
  const std::vector<FormRow> rows = {{true, "escaped quote", R"(ALTER ROLE {u} WITH PASSWORD 'Vq4\'{s}' LOGIN)"},
                                     {true, "escaped double quote", R"(ALTER ROLE {u} PASSWORD "Vq4\"{s}" LOGIN)"}};
  const std::string secret = "Nz7Kp2XwHs4m";
  ASSERT_NO_FATAL_FAILURE(open_session(forms_script({secret}, rows)));
  std::vector<std::string> texts = rac_texts("forms0");
  texts.push_back(failure_text("forms0_rpc"));
  const std::string logs = written_after_stop(1);
  texts.push_back(logs);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(secret.substr(0, 6)), std::string::npos) << text.substr(0, 3000);
    EXPECT_NE(text.find(" WITH PASSWORD "), std::string::npos) << text.substr(0, 3000);
    EXPECT_NE(text.find(" LOGIN"), std::string::npos) << text.substr(0, 3000);
  }
}

// The forms a password's login stands in, as tools, connection strings and
// the 1C command line write it.
const std::vector<std::string> kLoginForms = {
    "psql -h {h} -U {u} buh",
    "PGPASSWORD={s} pg_dump -h {h} -U {u} buh",
    "mysqldump --user={u} --password={s} buh",
    "mysql -u {u} -p{s} -h {h} buh",
    "pg_dump --username {u} buh",
    "psql \"host={h} user={u} password={s}\"",
    "Server={h};User ID={u};Password={s};",
    "Driver={ODBC Driver 18 for SQL Server};Server={h};uid={u};pwd={s};",
    "Srvr=\"{h}\";Ref=\"buh\";Usr=\"{u}\";Pwd=\"{s}\";",
    "1cv8.exe DESIGNER /S {h}\\buh /N {u} /P {s}",
    "sqlplus {u}/{s}@db01",
    "htpasswd -b /etc/nginx/.htpasswd {u} {s}",
};

// A login of its own for each road and form, so that each answer is the
// first to name it.
std::string login_of(const std::string& road, std::size_t form) { return fmt::format("{}ivanov{}", road, form); }

// Each login form with a login no answer named before gives that login a
// user's pseudonym in the answer it stands in, on the success, isError and
// JSON-RPC roads and in both logs: never the login as written, never "***".
TEST_F(PasswordFormsProgramTest, APasswordFormsLoginIsAUsersPseudonymInItsFirstAnswerOnEveryRoad) {
  const std::string secret = "Zq4nW8vBy3Hs";
  const auto text_of = [&](const std::string& road) {
    std::string text;
    for (std::size_t k = 0; k < kLoginForms.size(); ++k) text += written_row(kLoginForms[k], secret, login_of(road, k)) + "\n";
    return text;
  };
  Json before = Json::array();
  for (std::size_t k = 0; k < kLoginForms.size(); ++k) {
    before.push_back({{"stderr", fmt::format("ERROR: row-log-{}|", k)}});
    before.push_back({{"stderr", written_row(kLoginForms[k], secret, login_of("log", k))}});
  }
  before.push_back({{"stderr", kEndOfLines}});
  const Json script{
      {"extra_tools", Json::array({noted_tool("logins"), noted_tool("logins_fails"), noted_tool("logins_rpc"), noted_tool("logins_log")})},
      {"tools",
       {{"logins", {{"structured", {{"note", text_of("ok")}, {"plain", "x"}}}}},
        {"logins_fails", {{"tool_error", text_of("iserr")}}},
        {"logins_rpc", {{"error", {{"code", -32000}, {"message", text_of("rpc")}}}}},
        {"logins_log", {{"structured", {{"note", "done"}, {"plain", "done"}}}, {"before", before}}}}}};
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  const auto expect_logins = [&](const std::string& back, std::size_t k, const std::string& road, const std::string& where) {
    EXPECT_TRUE(has_shape(row_shape(kLoginForms[k], true), back)) << where << ": " << back;
    EXPECT_EQ(back.find(login_of(road, k)), std::string::npos) << where << ": " << back;
    EXPECT_EQ(back.find("***"), std::string::npos) << where << ": " << back;
  };
  const Json answer = call("1c-rac", "logins");
  const std::vector<std::pair<std::string, std::string>> roads = {
      {"ok", answer["payload"]["result"].value("note", "")},
      {"iserr", failure_text("logins_fails")},
      {"rpc", failure_text("logins_rpc")}};
  for (const auto& [road, text] : roads) {
    const std::vector<std::string> back = split_lines(text);
    ASSERT_EQ(back.size(), kLoginForms.size()) << text;
    for (std::size_t k = 0; k < back.size(); ++k) expect_logins(back[k], k, road, road);
  }
  EXPECT_EQ(call("1c-rac", "logins_log").value("type", ""), "tool_result");
  written_after_stop(1);
  const auto relayed = relayed_rows(log_text(), stderr_text());
  for (std::size_t k = 0; k < kLoginForms.size(); ++k) {
    const auto found = relayed.find(fmt::format("row-log-{}", k));
    ASSERT_NE(found, relayed.end()) << kLoginForms[k] << " was never relayed";
    for (const Relayed& back : found->second) expect_logins(back.text, k, "log", back.where);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::password_forms
