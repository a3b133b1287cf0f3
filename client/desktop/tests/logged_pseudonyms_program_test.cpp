// What the program's own logs say of the values its answers hide, through
// the built program: a scripted 1c-rac lists hosts, an address and logins in
// its fields and words, then names them again on every road a server's text
// takes (its success, an isError answer, a JSON-RPC error, its error stream
// and junk on its standard output), before and after a restart; the daily
// file and the error stream name each value as the service got it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>

#include "session_program.hpp"

namespace qel_desktop::testing::logged_pseudonyms {
namespace {

using Json = nlohmann::json;

Json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

// The listing's values: hosts by their full names and an address in a host
// list, a login in a login list, a login after /N and an e-mail address in
// its words.
const std::vector<std::string> kListedHosts = {"srv-1c.corp.local", "10.0.0.5", "sql.corp.local"};
constexpr std::string_view kListedUser = "petrovl";
constexpr std::string_view kListingNote = "вход /N petrov2; ivanov@db-main.corp.local";

// The words every road says, `{0}`… standing for the listing's values.
constexpr std::string_view kWords = "узел {0}:1545 Srvr=\"{0}\" {3} /N {4} {5} {1} -S {2},1433";

std::string words(const std::vector<std::string>& values) {
  return fmt::format(fmt::runtime(kWords), values[0], values[1], values[2], values[3], values[4], values[5]);
}

const std::vector<std::string> kRealValues = {
    "srv-1c", "10.0.0.5", "sql", std::string(kListedUser), "petrov2", "ivanov@db-main.corp.local"};

// `listing` names the values; `words_*` say them on a road each, writing
// them on the error stream and as junk on standard output first.
Json script() {
  Json tools = Json::object();
  Json listed = Json::array();
  listed.push_back(listed_tool("listing", Json::object(),
                               {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}},
                                {"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}},
                                {"note", masked_as("freetext")}}));
  tools["listing"] = {{"structured", {{"hosts", kListedHosts}, {"users", {kListedUser}}, {"note", kListingNote}}}};
  const std::string said = words(kRealValues);
  const Json before = Json::array({{{"stderr", "ERROR: " + said}}, {{"stdout", "junk " + said}}});
  const Json note = {{"note", masked_as("freetext")}};
  for (const char* road : {"words_fine", "words_failed", "words_error"})
    listed.push_back(listed_tool(road, Json::object(), note));
  tools["words_fine"] = {{"structured", {{"note", said}}}, {"before", before}};
  tools["words_failed"] = {{"tool_error", said}, {"before", before}};
  tools["words_error"] = {{"error", {{"code", -32000}, {"message", said}, {"data", {{"human_message", said}}}}},
                          {"before", before}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

std::string said_text(const Json& answer) {
  if (answer.value("type", "") == "tool_result") return answer["payload"]["result"].value("note", "");
  return answer["payload"].value("human_message", "");
}

// The text as a JSON string writes it, without its quotes.
std::string escaped(const std::string& text) {
  const std::string dumped = Json(text).dump();
  return dumped.substr(1, dumped.size() - 2);
}

bool holds(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos || log.find(escaped(text)) != std::string::npos;
}

bool is_word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// Whether the log holds the value standing whole ("sql", not "sqlite").
bool holds_whole(const std::string& log, const std::string& value) {
  for (std::size_t at = log.find(value); at != std::string::npos; at = log.find(value, at + 1)) {
    const std::size_t end = at + value.size();
    if ((at == 0 || !is_word_byte(log[at - 1])) && (end == log.size() || !is_word_byte(log[end]))) return true;
  }
  return false;
}

class LoggedPseudonymsProgramTest : public SessionProgram {
 protected:
  // The program on the service's session: a new connection each start.
  void open() {
    ASSERT_NO_FATAL_FAILURE(launch(script()));
    const std::string session_url = service_.url() + "/session";
    link_->request("qel/api_key.set", Json{{"api_key", "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe"}});
    const Json extra{{"cluster_address", "srv-2c"}, {"db_server", "db-main.corp.local"}};
    link_->invoke("profile_set", Json{{"patch",
                                       {{"tenant_id", "default"},
                                        {"ws_endpoint", session_url},
                                        {"api_key_alias", "com.qel.default.api-key::primary"},
                                        {"extra", extra}}}});
    link_->invoke("profile_commit", Json::object());
    link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
    ASSERT_TRUE(service_.wait_for_request(connection_));
    ASSERT_TRUE(service_.wait_for_frames(connection_, 1));
  }

  Json call(const std::string& tool_name) {
    return answer_to(service_, connection_,
                     tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
  }

  // The pseudonyms the listing's answer gives its values, in kRealValues' order.
  std::vector<std::string> listed_pseudonyms() {
    const Json result = call("listing")["payload"]["result"];
    std::vector<std::string> out = result.value("hosts", std::vector<std::string>());
    const std::string note = result.value("note", "");
    const std::set<std::string> in_note = pseudonyms_in(note);
    EXPECT_EQ(out.size(), 3u) << result.dump();
    EXPECT_EQ(in_note.size(), 2u) << note;
    out.push_back(result["users"][0].get<std::string>());
    const std::size_t user = note.find("user_");
    const std::size_t email = note.find("email_");
    EXPECT_NE(user, std::string::npos) << note;
    EXPECT_NE(email, std::string::npos) << note;
    out.push_back(note.substr(user, 13));
    out.push_back(note.substr(email, 14));
    return out;
  }

  // The words on every road, as the service gets them.
  void expect_roads(const std::string& masked) {
    for (const char* road : {"words_fine", "words_failed", "words_error"}) {
      EXPECT_EQ(said_text(call(road)), masked) << road;
    }
    // A call's error-stream lines are logged once its answer's pairs are.
    EXPECT_TRUE(wait_for_log("ERROR: узел", 3 * runs_, std::chrono::seconds(10)));
  }

  // The daily file and the error stream: each road's line with the words as
  // the service got them, and no value the listing or the profile named.
  void expect_logs(const std::string& masked) {
    ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 2 * runs_, std::chrono::seconds(10)));
    stop();
    for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
      SCOPED_TRACE(where);
      for (const std::string road : {"ERROR: ", "junk ", "failed: "}) {
        EXPECT_TRUE(holds(log, road + masked)) << road << masked << "\n" << log.substr(0, 6000);
      }
      for (const std::string& real : kRealValues) EXPECT_FALSE(holds_whole(log, real)) << real;
      for (const char* real : {"srv-2c", "db-main", "petrov"}) EXPECT_EQ(log.find(real), std::string::npos) << real;
    }
  }

