// Stored secrets wherever they stand, through the built program and a
// cluster server that quotes them: glued to letters and digits, in each of
// the byte forms a Windows program writes text in and each of the text
// forms bytes are printed in, misread in another code page, stored by the
// seeding tool while the program runs, and after the key of a password
// pattern, which keeps its words.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "qel_base/unicode.hpp"
#include "qel_fakes/quoted_forms.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::whole_secret {
namespace {

using Json = nlohmann::json;
using qel_base::unicode::CodePage;
using qel_fakes::mcp_server::base64_of;
using qel_fakes::mcp_server::utf16le_of;

const std::string kBase = "4f1e0c2a-5b6a-4c3d-8e2f-0a1b2c3d4e5f";
// Ten characters; Cyrillic letters and digits; a quote, a backslash and
// Cyrillic letters among Latin ones.
const std::string kDb = "Kx7mQ2pLw9";
const std::string kCluster = "Жук2024Крот";
const std::string kInfobase = "EsDb-Stored-4q\"Бд\\x";
const std::vector<std::string> kSecrets = {kDb, kCluster, kInfobase};
const std::string kHiddenText(kHidden);

// Tools of the cluster server: each answers `text` in a masked and an
// unmasked member, or fails with it, and quotes it on its error stream
// first.
Json script(const std::vector<std::pair<std::string, std::string>>& answers, Json stderr_lines = Json::array()) {
  Json tools = Json::object();
  Json listed = Json::array();
  for (const auto& [name, text] : answers) {
    listed.push_back(noted_tool(name));
    listed.push_back(noted_tool(name + "_fails"));
    const Json before = Json::array({{{"stderr", "ERROR: " + text}}});
    tools[name] = {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}};
    tools[name + "_fails"] = {{"tool_error", text}, {"before", before}};
  }
  return {{"extra_tools", listed},
          {"tools", tools},
          {"methods", {{"initialize", {{"builtin", true}, {"after", std::move(stderr_lines)}}}}}};
}

std::string hex_of(std::string_view bytes, std::string_view prefix, std::string_view separator, bool upper) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    out += prefix;
    out += fmt::format(fmt::runtime(upper ? "{:02X}" : "{:02x}"), static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

std::string url_safe(std::string base64) {
  std::ranges::replace(base64, '+', '-');
  std::ranges::replace(base64, '/', '_');
  return base64;
}

// The base64 characters that stand for `bytes` alone when they start at
// byte `offset` of a longer encoded text, and that text.
std::pair<std::string, std::string> inner_base64(std::string_view bytes, std::size_t offset) {
  const std::string text = base64_of(std::string(offset, 'q') + std::string(bytes) + "qq");
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t end = 8 * (offset + bytes.size()) / 6;
  return {text.substr(first, end - first), text};
}

// Every byte outside printable ASCII, and every second byte, percent-escaped.
std::string some_percent(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool escaped = i % 2 == 0 || byte < 0x21 || byte > 0x7E || byte == '%';
    out += escaped ? fmt::format("%{:02X}", byte) : std::string(1, bytes[i]);
  }
  return out;
}

std::vector<std::string> byte_forms(const std::string& secret) {
  std::string big = utf16le_of(secret);
  for (std::size_t i = 0; i + 1 < big.size(); i += 2) std::swap(big[i], big[i + 1]);
  std::vector<std::string> forms = {secret, utf16le_of(secret), big};
  for (const CodePage page : {CodePage::Windows1251, CodePage::Cp866, CodePage::Koi8R}) {
    if (auto bytes = qel_base::unicode::to_code_page(secret, page)) forms.push_back(std::move(*bytes));
  }
  return forms;
}

// One printed form of a secret: what the server writes (`written`) and what
// of it must not reach the service or a file (`core`).
struct Printed {
  std::string written;
  std::string core;
};

// The product of the secret's byte forms and the text forms bytes are
// printed in, and its UTF-8 and code-page bytes as a reader of another code
// page spells them.
std::vector<Printed> printed_forms(const std::string& secret) {
  std::vector<Printed> forms;
  const auto add = [&forms](std::string written, std::string core) {
    if (std::ranges::find(forms, written, &Printed::written) == forms.end()) forms.push_back({std::move(written), std::move(core)});
  };
  for (const std::string& bytes : byte_forms(secret)) {
    for (const char* prefix : {"", "\\x", "0x", "%"}) {
      for (const char* separator : {"", " ", ":", "-", ",", ", ", ";", ": "}) {
        for (const bool upper : {false, true}) {
          const std::string hex = hex_of(bytes, prefix, separator, upper);
          add(hex, hex);
        }
      }
    }
    for (const bool url : {false, true}) {
      const std::string whole = base64_of(bytes);
      add(url ? url_safe(whole) : whole, url ? url_safe(whole) : whole);
      for (std::size_t offset = 0; offset < 3; ++offset) {
        auto [core, text] = inner_base64(bytes, offset);
        add(url ? url_safe(text) : text, url ? url_safe(core) : core);
      }
    }
    const std::string some = some_percent(bytes);
    add(some, some);
  }
  for (const std::string& bytes : byte_forms(secret)) {
    if (bytes.find('\0') != std::string::npos) continue;
    for (const CodePage page : {CodePage::Windows1251, CodePage::Cp866, CodePage::Latin1}) {
      const std::string read = qel_base::unicode::from_code_page(bytes, page);
      if (read != secret) add(read, read);
    }
  }
  return forms;
}

// What must reach no answer and no file: the cores, JSON-escaped too.
void expect_none_of(const std::string& text, const std::vector<std::string>& cores, const char* where) {
  for (const std::string& core : cores) {
    for (const std::string& form : json_forms(core)) {
      const auto at = text.find(form);
      EXPECT_EQ(at, std::string::npos) << where << ": " << form << " in …"
                                       << text.substr(at == std::string::npos ? 0 : (at > 200 ? at - 200 : 0), 400);
    }
  }
}

class WholeSecretProgramTest : public SessionProgram {
 protected:
  // The program on the service's session, the three secrets stored in its
  // profile, its servers playing `script`.
  void open_session(const Json& script) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([&] {
      return Json{{"server_os", "linux"},
                  {"cluster_id", "cl-1"},
                  {"cluster_address", "srv-1c"},
                  {"cluster_admin_user", "adm"},
                  {"cluster_password_alias", store_secret(*link_, "cluster-password", "adm", kCluster)},
                  {"infobase_admin_user", "ib_admin"},
                  {"infobase_password_alias", store_secret(*link_, "infobase-password", "ib_admin", kInfobase)},
                  {"dbms_kind", "PostgreSQL"},
                  {"db_host", "127.0.0.1"},
                  {"db_port", 5432},
                  {"db_user_alias", "qel_road"},
                  {"db_password_alias", store_secret(*link_, "db-password", "qel_road", kDb)},
                  {"infobases", Json::array({{{"id", kBase}, {"name", "Склад"}, {"db_name", "sklad"}}})}};
    });
  }

  Json call(const std::string& tool_name) {
    return call_cluster(fmt::format("c-{}-{}", tool_name, ++calls_), tool_name, Json::object());
  }

  // The tool's success in both members and its failure, each as the
  // service gets it.
  std::vector<std::string> answered_texts(const std::string& tool_name) {
    std::vector<std::string> texts;
    const Json answer = call(tool_name);
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
    for (const char* member : {"note", "plain"}) {
      const Json& text = answer["payload"]["result"][member];
      EXPECT_TRUE(text.is_string()) << answer.dump().substr(0, 500);
      texts.push_back(text.is_string() ? text.get<std::string>() : "");
    }
    const Json failed = call(tool_name + "_fails");
    EXPECT_EQ(failed.value("type", ""), "tool_error") << failed.dump().substr(0, 500);
    texts.push_back(failed.dump(-1, ' ', false));
    return texts;
  }

  // The program stopped; its daily files and its error stream.
  std::string written_after_stop() {
    EXPECT_TRUE(wait_for_log("tool_call executed and masked", 1, std::chrono::seconds(10)));
    stop();
    return log_text() + "\n" + stderr_text();
  }

  int calls_ = 0;
};