  std::size_t connection_ = 0;
  std::size_t runs_ = 1;
  int calls_ = 0;
};

// Hosts, an address and logins a listing named, in its fields and its
// words, are named in the logs on every road by the pseudonyms the service
// got, the address as the host it was listed as; after a restart too.
TEST_F(LoggedPseudonymsProgramTest, TheLogsNameEveryValueTheAnswersHideByItsAnswersPseudonymOnEveryRoad) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::vector<std::string> pseudonyms = listed_pseudonyms();
  ASSERT_EQ(pseudonyms.size(), kRealValues.size());
  ASSERT_TRUE(pseudonyms[1].starts_with("host_")) << pseudonyms[1];
  const std::string masked = words(pseudonyms);
  expect_roads(masked);
  stop();

  ++connection_;
  ++runs_;
  ASSERT_NO_FATAL_FAILURE(open());
  expect_roads(masked);
  expect_logs(masked);
}

// A line of the program's own, as the page writes one, quoting command
// lines and connection strings with the logins a listing named; `{0}` the
// listed login, `{1}` the one after /N.
constexpr std::string_view kOwnLine =
    "запуск: 1cv8 DESIGNER /N {1} /P pw-1a; mysqldump --user={0} --password=pw-2b buh; "
    "Server=db;User ID={0};Password=pw-3c; psql -h db -U {1} buh; /N\"{0}\" готово";

// The program's own event, which no server's mask ever saw, names each
// login a listing hid by the pseudonym the service got, in both logs; the
// passwords beside them stay hidden and "***" never stands for a login.
TEST_F(LoggedPseudonymsProgramTest, TheProgramsOwnLinesNameTheLoginsOfTheirCommandLinesByTheirPseudonyms) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::vector<std::string> pseudonyms = listed_pseudonyms();
  ASSERT_EQ(pseudonyms.size(), kRealValues.size());
  const std::string line = fmt::format(fmt::runtime(kOwnLine), kListedUser, "petrov2");
  link_->request("qel.log.write", Json{{"level", "warn"}, {"message", line}});
  ASSERT_TRUE(wait_for_log("запуск: 1cv8 DESIGNER"));
  stop();
  const std::string named = fmt::format(fmt::runtime(kOwnLine), pseudonyms[3], pseudonyms[4]);
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    const std::size_t at = log.find("запуск: 1cv8 DESIGNER");
    ASSERT_NE(at, std::string::npos);
    const std::string written = log.substr(at, log.find('\n', at) - at);
    for (const std::string login : {"/N ", "--user=", "User ID=", "-U "}) {
      const std::size_t place = written.find(login);
      ASSERT_NE(place, std::string::npos) << login << " in " << written;
      EXPECT_TRUE(written.substr(place + login.size()).starts_with("user_")) << login << " in " << written;
    }
    for (const std::string& pseudonym : {pseudonyms[3], pseudonyms[4]}) {
      EXPECT_NE(written.find(pseudonym), std::string::npos) << pseudonym << " in " << written;
    }
    for (const char* real : {"petrov", "pw-1a", "pw-2b", "pw-3c"}) EXPECT_EQ(written.find(real), std::string::npos) << real;
  }
}