// Glued to letters and digits on both sides or one: hidden in the service's
// success and failure, in the daily file and on the error stream, the words
// around kept.
TEST_F(WholeSecretProgramTest, AWholeSecretTouchedByLettersOrDigitsIsHiddenOnEveryRoad) {
  const std::string glued = "passwordKx7mQ2pLw9end x Kx7mQ2pLw9abc 2024Kx7mQ2pLw977 парольЖук2024Кротключ "
                            "passwordwordEsDb-Stored-4q\"Бд\\x end";
  const std::string h = kHiddenText;
  const std::string hidden = "password" + h + "end x " + h + "abc 2024" + h + "77 пароль" + h + "ключ passwordword" + h + " end";
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"glued", glued}})));
  for (const std::string& text : answered_texts("glued")) {
    EXPECT_NE(text.find(text.starts_with("{") ? nlohmann::json(hidden).dump().substr(1, 60) : hidden), std::string::npos) << text;
    expect_none_of(text, kSecrets, "service");
  }
  expect_none_of(written_after_stop(), kSecrets, "files");
}

// Stored by the seeding tool while the program runs, under an alias no
// profile names: hidden in the very next answer that quotes it, and in the
// files.
TEST_F(WholeSecretProgramTest, ASecretTheSeedingToolStoresWhileTheProgramRunsIsHiddenInTheNextAnswer) {
  const std::string seeded = "Sd5eedXq81";
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"seeded", "connection: host=db1 pw=<" + seeded + ">"}})));
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password-seeded::qel_road", seeded));
  for (const std::string& text : answered_texts("seeded")) expect_none_of(text, {seeded}, "service");
  expect_none_of(written_after_stop(), {seeded}, "files");
}

// Stored by the seeding tool, then the machine key unreadable for a while
// around the program's next use of the mask: once the key is back, every
// answer and line quoting the secret has it hidden, with no other change to
// the store.
TEST_F(WholeSecretProgramTest, ASecretSeededWhileTheStoreIsUnreadableIsHiddenOnceItIsReadable) {
  const std::string seeded = "Xs7eedQq42";
  ASSERT_NO_FATAL_FAILURE(
      open_session(script({{"seeded", "connection: host=db1 pw=<" + seeded + ">"}, {"unrelated", "nothing to hide"}})));
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password-seeded::qel_road", seeded));
  const fs::path key = root_ / "programdata" / "qel" / "machine.key";
  fs::rename(key, root_ / "machine.key.away");
  call("unrelated");
  fs::rename(root_ / "machine.key.away", key);
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : answered_texts("seeded")) expect_none_of(text, {seeded}, "service");
  }
  expect_none_of(written_after_stop(), {seeded}, "files");
}

// The lines of the daily file and of the error stream at warning level
// that tell of the secret store failing to be read: the store's own and the
// mask's (a call that fails for want of a secret is a failure of its own).
std::vector<std::string> store_warnings(const std::string& daily, const std::string& error_stream) {
  std::vector<std::string> out;
  const auto about_the_store = [](const std::string& line) {
    return line.find("machine secret store is unreadable") != std::string::npos ||
           line.find("not read into the mask") != std::string::npos ||
           line.find("файл хранилища секретов не открылся") != std::string::npos;
  };
  std::istringstream daily_lines(daily);
  for (std::string line; std::getline(daily_lines, line);) {
    const Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("level", "") == "WARN" && about_the_store(line)) out.push_back(line);
  }
  std::istringstream stream_lines(error_stream);
  for (std::string line; std::getline(stream_lines, line);) {
    if (line.find(" WARN ") != std::string::npos && about_the_store(line)) out.push_back(line);
  }
  return out;
}

// The machine key away while the store changes ten times under the running
// program, each change tried at the next call (which fails for want of the
// cluster's password): one warning in the daily file and one on the error
// stream, whatever tried the store.
TEST_F(WholeSecretProgramTest, AStoreUnreadableWhileItChangesIsWarnedOnce) {
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"unrelated", "nothing to hide"}})));
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password-seeded::qel_road", "Xw8eedQq17"));
  const fs::path key = root_ / "programdata" / "qel" / "machine.key";
  const fs::path store = data_dir() / "secrets.dat";
  fs::rename(key, root_ / "machine.key.away");
  const auto written = fs::last_write_time(store);
  for (int change = 1; change <= 10; ++change) {
    fs::last_write_time(store, written + std::chrono::seconds(change));
    EXPECT_EQ(call("unrelated").value("type", ""), "tool_error") << change;
  }
  fs::rename(root_ / "machine.key.away", key);
  EXPECT_EQ(call("unrelated").value("type", ""), "tool_result");
  EXPECT_TRUE(wait_for_log("tool_call executed and masked", 1, std::chrono::seconds(10)));
  stop();
  const std::vector<std::string> warned = store_warnings(log_text(), stderr_text());
  ASSERT_EQ(warned.size(), 2u) << fmt::format("{}", fmt::join(warned, "\n"));
  for (const std::string& line : warned) EXPECT_NE(line.find("machine secret store is unreadable"), std::string::npos) << line;
}

// A secret under four characters cannot be told from ordinary text: stored
// in turn, none of them takes a piece of the dates, times, numbers, host
// names, addresses or JSON a server answers, on either road; the password
// patterns, which name it, hide it.
TEST_F(WholeSecretProgramTest, AShortSecretLeavesOrdinaryValuesWholeAndPasswordPatternsHideIt) {
  const std::string ordinary =
      "45:31.123004-1,CALL,1,process=rphost,p:processName=buh,t:computerName=srv-1c-01,Memory=-2048,Usr=Иванов\n"
      "2024-12-31T23:59:01 Information Сеанс 1 of 1 sessions; host srv-1c-01 at 10.0.0.1:1541; load 1.5, -12, 12:30\n"
      "{\"when\":\"2024-12-31 12:00:01\",\"delta\":-1.25,\"ip\":\"192.168.1.12\",\"text\":\"a \\\"quoted\\\" word\"}";
  const std::vector<std::string> shorts = {"-", ":", "\"", "1", "12"};
  std::vector<std::pair<std::string, std::string>> answers = {{"ordinary", ordinary}};
  for (std::size_t i = 0; i < shorts.size(); ++i) {
    answers.emplace_back(fmt::format("patterns{}", i), "Password=" + shorts[i] + ";\nPGPASSWORD=" + shorts[i] + "\n");
  }
  ASSERT_NO_FATAL_FAILURE(open_session(script(answers)));
  // The answers' texts, the failure's without the frame's own ids.
  const auto texts = [this] {
    std::vector<std::string> answered = answered_texts("ordinary");
    answered.back() = Json::parse(answered.back())["payload"].value("human_message", "");
    return answered;
  };
  const std::vector<std::string> whole = texts();
  for (std::size_t i = 0; i < shorts.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-short{}::qel_road", i), shorts[i]));
    EXPECT_EQ(texts(), whole) << shorts[i];
    // A quote opens a quoted value, hidden with its quotes to the next one.
    const Json answer = call(fmt::format("patterns{}", i));
    const std::string note = answer["payload"]["result"].value("note", "");
    EXPECT_TRUE(note.starts_with("Password=" + kHiddenText)) << answer.dump();
    EXPECT_EQ(note.find("=" + shorts[i]), std::string::npos) << answer.dump();
    if (shorts[i] != "\"") {
      EXPECT_NE(note.find("PGPASSWORD=" + kHiddenText), std::string::npos) << answer.dump();
    }
  }
}