// A listing of more values than the mask's recent layer takes: a host, a
// login and an e-mail address a row, each of its own.
constexpr std::size_t kManyRows = 1'500;

std::vector<std::string> row_values(std::size_t row) {
  return {fmt::format("node{:05}.corp.local", row), fmt::format("oper{:05}", row),
          fmt::format("mail{:05}@corp.local", row)};
}

// The rows named on the error stream after the answer.
const std::vector<std::size_t> kNamedRows = {7, 700, kManyRows - 1};

std::string named_words(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& values : rows) out += fmt::format(" узел {0}:1545 вход -U{1} /N {1} почта {2};", values[0], values[1], values[2]);
  return out;
}

Json many_script() {
  Json rows = Json::array();
  for (std::size_t row = 0; row < kManyRows; ++row) {
    const auto values = row_values(row);
    rows.push_back({{"host", values[0]}, {"user", values[1]}, {"email", values[2]}});
  }
  std::vector<std::vector<std::string>> named;
  for (const std::size_t row : kNamedRows) named.push_back(row_values(row));
  const std::string said = named_words(named);
  const Json row_schema{{"type", "object"},
                        {"properties",
                         {{"host", masked_as("pii.hostname")}, {"user", masked_as("pii.user_login")},
                          {"email", masked_as("pii.email")}}}};
  Json listed = Json::array({listed_tool("many", Json::object(), {{"rows", {{"type", "array"}, {"items", row_schema}}}})});
  Json tools = Json::object();
  tools["many"] = {{"structured", {{"rows", rows}}},
                   {"after", Json::array({{{"stderr", "ERROR: after" + said}}, {{"stderr", "WARNING: done"}}})}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

// An answer of more values than the mapping's recent layer takes, followed
// in the same call by error-stream lines naming some of them: both logs
// name them by the pseudonyms the service got in that answer.
TEST_F(LoggedPseudonymsProgramTest, ALargeAnswersValuesReachTheLogsBeforeTheLinesAfterIt) {
  ASSERT_NO_FATAL_FAILURE(launch(many_script()));
  const std::string session_url = service_.url() + "/session";
  link_->request("qel/api_key.set", Json{{"api_key", "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe"}});
  link_->invoke("profile_set", Json{{"patch",
                                     {{"tenant_id", "default"},
                                      {"ws_endpoint", session_url},
                                      {"api_key_alias", "com.qel.default.api-key::primary"},
                                      {"extra", Json::object()}}}});
  link_->invoke("profile_commit", Json::object());
  link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
  ASSERT_TRUE(service_.wait_for_request(0));
  ASSERT_TRUE(service_.wait_for_frames(0, 1));
  const Json result = call("many")["payload"]["result"];
  ASSERT_EQ(result["rows"].size(), kManyRows) << result.dump().substr(0, 400);
  std::vector<std::vector<std::string>> pseudonyms;
  for (const std::size_t row : kNamedRows) {
    const Json& masked = result["rows"][row];
    pseudonyms.push_back({masked.value("host", ""), masked.value("user", ""), masked.value("email", "")});
  }
  ASSERT_TRUE(wait_for_log("WARNING: done"));
  stop();
  const std::string masked = "after" + named_words(pseudonyms);
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(holds(log, masked)) << masked << "\n" << log.substr(std::min(log.find("ERROR: after"), log.size()), 2000);
    for (const std::size_t row : kNamedRows) {
      for (const std::string& real : row_values(row)) EXPECT_FALSE(holds_whole(log, real)) << real;
    }
  }
}

}  // namespace
}  // namespace qel_desktop::testing::logged_pseudonyms