// A server's failure quoting passwords after their keys: the placeholder
// each becomes reaches the service and the daily file whole, the words
// around it kept, for a stored password and one no store holds.
TEST_F(WholeSecretProgramTest, AFailuresPlaceholdersReachTheServiceAndTheFileWhole) {
  const auto quoted = [](const std::string& password) {
    return "Server=db; Password=" + password + "; Database=buh\nDriver=x;Pwd=" + password + ";Port=5432\nrac --cluster-pwd=" +
           password + " cluster list\nALTER ROLE x WITH PASSWORD = " + password + " VALID UNTIL 'infinity'";
  };
  const std::string hidden = quoted(kHiddenText);
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"quotes", quoted(kDb) + "\n" + quoted("Zq8wNotStored1")}})));
  for (const std::string& answered : answered_texts("quotes")) {
    EXPECT_NE(answered.find(answered.starts_with("{") ? Json(hidden).dump().substr(1, 100) : hidden), std::string::npos) << answered;
    EXPECT_EQ(answered.find("***"), std::string::npos) << answered;
  }
  const std::string written = written_after_stop();
  EXPECT_NE(written.find(Json(hidden).dump().substr(1, 100)), std::string::npos) << written.substr(0, 4000);
  EXPECT_EQ(written.find("*** секрет]"), std::string::npos) << written.substr(0, 4000);
}

// Every printed form of each secret's every byte form on the service's
// road; and the secrets' raw Windows-1251, CP866 and KOI8-R bytes on the
// error stream, which leave no form in the files.
TEST_F(WholeSecretProgramTest, EveryByteAndTextFormOfASecretIsHidden) {
  std::string text;
  std::vector<std::string> cores;
  for (const std::string& secret : kSecrets) {
    for (Printed& form : printed_forms(secret)) {
      text += "form=<" + form.written + ">\n";
      cores.push_back(std::move(form.core));
    }
  }
  Json raw_lines = Json::array();
  for (const std::string& secret : kSecrets) {
    for (const std::string& bytes : byte_forms(secret)) {
      if (bytes == secret || bytes.find('\0') != std::string::npos) continue;
      raw_lines.push_back({{"stderr_hex", hex_of("ERROR: login " + bytes + " end\n", "", " ", false)}});
    }
  }
  ASSERT_FALSE(raw_lines.empty());
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"forms", text}}, raw_lines)));
  for (const std::string& answered : answered_texts("forms")) expect_none_of(answered, cores, "service");
  const std::string written = written_after_stop();
  EXPECT_NE(written.find("ERROR: login"), std::string::npos) << "the raw lines were not relayed";
  expect_none_of(written, cores, "files");
  for (const std::string& secret : kSecrets) {
    for (const std::string& bytes : byte_forms(secret)) EXPECT_EQ(written.find(bytes), std::string::npos) << hex_of(bytes, "", " ", false);
  }
}

// A password pattern's key, and a URL's scheme and host, stay around the
// hidden password, a stored one and one no store holds; the URL's login, a
// user's name, gets a user's pseudonym.
TEST_F(WholeSecretProgramTest, APasswordPatternHidesThePasswordAlone) {
  const auto url = [](const std::string& password) { return "postgresql://buh_app:" + password + "@db.local:5432/buh"; };
  const auto keys = [](const std::string& password) {
    return "PGPASSWORD=" + password + "\nServer=db;Password=" + password + ";Database=buh";
  };
  ASSERT_NO_FATAL_FAILURE(open_session(script({{"patterns", url(kDb) + " " + keys(kDb) + "\n" + url("Zq8wNotStored1") +
                                                                  " " + keys("Zq8wNotStored1")}})));
  const Json answer = call("patterns");
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const std::string note = answer["payload"]["result"].value("note", "");
  const std::size_t from = std::string_view("postgresql://").size();
  const std::string login = note.substr(from, note.find(':', from) - from);
  EXPECT_TRUE(login.starts_with("user_")) << note;
  const std::string hidden_url = "postgresql://" + login + ":" + kHiddenText + "@db.local:5432/buh";
  EXPECT_EQ(note, hidden_url + " " + keys(kHiddenText) + "\n" + hidden_url + " " + keys(kHiddenText));
}

}  // namespace
}  // namespace qel_desktop::testing::whole_secret
