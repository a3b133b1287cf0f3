// Logins through the built program: a scripted 1c-rac says lines that name
// logins after the keys and switches tools write them after, and words that
// name no user there, on every road a server's text takes (a success's
// text, an isError answer, a JSON-RPC error, its error stream, junk on its
// standard output). A login is hidden alone under its one pseudonym, which
// the mapping holds, the rest of its line as written; the words that name no
// user and a login's domain come back as written, in later answers, in a new
// conversation and after a restart; the logs say each line as the service got
// it. QEL_PROPERTY_SEED replays another seed of the property.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <regex>
#include <sstream>

#include <sqlite3.h>

#include "qel_base/unicode.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/ordinary_words.hpp"
#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::login_words {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kSeed = 20270101;

Json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, "\\$&");
}

constexpr std::array<const char*, 3> kRoads = {"fine", "failed", "error"};

// Three tools that say `lines` on a road each (`name`_fine, _failed, _error),
// the error stream and standard output saying them first.
void add_roads(Json& listed, Json& tools, const std::string& name, const std::vector<std::string>& lines) {
  const std::string said = joined(lines);
  Json stream = Json::array();
  for (const std::string& line : lines) {
    stream.push_back({{"stderr", "ERROR: " + line}});
    stream.push_back({{"stdout", "junk " + line}});
  }
  for (const char* road : kRoads) listed.push_back(listed_tool(name + "_" + road, Json::object(), {{"note", masked_as("freetext")}}));
  tools[name + "_fine"] = {{"structured", {{"note", said}}}, {"before", stream}};
  tools[name + "_failed"] = {{"tool_error", said}, {"before", stream}};
  tools[name + "_error"] = {{"error", {{"code", -32000}, {"message", said}, {"data", {{"human_message", said}}}}},
                            {"before", stream}};
}

std::string said_text(const Json& answer) {
  if (answer.value("type", "") == "tool_result") return answer["payload"]["result"].value("note", "");
  return answer["payload"].value("human_message", "");
}

class LoginWordsProgramTest : public SessionProgram {
 protected:
  // The program on the service's session (a new connection each start), an
  // infobase in its profile for conversations to be bound to.
  void open(const Json& script) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session(
        [] {
          return Json{{"cluster_address", "srv-9c"},
                      {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}};
        },
        connection_);
  }

  void restart(const Json& script) {
    stop();
    ++connection_;
    ASSERT_NO_FATAL_FAILURE(open(script));
  }

  // A conversation on the infobase, as the window starts it and the service
  // takes it up: its session id.
  Json start_conversation() {
    const std::size_t seen = service_.frames(connection_).size();
    const std::size_t seen_texts = service_.texts(connection_).size();
    link_->request("qel/session.start", Json{{"skill_id", "diag"}, {"infobase_id", "ib-7"}});
    std::string trace_id;
    for (std::size_t wanted = seen + 1; trace_id.empty() && service_.wait_for_frames(connection_, wanted); ++wanted) {
      const auto texts = service_.texts(connection_);
      for (std::size_t i = seen_texts; i < texts.size(); ++i) {
        const Json frame = Json::parse(texts[i], nullptr, false);
        if (frame.is_object() && frame.value("type", "") == "session_start") trace_id = frame.value("trace_id", "");
      }
    }
    EXPECT_FALSE(trace_id.empty()) << "no session_start";
    const std::string session_id = random_uuid();
    const Json started{{"msg_id", random_uuid()},  {"type", "session_started"}, {"session_id", session_id},
                       {"trace_id", trace_id},     {"in_reply_to", nullptr},    {"ts", envelope_time()},
                       {"payload", {{"skill_id", "diag"}}}};
    EXPECT_TRUE(service_.send_text(connection_, started.dump()));
    link_->event("qel://session/session-started");
    return session_id;
  }

  Json call(const std::string& tool_name, const Json& args = Json::object(), const Json& session = nullptr) {
    return answer_to(service_, connection_,
                     tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, args, session));
  }

  // The lines of `name` as the service gets them on each road, in kRoads' order.
  std::vector<std::vector<std::string>> roads(const std::string& name, const Json& session = nullptr) {
    std::vector<std::vector<std::string>> out;
    for (const char* road : kRoads) out.push_back(lines_of(said_text(call(name + "_" + road, Json::object(), session))));
    return out;
  }

  std::int64_t mapping_rows() {
    return link_->request("qel/mapping.list", Json{{"limit", 1}}).value("total", std::int64_t{-1});
  }

  // Once at least `said` lines of the server's error stream are logged (a
  // call's are logged after its answer's pairs, its junk before).
  void wait_logged(std::size_t said) { ASSERT_TRUE(wait_for_log("ERROR: ", said, std::chrono::seconds(10))); }

  // Both logs, once the `said` lines of each stream are logged and the
  // program is stopped: every line of `shown` as the service got it, from
  // the error stream and standard output.
  void expect_logged(const std::vector<std::string>& shown, std::size_t said) {
    ASSERT_NO_FATAL_FAILURE(wait_logged(said));
    stop();
    for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
      SCOPED_TRACE(where);
      for (const std::string& line : shown) {
        for (const std::string writer : {"ERROR: ", "junk "}) EXPECT_TRUE(log_holds(log, writer + line)) << writer << line;
      }
    }
  }

  fs::path journal() const { return root_ / "journal.txt"; }

  std::size_t connection_ = 0;
  int calls_ = 0;
};

// A tool that echoes what it is called with, its calls in the journal.
void add_echo(Json& script, const fs::path& journal) {
  script["extra_tools"].push_back(listed_tool("echo_login", {{"login", {{"type", "string"}}}}, {{"login", masked_as("pii.user_login")}}));
  script["journal"] = journal.string();
}

// The lines of a failed sign-in: the login after a personal key, the words
// after it the database, host, application and a flag.
const std::vector<std::string> kSignIns = {
    "FATAL: password authentication failed for user=petrovk database=sales host=10.1.1.1 app=psql",
    "вход login: petrovk database=sales отклонён", "Server=db;User ID=petrovk database=sales;Timeout=5",
    "uid=petrovk gid=1000 groups=1000", "runas /user:CORP\\petrovk cmd /c whoami",
    "net use \\\\fs1\\backup /user:corp\\svc_backup /persistent:no"};

Json sign_in_script(const fs::path& journal) {
  Json listed = Json::array();
  Json tools = Json::object();
  add_roads(listed, tools, "sign_in", kSignIns);
  add_roads(listed, tools, "first", {"login: sidorovk database=hr отклонён"});
  Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  add_echo(script, journal);
  return script;
}

// The pseudonym a line gives the login that follows `place` in it.
std::string pseudonym_after(const std::string& line, const std::string& place) {
  const std::size_t at = line.find(place);
  if (at == std::string::npos) return "";
  static const std::regex pseudonym("^user_[0-9a-f]{8}");
  std::smatch found;
  const std::string rest = line.substr(at + place.size());
  return std::regex_search(rest, found, pseudonym) ? found.str() : "";
}

// Each line keeps every word after its login, on every road and in both
// logs, under the one pseudonym of the success road; that pseudonym sent back
// reaches the server as the login, and so does the one a failure first gave.
TEST_F(LoginWordsProgramTest, ALoginsLineKeepsEveryWordAfterItAndItsOnePseudonymOnEveryRoad) {
  ASSERT_NO_FATAL_FAILURE(open(sign_in_script(journal())));
  const std::vector<std::vector<std::string>> said = roads("sign_in");
  const std::vector<std::string>& fine = said[0];
  ASSERT_EQ(fine.size(), kSignIns.size());
  const std::string user = pseudonym_after(fine[0], "user=");
  ASSERT_FALSE(user.empty()) << fine[0];
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"user=", " database=sales host=ip_"}, {"login: ", " database=sales отклонён"},
      {"User ID=", " database=sales;Timeout=5"}, {"uid=", " gid=1000 groups=1000"},
      {"/user:CORP\\", " cmd /c whoami"}, {"/user:corp\\", " /persistent:no"}};
  for (std::size_t i = 0; i < kSignIns.size(); ++i) {
    SCOPED_TRACE(kSignIns[i]);
    EXPECT_EQ(fine[i].find("petrovk"), std::string::npos) << fine[i];
    EXPECT_EQ(fine[i].find("svc_backup"), std::string::npos) << fine[i];
    EXPECT_NE(pseudonym_after(fine[i], kept[i].first), "") << fine[i];
    if (i + 1 < kSignIns.size()) {
      EXPECT_EQ(pseudonym_after(fine[i], kept[i].first), user) << fine[i];
    }
    EXPECT_NE(fine[i].find(kept[i].second), std::string::npos) << fine[i];
  }
  EXPECT_NE(fine[0].find("app=psql"), std::string::npos) << fine[0];
  EXPECT_EQ(said[1], fine) << "isError";
  EXPECT_EQ(said[2], fine) << "JSON-RPC error";

  // A login an isError answer meets first: the pseudonym it gives is a pair
  // at once, sent back before any success names it.
  const std::string failed = said_text(call("first_failed"));
  const std::string fresh = pseudonym_after(failed, "login: ");
  ASSERT_FALSE(fresh.empty()) << failed;
  EXPECT_EQ(failed, "login: " + fresh + " database=hr отклонён");
  for (const std::string& sent : {fresh, user}) (void)call("echo_login", Json{{"login", sent}});
  for (const auto& lines : roads("first")) EXPECT_EQ(lines, lines_of(failed));
  const std::string calls = file_text(journal());
  EXPECT_NE(calls.find("\"login\":\"petrovk\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"login\":\"sidorovk\""), std::string::npos) << calls;
  expect_logged(fine, 3 * kSignIns.size() + 4);
}

// Words tools write where no user stands, after the keys and switches a
// login stands after, and the domains beside logins.
const std::vector<std::string> kNoUsers = {
    "FATAL: user=unknown database=sales", "Usr=DefUser;Session=4", "user=none app=psql", "login=null; retry",
    "Server=db;User ID=dbo;", "Usr=Пользователь", "Usr=Система", "user=неизвестно host=db", "1cv8 /N Все",
    "pg_dump --user=default buh", "mysql -u corp\\admin buh", "ldapsearch -b \"dc=corp\" -x", "user=[unknown] ok",
    "Usr=<none>", "uid=n/a"};
// The words a later answer says that a pair of them would eat.
const std::vector<std::string> kLaterWords = {
    "unknown error", "[unknown] host", "DefUser session ended", "null pointer", "Пользователь открыл форму",
    "Система работает", "Все готово", "default value", "dbo.table", "dc=corp,dc=local", "n/a", "none left"};

Json no_user_script() {
  Json listed = Json::array();
  Json tools = Json::object();
  add_roads(listed, tools, "no_user", kNoUsers);
  add_roads(listed, tools, "later", kLaterWords);
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

// No such word makes a pair: each comes back as written on every road, and
// so do the later words that spell them, in a new conversation, after a
// restart and in both logs.
TEST_F(LoginWordsProgramTest, WordsThatNameNoUserMakeNoPairAndComeBackAsWritten) {
  const Json script = no_user_script();
  ASSERT_NO_FATAL_FAILURE(open(script));
  const auto expect_written = [&](const std::string& name, const std::vector<std::string>& lines, const Json& session) {
    const auto said = roads(name, session);
    for (std::size_t road = 0; road < said.size(); ++road) {
      ASSERT_EQ(said[road].size(), lines.size()) << name << " " << kRoads[road];
      for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(said[road][i], lines[i]) << name << " " << kRoads[road];
    }
  };
  // The profile's own values alone: its cluster host, infobase id and name.
  constexpr std::int64_t profile_rows = 3;
  {
    SCOPED_TRACE("first");
    expect_written("no_user", kNoUsers, nullptr);
    expect_written("later", kLaterWords, nullptr);
  }
  EXPECT_EQ(mapping_rows(), profile_rows);
  {
    SCOPED_TRACE("a new conversation");
    expect_written("later", kLaterWords, start_conversation());
  }
  ASSERT_NO_FATAL_FAILURE(restart(script));
  {
    SCOPED_TRACE("after a restart");
    expect_written("later", kLaterWords, nullptr);
  }
  EXPECT_EQ(mapping_rows(), profile_rows);
  // The daily file writes a line repeated by a later run once.
  ASSERT_NO_FATAL_FAILURE(wait_logged((kNoUsers.size() + 2 * kLaterWords.size()) * kRoads.size()));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (const std::string& line : kNoUsers) EXPECT_TRUE(log_holds(log, "ERROR: " + line)) << line;
    for (const std::string& line : kLaterWords) EXPECT_TRUE(log_holds(log, "junk " + line)) << line;
  }
}

// A login's first meeting outside a password form, on the road it is met
// on: its pseudonym there, and the same one on every later road.
const std::vector<std::string> kFirstMeetings = {"runas /user:CORP\\{u} cmd", "ssh -l{u} h7", "ssh -l {u} h7",
                                                 "ssh {u}@h7 uptime",        "su - {u} -c id", "sudo -u {u} id",
                                                 "net use \\\\fs\\share /user:{u} /persistent:no"};

std::vector<std::string> first_meetings(const std::string& road) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kFirstMeetings.size(); ++i) {
    std::string line = kFirstMeetings[i];
    lines.push_back(line.replace(line.find("{u}"), 3, fmt::format("orlov{}{}", road, i)));
  }
  return lines;
}

TEST_F(LoginWordsProgramTest, ALoginFirstMetOutsideAPasswordFormIsItsPseudonymOnEveryRoad) {
  Json listed = Json::array();
  Json tools = Json::object();
  for (const char* road : kRoads) add_roads(listed, tools, fmt::format("meet_{}", road), first_meetings(road));
  const Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  ASSERT_NO_FATAL_FAILURE(open(script));
  std::vector<std::string> shown;
  for (std::size_t road = 0; road < kRoads.size(); ++road) {
    const std::vector<std::string> lines = first_meetings(kRoads[road]);
    const std::string name = fmt::format("meet_{}", kRoads[road]);
    // Met first on this road, then on the others.
    const std::vector<std::string> met = lines_of(said_text(call(name + "_" + kRoads[road])));
    ASSERT_EQ(met.size(), lines.size()) << name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} first met on the {} road", lines[i], kRoads[road]));
      const std::string& form = kFirstMeetings[i];
      const std::string expected = regex_escaped(form.substr(0, form.find("{u}"))) + "user_[0-9a-f]{8}" +
                                   regex_escaped(form.substr(form.find("{u}") + 3));
      EXPECT_TRUE(std::regex_match(met[i], std::regex(expected))) << met[i];
    }
    for (const char* other : kRoads) EXPECT_EQ(lines_of(said_text(call(name + "_" + other))), met) << other;
    shown.insert(shown.end(), met.begin(), met.end());
  }
  expect_logged(shown, shown.size() * (1 + kRoads.size()));
}

// The property's tables: where tools write a login ({u}), glued, spaced
// and quoted, each with whether a random rest of line may follow it.
struct Place {
  std::string form;
  bool any_rest = true;
};
const std::vector<Place> kLoginPlaces = {
    {"psql -h db -U{u}"},           {"psql -h db -U {u}"},         {"psql -h db -U \"{u}\""},
    {"mysql -u{u}"},                {"mysql -u {u}"},              {"pg_dump --user={u}"},
    {"pg_dump --username {u}"},     {"pg_dump --user=\"{u}\""},    {"Server=db;User ID={u};"},
    {"Server=db;User ID=\"{u}\";"}, {"user={u}"},                  {"user=\"{u}\""},
    {"login: {u}"},                 {"uid={u}"},                   {"Usr={u};"},
    {"1cv8 /N{u}"},                 {"1cv8 /N {u}"},               {"1cv8 /N\"{u}\""},
    {"runas /user:{u}"},            {"runas /user:CORP\\{u}"},     {"ssh -l{u} h7"},
    {"ssh -l {u} h7"},              {"ssh {u}@h7"},                {"su - {u}"},
    {"sudo -u{u} id"},              {"sudo -u {u} id"},            {"net use \\\\fs\\share /user:{u}", false},
    {"net use \\\\fs\\share /user:corp\\{u}", false}};
// A 1C command line's "/P…" is its password: no rest opens with one.
const std::vector<std::string> kRests = {" database=sales host=db app=psql",
                                         " | grep ok",
                                         "; echo готово",
                                         " && ls -la",
                                         " (ok)",
                                         ", next step",
                                         " завершено",
                                         "",
                                         " -c whoami"};
// Where a word that names no user may stand; the wrappings of a key's value.
const std::vector<std::string> kNoUserPlaces = {"user={w}", "Usr={w};", "login={w}", "User ID={w};", "uid={w}"};
const std::vector<std::string> kNoUserSwitches = {"1cv8 /N {w}", "pg_dump --user={w}", "psql -U {w}"};
const std::vector<std::string> kWrappings = {"{}", "[{}]", "<{}>", "({})", "\"{}\""};
const std::vector<std::string> kNoUserWords = {
    "unknown", "none",    "null",      "nil",   "n/a",      "-",            "default",  "anonymous", "DefUser",
    "system",  "dbo",     "public",    "everyone", "Пользователь", "Система", "Все", "неизвестно", "нет"};

// A login of letters, digits, dots or Cyrillic, the i-th of the run.
std::string login_shape(std::size_t i, std::mt19937& random) {
  static const std::vector<std::string> kNames = {"petrov", "ivanova", "sidorov", "kuznecova"};
  static const std::vector<std::string> kCyrillic = {"Петров", "иванова", "Сидоров"};
  const std::string& name = kNames[random() % kNames.size()];
  switch (random() % 4) {
    case 0: return fmt::format("{}{}", name, i);
    case 1: return fmt::format("{}.{}{}", name, name.substr(0, 2), i);
    case 2: return fmt::format("{}{}", kCyrillic[random() % kCyrillic.size()], i);
    default: return fmt::format("{}{}x{}", name.substr(0, 3), i, random() % 100);
  }
}

std::string spelled(const std::string& word, std::mt19937& random) {
  switch (random() % 3) {
    case 0: return word;
    case 1: return qel_base::unicode::to_upper(word);
    default: return qel_base::unicode::to_lower(word);
  }
}

struct Case {
  std::string line;
  std::regex expected;
  std::string login;  // none: the line comes back as written
};

std::vector<Case> make_cases(std::mt19937& random) {
  std::vector<Case> cases;
  for (std::size_t i = 0; i < 40; ++i) {
    const Place& place = kLoginPlaces[random() % kLoginPlaces.size()];
    const std::string rest = place.any_rest ? kRests[random() % kRests.size()] : " /persistent:no";
    const std::string login = login_shape(i, random);
    const std::size_t at = place.form.find("{u}");
    const std::string before = fmt::format("<{}> ", i) + place.form.substr(0, at);
    const std::string after = place.form.substr(at + 3) + rest;
    cases.push_back({before + login + after,
                     std::regex(regex_escaped(before) + "user_[0-9a-f]{8}" + regex_escaped(after)), login});
  }
  for (std::size_t i = 40; i < 64; ++i) {
    const bool key = random() % 2 == 0;
    const std::string word = spelled(kNoUserWords[random() % kNoUserWords.size()], random);
    std::string form = key ? kNoUserPlaces[random() % kNoUserPlaces.size()]
                           : kNoUserSwitches[random() % kNoUserSwitches.size()];
    const std::string value =
        key ? fmt::format(fmt::runtime(kWrappings[random() % kWrappings.size()]), word) : word;
    form.replace(form.find("{w}"), 3, value);
    const std::string line = fmt::format("<{}> ", i) + form + kRests[random() % kRests.size()];
    cases.push_back({line, std::regex(regex_escaped(line)), ""});
  }
  std::ranges::shuffle(cases, random);
  return cases;
}

// Lines from the tables on every road: every login hidden at its place
// under one pseudonym on every road, every rest of line and every word that
// names no user as written, and the logs say each line as the service got it.
TEST_F(LoginWordsProgramTest, EveryLoginPlaceHidesItsLoginAloneAndNoUserWordsStayOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::vector<Case> cases = make_cases(random);
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  Json listed = Json::array();
  Json tools = Json::object();
  add_roads(listed, tools, "lines", lines);
  ASSERT_NO_FATAL_FAILURE(open({{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}}));
  // The roads in a random order: each may be a login's first meeting.
  std::vector<std::size_t> order = {0, 1, 2};
  std::ranges::shuffle(order, random);
  std::vector<std::vector<std::string>> said(kRoads.size());
  for (const std::size_t road : order) said[road] = lines_of(said_text(call(fmt::format("lines_{}", kRoads[road]))));
  for (std::size_t road = 0; road < kRoads.size(); ++road) {
    SCOPED_TRACE(kRoads[road]);
    ASSERT_EQ(said[road].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(std::regex_match(said[road][i], cases[i].expected))
          << "case " << i << ": " << cases[i].line << " came back as " << said[road][i];
      if (!cases[i].login.empty()) {
        EXPECT_EQ(said[road][i].find(cases[i].login), std::string::npos) << said[road][i];
      }
    }
    if (road > 0) {
      EXPECT_EQ(said[road], said[0]) << "one pseudonym a login on every road";
    }
  }
  expect_logged(said[0], cases.size() * kRoads.size());
}

// The roads of a server's words with its isError answer's structured
// content among them: the text of the failure and, as its last line, the
// structured content written out (its note the same lines).
constexpr std::array<const char*, 4> kAllRoads = {"fine", "failed", "error", "failed_structured"};

void add_all_roads(Json& listed, Json& tools, const std::string& name, const std::vector<std::string>& lines) {
  add_roads(listed, tools, name, lines);
  const std::string said = joined(lines);
  listed.push_back(listed_tool(name + "_failed_structured", Json::object(), {{"note", masked_as("freetext")}}));
  tools[name + "_failed_structured"] = {
      {"result",
       {{"content", Json::array({{{"type", "text"}, {"text", said}}})}, {"structuredContent", {{"note", said}}}, {"isError", true}}}};
}

// What a call on each of kAllRoads said, as lines: the structured failure
// gives two, its text and its structured content's note.
std::vector<std::pair<std::string, std::vector<std::string>>> said_on_all_roads(
    const std::function<Json(const std::string&)>& call, const std::string& name) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const char* road : kAllRoads) {
    const std::string said = said_text(call(name + "_" + road));
    if (std::string_view(road) != "failed_structured") {
      out.emplace_back(road, lines_of(said));
      continue;
    }
    const std::size_t last = said.rfind('\n');
    const Json structured = Json::parse(last == std::string::npos ? said : said.substr(last + 1), nullptr, false);
    out.emplace_back("isError text beside a structured content", lines_of(said.substr(0, std::min(last, said.size()))));
    out.emplace_back("isError structured content",
                     lines_of(structured.is_object() ? structured.value("note", "") : "not JSON: " + said));
  }
  return out;
}

// The mapping's real values, in order.
std::vector<std::string> real_values(const fs::path& database) {
  std::vector<std::string> found;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT real_value FROM mapping_aliases ORDER BY real_value", -1, &select, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(select) == SQLITE_ROW) found.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return found;
}

// Those that are or hold a pseudonym.
std::vector<std::string> pseudonym_real_values(const fs::path& database) {
  static const std::regex pseudonym("[a-z_]+_[0-9a-f]{8}");
  std::vector<std::string> found = real_values(database);
  std::erase_if(found, [](const std::string& value) { return !std::regex_search(value, pseudonym); });
  return found;
}

// Pairs an earlier run stored: real values that name no user and ones that
// are or hold a pseudonym.
void store_pairs_of_no_value(const fs::path& database, const std::vector<std::pair<std::string, std::string>>& pairs) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  for (const auto& [pseudonym, real_value] : pairs) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                                 "first_seen_at, last_used_at) VALUES (?1, ?2, ?1, ?3, 'freetext', "
                                 "'2026-12-31T00:00:00Z', '2026-12-31T00:00:00Z')",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(insert, 1, pseudonym.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, real_value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, pseudonym.starts_with("email_") ? "email" : "user", -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << real_value;
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

class LoginPlacesProgramTest : public LoginWordsProgramTest {
 protected:
  std::vector<std::pair<std::string, std::vector<std::string>>> all_roads(const std::string& name,
                                                                          const Json& session = nullptr) {
    return said_on_all_roads([&](const std::string& tool) { return call(tool, Json::object(), session); }, name);
  }

  void open_with(const Json& script, const Json& extra) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([&] { return extra; }, connection_);
  }

  // The text of the service's user message after the first `seen`.
  std::string user_message(const std::string& text, const std::string& session, std::size_t seen) {
    link_->request("qel/user_message", Json{{"text", text}, {"session_id", session}});
    do {
      std::size_t found = 0;
      for (const std::string& frame_text : service_.texts(connection_)) {
        const Json frame = Json::parse(frame_text, nullptr, false);
        if (!frame.is_object() || frame.value("type", "") != "user_message") continue;
        if (found++ == seen) return frame["payload"].value("text", "");
      }
    } while (service_.wait_for_frames(connection_, service_.frames(connection_).size() + 1));
    ADD_FAILURE() << "the service never got " << text;
    return "";
  }

  fs::path database() const { return data_dir() / "qel.db"; }
};

// The profile's login, in a command's user switch, before a host and in a
// users field, has the one pseudonym the user's message and both logs
// carry; sent back, the pseudonym and the address reach the tool as the
// real values, and no pair of the mapping stands for a pseudonym.
TEST_F(LoginPlacesProgramTest, TheProfilesLoginHasOnePseudonymEverywhereAndComesBackAsItself) {
  const std::vector<std::string> lines = {"psql -h pg-7.corp.local -U zhukova buh", "ssh zhukova@pg-7.corp.local uptime"};
  Json listed = Json::array();
  Json tools = Json::object();
  add_all_roads(listed, tools, "profile", lines);
  listed.push_back(listed_tool("users", Json::object(), {{"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}}}));
  tools["users"] = {{"structured", {{"users", {"zhukova"}}}}};
  Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  add_echo(script, journal());
  ASSERT_NO_FATAL_FAILURE(open_with(script, Json{{"cluster_address", "srv-9c"},
                                                 {"onec_user", "zhukova"},
                                                 {"db_server", "pg-7.corp.local"},
                                                 {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}}));
  const Json session = start_conversation();
  const auto said = all_roads("profile", session);
  const std::string user = pseudonym_after(said[0].second[0], "-U ");
  ASSERT_FALSE(user.empty()) << said[0].second[0];
  EXPECT_EQ(user_message("zhukova не может войти", session.get<std::string>(), 0), user + " не может войти");
  for (const auto& [road, got] : said) {
    SCOPED_TRACE(road);
    ASSERT_EQ(got.size(), lines.size());
    EXPECT_EQ(pseudonym_after(got[0], "-U "), user) << got[0];
    EXPECT_EQ(got[1].find("zhukova"), std::string::npos) << got[1];
    EXPECT_EQ(got, said[0].second);
  }
  const Json users = call("users", Json::object(), session)["payload"]["result"]["users"];
  EXPECT_EQ(users, Json::array({user}));
  EXPECT_EQ(pseudonym_real_values(database()), std::vector<std::string>());

  for (const std::string& sent : said[0].second) (void)call("echo_login", Json{{"login", sent}}, session);
  const std::string calls = file_text(journal());
  for (const std::string& line : lines) EXPECT_NE(calls.find(Json(line).dump()), std::string::npos) << calls;
  // Each road but the structured failure's says its lines on the error stream.
  expect_logged(said[0].second, lines.size() * kRoads.size());
}

// Phrases tools write where no user stands, single words of no user and
// values of no letter, after the places a login stands in; and empty quoted
// values, after which no word is lost.
const std::vector<std::string> kPhrases = {
    "Usr=Не указан,SessionID=3",          "Usr=<Не указан>,SessionID=3",     "runas /user:NT AUTHORITY\\SYSTEM cmd",
    "Usr=LOCAL SERVICE,SessionID=5",      "Usr=NETWORK SERVICE,SessionID=5", "Usr=Гость,SessionID=6",
    "user=LocalSystem app=x",             "user=NetworkService app=x",       "Usr=?,SessionID=7",
    "user=n.a. db=x",                     "Usr=*,SessionID=8",               "Usr=[н/д],SessionID=9",
    "ALLOW_GUEST_USER=yes MAX_USER=100",  "Usr=СИСТЕМА,SessionID=2",         "psql -U \"Не указан\" buh",
    "Usr=\"\",SessionID=12,Context=Форма", "User ID=\"\";Initial Catalog=crm"};
// The words a later answer says that a pair of a phrase's word would eat.
const std::vector<std::string> kWordsOfPhrases = {"Не удалось открыть файл; это не так", "Windows NT 6.1",
                                                  "LOCAL SERVICE запущен", "NETWORK доступна", "Гость вошёл",
                                                  "SYSTEM ok"};

// No phrase makes a pair: each line comes back as written on every road,
// and so do the later words, in a new conversation and after a restart; a
// mapping that holds pairs of such words or of pseudonyms from before
// stops using them.
TEST_F(LoginPlacesProgramTest, PhrasesThatNameNoUserAreReadWholeAndMakeNoPair) {
  Json listed = Json::array();
  Json tools = Json::object();
  add_all_roads(listed, tools, "phrases", kPhrases);
  add_all_roads(listed, tools, "later", kWordsOfPhrases);
  const Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  ASSERT_NO_FATAL_FAILURE(open(script));
  const auto expect_written = [&](const std::string& name, const std::vector<std::string>& lines, const Json& session) {
    for (const auto& [road, got] : all_roads(name, session)) {
      ASSERT_EQ(got.size(), lines.size()) << name << " " << road;
      for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(got[i], lines[i]) << name << " " << road;
    }
  };
  {
    SCOPED_TRACE("first");
    expect_written("phrases", kPhrases, nullptr);
    expect_written("later", kWordsOfPhrases, nullptr);
  }
  // The profile's own values alone: its cluster host, infobase id and name.
  const std::vector<std::string> profile_values = {"ib-7", "srv-9c", "Бухгалтерия"};
  EXPECT_EQ(real_values(database()), profile_values);
  {
    SCOPED_TRACE("a new conversation");
    expect_written("later", kWordsOfPhrases, start_conversation());
  }
  stop();
  ASSERT_NO_FATAL_FAILURE(store_pairs_of_no_value(
      database(), {{"user_0a1b2c3d", "Не"}, {"user_1a2b3c4d", "NT"}, {"user_2a3b4c5d", "LOCAL"},
                   {"user_3a4b5c6d", "user_dba306c5"}, {"email_4a5b6c7d", "user_dba306c5@pg-7.corp.local"}}));
  ++connection_;
  ASSERT_NO_FATAL_FAILURE(open(script));
  {
    SCOPED_TRACE("after a restart, pairs of no value stored");
    expect_written("later", kWordsOfPhrases, nullptr);
    expect_written("phrases", kPhrases, nullptr);
  }
  EXPECT_EQ(real_values(database()), profile_values);
  EXPECT_TRUE(wait_for_log("mapping: stored pairs of no value dropped"));
}

std::string replaced(std::string text, std::string_view mark, const std::string& by) {
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? text : text.replace(at, mark.size(), by);
}

// Lines whose values are settings, the platform's words for a user it
// could not name and Windows' service accounts, read whole, beside logins
// first met in their places ({login} empty: the line as written).
struct FirstLine {
  std::string line;
  std::string login;
};
const std::vector<FirstLine> kFirstLines = {
    {"MAX_USER=unlimited REQUIRE_USER=enabled", ""},
    {"Пользователь: Не определен", ""},
    {"User ID=IIS APPPOOL\\DefaultAppPool;Initial Catalog=crm", ""},
    {"Usr=Window Manager\\DWM-1,SessionID=4", ""},
    {"user=Font Driver Host\\UMFD-0 app=x", ""},
    {"Account Name: DWM-1", ""},
    {"Account Name: UMFD-0", ""},
    {"Пользователь: Неизвестный пользователь", ""},
    {"Usr=«Не указан»,SessionID=3", ""},
    {"smbclient //fs7/share -U YUG/zhukova", "zhukova"},
    {"psql -U mark buh", "mark"},
    {"Пользователь: Кузнецов Олег Петрович, сеанс 3", "Кузнецов Олег Петрович"}};
// Later sentences that a pair of one of those words would eat, and the
// logins again: an ordinary word's login in its place alone, a full name
// and a login of no dictionary wherever they stand ({mark}, {zhukova},
// {name}: their pseudonyms).
const std::vector<std::string> kLaterLines = {"quota unlimited; feature enabled",
                                              "это не так, Usr=<Не указан>,SessionID=5",
                                              "IIS запущен, Window открыто, Font загружен",
                                              "Неизвестный сбой, DWM-1 и UMFD-0 работают",
                                              "dc=yug, -d YUG, домен YUG",
                                              "mark the backup as done",
                                              "psql -U {mark} buh",
                                              "вошли {zhukova} и {name}"};

// Each setting, platform word and Windows account makes no pair, and every
// later sentence comes back as written on every road, in a new conversation
// and after a restart, where pairs an earlier build stored of such words
// are dropped and one of an ordinary word stops hiding outside login places;
// the logins beside them are hidden, the domain's short name staying, and
// come back to the tool as themselves; the user's message and both logs say
// the sentences as written.
TEST_F(LoginPlacesProgramTest, OrdinaryWordsAndWindowsAccountsStayWordsInEveryLaterAnswerAndAfterARestart) {
  std::vector<std::string> first;
  for (const FirstLine& f : kFirstLines) first.push_back(f.line);
    Json listed = Json::array();
  Json tools = Json::object();
  add_all_roads(listed, tools, "first", first);
  std::vector<std::string> later_said;
  for (std::string line : kLaterLines) {
    for (const auto& [mark, value] : {std::pair{"{mark}", "mark"}, std::pair{"{zhukova}", "zhukova"},
                                      std::pair{"{name}", "Кузнецов Олег Петрович"}}) {
      line = replaced(line, mark, value);
    }
    later_said.push_back(line);
  }
  add_all_roads(listed, tools, "later", later_said);
  Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  add_echo(script, journal());
  const Json profile{{"cluster_address", "srv-9c"},
                     {"db_server", "pg-7.corp.local"},
                     {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}};
  ASSERT_NO_FATAL_FAILURE(open_with(script, profile));

  std::map<std::string, std::string> pseudonyms;  // of each login, as the success road first gave it
  const auto said = all_roads("first");
  for (std::size_t i = 0; i < kFirstLines.size(); ++i) {
    const FirstLine& f = kFirstLines[i];
    ASSERT_GT(said[0].second.size(), i);
    const std::string& got = said[0].second[i];
    if (f.login.empty()) {
      EXPECT_EQ(got, f.line);
      continue;
    }
    const std::size_t at = f.line.find(f.login);
    const std::string expected = regex_escaped(f.line.substr(0, at)) + "user_[0-9a-f]{8}" +
                                 regex_escaped(f.line.substr(at + f.login.size()));
    EXPECT_TRUE(std::regex_match(got, std::regex(expected))) << got;
    pseudonyms[f.login] = pseudonym_after(got, f.line.substr(0, at));
  }
  for (const auto& [road, got] : said) EXPECT_EQ(got, said[0].second) << road;
  std::vector<std::string> later;
  for (std::string line : kLaterLines) {
    line = replaced(line, "{mark}", pseudonyms["mark"]);
    line = replaced(line, "{zhukova}", pseudonyms["zhukova"]);
    later.push_back(replaced(line, "{name}", pseudonyms["Кузнецов Олег Петрович"]));
  }
  const auto expect_later = [&](const Json& session) {
    for (const auto& [road, got] : all_roads("later", session)) EXPECT_EQ(got, later) << road;
  };
  {
    SCOPED_TRACE("later");
    expect_later(nullptr);
  }
  for (const std::string login : {"mark", "zhukova", "Кузнецов Олег Петрович"}) {
    (void)call("echo_login", Json{{"login", pseudonyms[login]}});
    EXPECT_NE(file_text(journal()).find(Json(login).dump()), std::string::npos) << pseudonyms[login] << " is no " << login;
  }
  {
    SCOPED_TRACE("a new conversation");
    const Json session = start_conversation();
    expect_later(session);
    EXPECT_EQ(user_message("quota unlimited; mark the backup, это не так", session.get<std::string>(), 0),
              "quota unlimited; mark the backup, это не так");
  }
  stop();
  ASSERT_NO_FATAL_FAILURE(store_pairs_of_no_value(
      database(), {{"user_5a6b7c8d", "IIS"}, {"user_6b7c8d9e", "Window"}, {"user_7c8d9e0f", "Font"},
                   {"user_8d9e0f1a", "Неизвестный"}, {"user_9e0f1a2b", "unlimited"}, {"user_0f1a2b3c", "enabled"},
                   {"user_1a2b3c4e", "DWM-1"}, {"user_2b3c4d5f", "backup"}}));
  ++connection_;
  ASSERT_NO_FATAL_FAILURE(open_with(script, profile));
  {
    SCOPED_TRACE("after a restart, pairs of such words stored");
    expect_later(nullptr);
  }
  const std::vector<std::string> stored = real_values(database());
  for (const std::string gone : {"IIS", "Window", "Font", "Неизвестный", "unlimited", "enabled", "DWM-1", "YUG"}) {
    EXPECT_EQ(std::ranges::count(stored, gone), 0) << gone;
  }
  EXPECT_TRUE(wait_for_log("mapping: stored pairs of no value dropped"));
  std::vector<std::string> logged = later;
  for (const std::string& line : said[0].second) logged.push_back(line);
  // Three roads of each call say its lines on the error stream: the first
  // lines once, the later ones three times over.
  expect_logged(logged, 3 * (kFirstLines.size() + 3 * kLaterLines.size()));
}

// The places a login is first met in ({u}), one login each, and the names
// holding a blank that a property's comma or a quote ends.
const std::vector<std::string> kPlacesOfLogins = {
    "Пользователь: {u}",          "scp dump.bak {u}@fs7:/srv/dumps", "rsync -a /srv {u}@fs7:/backup",
    "sftp {u}@fs7",               "вошёл CORP\\{u} в систему",        "вошёл {u}@CORP в систему",
    "Account Name: {u}",          "Имя учетной записи: {u}",         "PGUSER={u} pg_dump buh",
    "DB_USER={u} ./run",          "ftp://{u}@fs7/pub",               "MYSQL_USER={u} mysql buh",
    "env USER={u} ./run",         "pg_isready -U {u}",               "smbclient -U {u} //fs7/share",
    "sqlcmd -U {u} -S db",        "mysql --user={u} buh",            "Usr={u},SessionID=4",
    "psql -U \"{u}\" buh",        "ssh -l {u} fs7",
    // The user options of the host table's programs, ftp's prompt, a
    // compose file's key and 1C's /N
    "ldapwhoami -x -D cn={u},dc=corp -W", "ipmitool -H bmc7 -U {u} power status", "lftp -u {u} ftp7",
    "rdesktop -u {u} ts7",              "xfreerdp /u:{u} /v:ts7",                 "telnet -l {u} fs7",
    "rlogin -l {u} fs7",                "rsh -l {u} fs7 uptime",                  "slogin -l {u} fs7",
    "ssh-copy-id {u}@fs7",              "autossh -M 0 {u}@fs7",                   "clickhouse-client -u {u}",
    "Name (fs7:{u}):",                  "      POSTGRES_USER: {u}",               "1cv8.exe DESIGNER /N{u}",
    "1cv8.exe ENTERPRISE /N\"{u}\" /Sfs7\\buh"};

std::vector<std::pair<std::string, std::string>> first_logins(const std::string& road) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < kPlacesOfLogins.size(); ++i) {
    const std::string& form = kPlacesOfLogins[i];
    // A property's value and a quoted one may hold a blank.
    const bool whole = form.starts_with("Usr=") || form.find("\"{u}\"") != std::string::npos;
    const std::string login = whole ? fmt::format("Смирнова Мария{}{}", road.size(), i) : fmt::format("volkova_{}{}", road, i);
    std::string line = form;
    out.emplace_back(line.replace(line.find("{u}"), 3, login), login);
  }
  return out;
}

// Each place hides its login at its first meeting on every road, under one
// pseudonym that a pair stands behind: sent back, it reaches the tool as
// the login; the logs say each line as the service got it.
TEST_F(LoginPlacesProgramTest, ALoginFirstMetInAnyOfItsPlacesIsOnePseudonymWithAPairBehindIt) {
  Json listed = Json::array();
  Json tools = Json::object();
  for (const char* road : kAllRoads) {
    std::vector<std::string> lines;
    for (const auto& [line, login] : first_logins(road)) lines.push_back(line);
    add_all_roads(listed, tools, fmt::format("meet_{}", road), lines);
  }
  Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  add_echo(script, journal());
  ASSERT_NO_FATAL_FAILURE(open_with(script, Json{{"cluster_address", "srv-9c"}, {"db_server", "pg-7.corp.local"}}));
  std::vector<std::string> shown;
  std::size_t streamed = 0;  // the error stream's lines: each road's but the structured failure's
  for (const char* road : kAllRoads) {
    const std::string name = fmt::format("meet_{}", road);
    streamed += (std::string_view(road) == "failed_structured" ? 3 : 4) * first_logins(road).size();
    const std::vector<std::pair<std::string, std::string>> meetings = first_logins(road);
    // Met first on this road, then on the others.
    const std::vector<std::string> met = lines_of(said_text(call(name + "_" + road)));
    ASSERT_GE(met.size(), meetings.size()) << name;
    for (std::size_t i = 0; i < meetings.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} first met on the {} road", meetings[i].first, road));
      const std::string& form = kPlacesOfLogins[i];
      const std::string expected = regex_escaped(form.substr(0, form.find("{u}"))) + "user_[0-9a-f]{8}" +
                                   regex_escaped(form.substr(form.find("{u}") + 3));
      EXPECT_TRUE(std::regex_match(met[i], std::regex(expected))) << met[i];
    }
    const std::vector<std::string> first(met.begin(), met.begin() + static_cast<std::ptrdiff_t>(meetings.size()));
    for (const auto& [other, got] : all_roads(name)) EXPECT_EQ(got, first) << other;
    for (std::size_t i = 0; i < meetings.size(); ++i) {
      const std::set<std::string> found = pseudonyms_in(first[i]);
      if (found.size() != 1) continue;  // told above
      const std::string pseudonym = *found.begin();
      (void)call("echo_login", Json{{"login", pseudonym}});
      EXPECT_NE(file_text(journal()).find(Json(meetings[i].second).dump()), std::string::npos)
          << pseudonym << " did not come back as " << meetings[i].second;
    }
    shown.insert(shown.end(), first.begin(), first.end());
  }
  EXPECT_EQ(pseudonym_real_values(database()), std::vector<std::string>());
  expect_logged(shown, streamed);
}

// The property of the login places and the table of words of no user. A
// place: where tools write a login ({u}), its key ({k}, any letter case
// where its reader takes one), and how a login may stand there: glued to
// its switch, after a blank, quoted with a blank inside.
struct LoginPlace {
  std::string form;
  std::string key;  // none: the form as written
  bool glued = false;
  bool quoted = false;
};
const std::vector<LoginPlace> kEveryLoginPlace = {
    {"psql -h db -U{s}{u} buh", "", true, true},         {"pg_dump -U{s}{u} buh", "", true, true},
    {"pg_isready -h db -U{s}{u}", "", true, true},       {"mysql -u{s}{u} buh", "", true, true},
    {"mysql --user={u} buh", "", false, true},            {"sqlcmd -S db -U{s}{u}", "", true, false},
    {"smbclient //fs7/share -U{s}{u}", "", true, false},  {"ssh -l{s}{u} h7", "", true, false},
    {"ssh {u}@h7 uptime"},                                {"scp dump.bak {u}@fs7:/srv/dumps"},
    {"sftp {u}@fs7"},                                     {"rsync -a /srv {u}@fs7:/backup"},
    {"ftp://{u}@fs7/pub"},                                {"https://{u}@fs7/api"},
    {"host=db {k}={u} dbname=buh", "user"},               {"Driver=pg;{k}={u};Database=buh", "UID"},
    {"Server=db;{k}={u};Initial Catalog=crm", "User ID", false, true},
    {"Host=db;{k}={u};Database=buh", "Username"},         {"{k}={u} pg_dump buh", "PGUSER"},
    {"{k}={u} mysql buh", "MYSQL_USER"},                  {"env {k}={u} ./run", "USER"},
    {"{k}={u} ./run", "DB_USER"},                         {"вошёл {k}\\{u} в систему", "CORP"},
    {"вошёл {u}@{k} в систему", "CORP"},                  {"{k}={u},SessionID=4", "Usr", false, true},
    {"1cv8 DESIGNER /N{s}{u}", "", true, true},           {"{k}: {u}", "Пользователь"},
    {"{k}: {u}", "Account Name"},                         {"{k}: {u}", "Имя учетной записи"}};
// Where a word of no user may stand ({w}), by how the place reads a value:
// whole to its comma, quote or ";", or to its word's end.
const std::vector<std::string> kPhrasePlaces = {"Usr={w},SessionID=1", "psql -U \"{w}\" buh",
                                                "Server=db;User ID={w};Initial Catalog=crm"};
const std::vector<std::string> kWordPlaces = {"user={w} app=x", "PGUSER={w} psql", "Пользователь: {w}",
                                              "Account Name: {w}", "DB_USER={w} ./run", "psql -U {w} buh"};
// The principals Windows writes under an authority, read whole where a login would stand.
const std::vector<std::string> kPrincipals = {"NT AUTHORITY\\SYSTEM", "NT AUTHORITY\\LOCAL SERVICE",
                                              "BUILTIN\\Администраторы", "NT SERVICE\\MSSQLSERVER"};
const std::vector<std::string> kBefore = {"", "вывод: ", "[12:00] ", "> "};
const std::vector<std::string> kAfter = {"", " готово", " | grep ok", " && echo ok"};

// A login of letters, digits, dots, hyphens, underscores or Cyrillic, that
// opens with a letter and ends with a letter or digit.
std::string random_login(std::mt19937& random) {
  static const std::vector<std::string> kFirst = {"p", "k", "z", "m", "П", "и", "С", "ж"};
  static const std::vector<std::string> kInner = {"a", "o", "r", "v", "7", "2", ".", "-", "_", "е", "в", "Д", "ф"};
  static const std::vector<std::string> kLast = {"a", "n", "4", "9", "а", "й"};
  std::string login = kFirst[random() % kFirst.size()];
  for (std::size_t i = 0, n = 2 + random() % 7; i < n; ++i) login += kInner[random() % kInner.size()];
  return login + kLast[random() % kLast.size()];
}

std::string any_case(const std::string& word, std::mt19937& random) {
  switch (random() % 3) {
    case 0: return qel_base::unicode::to_upper(word);
    case 1: return qel_base::unicode::to_lower(word);
    default: return word;
  }
}

struct PlaceCase {
  std::string line;
  std::regex expected;
  std::string login;  // none: the line comes back as written
};

PlaceCase login_case(std::size_t i, std::mt19937& random) {
  const LoginPlace& place = kEveryLoginPlace[random() % kEveryLoginPlace.size()];
  std::string login = fmt::format("{}{}", random_login(random), i);
  std::string form = place.key.empty() ? place.form : replaced(place.form, "{k}", any_case(place.key, random));
  const int joining = static_cast<int>(random() % 3);  // glued, spaced, quoted
  std::string written = login;
  if (joining == 2 && place.quoted) {
    login += " " + random_login(random);
    written = "\"" + login + "\"";
  }
  form = replaced(form, "{s}", joining == 0 && place.glued ? "" : " ");
  const std::string before = kBefore[random() % kBefore.size()];
  const std::string after = kAfter[random() % kAfter.size()];
  const std::size_t at = form.find("{u}");
  const std::string head = before + form.substr(0, at);
  const std::string tail = form.substr(at + 3) + after;
  const std::string hidden = written.front() == '"' ? "\"user_[0-9a-f]{8}\"" : "user_[0-9a-f]{8}";
  return {head + written + tail, std::regex(regex_escaped(head) + hidden + regex_escaped(tail)), login};
}

PlaceCase no_user_case(std::mt19937& random) {
  const std::span<const std::string_view> rows = qel_observability::account_names::no_user_rows();
  const bool principal = random() % 5 == 0;
  const std::string row = principal ? kPrincipals[random() % kPrincipals.size()]
                                    : any_case(std::string(rows[random() % rows.size()]), random);
  // A row of several words, or one a place's word would cut ("n/a"), stands where a value is read whole.
  const bool whole = row.find_first_of(" \\/<>.") != std::string::npos;
  const std::vector<std::string>& places = whole ? kPhrasePlaces : (random() % 2 == 0 ? kWordPlaces : kPhrasePlaces);
  const std::string line = kBefore[random() % kBefore.size()] + replaced(places[random() % places.size()], "{w}", row) +
                           kAfter[random() % kAfter.size()];
  return {line, std::regex(regex_escaped(line)), ""};
}

// Lines of every login place and every row of no user, through every road:
// each login hidden by one pseudonym on every road that comes back as it
// when sent back, each row and every other word as written, and no pair of
// the mapping a pseudonym's.
TEST_F(LoginPlacesProgramTest, EveryLoginPlaceAndEveryRowOfNoUserOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  std::vector<PlaceCase> cases;
  for (std::size_t i = 0; i < 48; ++i) cases.push_back(login_case(i, random));
  for (std::size_t i = 0; i < 32; ++i) cases.push_back(no_user_case(random));
  std::ranges::shuffle(cases, random);
  std::vector<std::string> lines;
  for (const PlaceCase& c : cases) lines.push_back(c.line);
  Json listed = Json::array();
  Json tools = Json::object();
  add_all_roads(listed, tools, "lines", lines);
  Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  add_echo(script, journal());
  ASSERT_NO_FATAL_FAILURE(open_with(script, Json{{"cluster_address", "srv-9c"}, {"db_server", "pg-7.corp.local"}}));
  const auto said = all_roads("lines");
  const std::vector<std::string>& fine = said[0].second;
  for (const auto& [road, got] : said) {
    SCOPED_TRACE(road);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(std::regex_match(got[i], cases[i].expected))
          << "case " << i << ": " << cases[i].line << " came back as " << got[i];
      EXPECT_EQ(got[i], fine[i]) << "one text a line on every road";
    }
  }
  static const std::regex user("user_[0-9a-f]{8}");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::smatch found;
    if (cases[i].login.empty() || !std::regex_search(fine[i], found, user)) continue;  // told above
    (void)call("echo_login", Json{{"login", found.str()}});
    EXPECT_NE(file_text(journal()).find(Json(cases[i].login).dump()), std::string::npos)
        << "case " << i << ": " << found.str() << " did not come back as " << cases[i].login;
  }
  EXPECT_EQ(pseudonym_real_values(database()), std::vector<std::string>());
  expect_logged(fine, cases.size() * kRoads.size());
}

// A value of a login place as the property draws it: a lower-case word the
// dictionaries know, a capitalised full name or a login of no dictionary.
enum class ValueKind { OrdinaryWord, FullName, Login };

struct DrawnValue {
  std::string value;
  ValueKind kind;
};

// A line with `value` in a random login place that reads it whole: the
// line, and what stands before and after the value.
struct PlacedValue {
  std::string head;
  std::string value;
  std::string tail;
};

PlacedValue placed(const DrawnValue& drawn, std::mt19937& random) {
  std::vector<const LoginPlace*> places;
  for (const LoginPlace& place : kEveryLoginPlace) {
    if (drawn.kind != ValueKind::FullName || place.quoted) places.push_back(&place);
  }
  const LoginPlace& place = *places[random() % places.size()];
  std::string form = place.key.empty() ? place.form : replaced(place.form, "{k}", any_case(place.key, random));
  const bool quoted = drawn.kind == ValueKind::FullName && form.find("\"{u}\"") == std::string::npos &&
                      place.form.find("{k}=") == std::string::npos;
  form = replaced(form, "{s}", random() % 2 == 0 && place.glued ? "" : " ");
  const std::size_t at = form.find("{u}");
  const std::string quote = quoted ? "\"" : "";
  return {kBefore[random() % kBefore.size()] + form.substr(0, at) + quote, drawn.value,
          quote + form.substr(at + 3) + kAfter[random() % kAfter.size()]};
}

std::regex hidden_in(const PlacedValue& p, const std::string& pseudonym) {
  return std::regex(regex_escaped(p.head) + (pseudonym.empty() ? "user_[0-9a-f]{8}" : pseudonym) + regex_escaped(p.tail));
}

DrawnValue draw_value(std::size_t i, std::mt19937& random) {
  // Words the Russian or the English dictionary knows in lower case, in
  // some inflected form; names they know only capitalised.
  static const std::vector<std::string> kWords = {"mark",  "backup", "garden", "river",  "candle",  "кузнецов",
                                                  "лампа", "окно",   "ручка",  "дороги", "pepper",  "requests"};
  static const std::vector<std::string> kSurnames = {"Смирнова", "Кузнецов", "Попова", "Волков", "Иванова"};
  static const std::vector<std::string> kGiven = {"Мария", "Олег", "Анна", "Пётр", "Ирина Сергеевна"};
  switch (i % 3) {
    case 0: return {kWords[random() % kWords.size()], ValueKind::OrdinaryWord};
    case 1: return {kSurnames[random() % kSurnames.size()] + " " + kGiven[random() % kGiven.size()], ValueKind::FullName};
    default: {
      std::string login = random_login(random);
      while (qel_observability::ordinary_words::is_ordinary(login)) login = random_login(random);
      return {login, ValueKind::Login};
    }
  }
}

// Random lower-case dictionary words, capitalised full names and logins of
// no dictionary as the values of random login places: each hidden in its
// place and under the same pseudonym in a later login place, which comes
// back to the tool as the value; in a later sentence an ordinary word as
// written, a full name and a login hidden wherever they stand whole; the
// logs say the lines as the service got them.
TEST_F(LoginPlacesProgramTest, OrdinaryWordsHideInLoginPlacesAloneAndNamesAndLoginsEverywhere) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  struct Case {
    DrawnValue drawn;
    PlacedValue first;
    PlacedValue again;
    PlacedValue prose;
  };
  std::vector<Case> cases;
  std::set<std::string> values;
  for (std::size_t i = 0; cases.size() < 30; ++i) {
    DrawnValue drawn = draw_value(i, random);
    // Each value once: a word drawn twice would be one pair.
    if (!values.insert(drawn.value).second) continue;
    ASSERT_EQ(qel_observability::ordinary_words::is_ordinary(drawn.value), drawn.kind == ValueKind::OrdinaryWord)
        << drawn.value;
    const PlacedValue first = placed(drawn, random);
    const PlacedValue again = placed(drawn, random);
    const PlacedValue prose{kBefore[random() % kBefore.size()] + "и снова ", drawn.value,
                            " здесь" + kAfter[random() % kAfter.size()]};
    cases.push_back({std::move(drawn), first, again, prose});
  }
  std::vector<std::string> first_lines;
  std::vector<std::string> later_lines;
  for (const Case& c : cases) {
    first_lines.push_back(c.first.head + c.first.value + c.first.tail);
    later_lines.push_back(c.again.head + c.again.value + c.again.tail);
    later_lines.push_back(c.prose.head + c.prose.value + c.prose.tail);
  }
  Json listed = Json::array();
  Json tools = Json::object();
  add_all_roads(listed, tools, "first", first_lines);
  add_all_roads(listed, tools, "later", later_lines);
  Json script{{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
  add_echo(script, journal());
  ASSERT_NO_FATAL_FAILURE(open_with(script, Json{{"cluster_address", "srv-9c"}, {"db_server", "pg-7.corp.local"}}));
  const auto first = all_roads("first");
  const auto later = all_roads("later");
  ASSERT_EQ(first[0].second.size(), cases.size());
  static const std::regex user("user_[0-9a-f]{8}");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(fmt::format("case {}: {}", i, first_lines[i]));
    const std::string& met = first[0].second[i];
    std::smatch found;
    ASSERT_TRUE(std::regex_match(met, hidden_in(c.first, "")) && std::regex_search(met, found, user)) << met;
    const std::string pseudonym = found.str();
    for (const auto& [road, got] : first) EXPECT_EQ(got, first[0].second) << road;
    for (const auto& [road, got] : later) {
      SCOPED_TRACE(road);
      ASSERT_EQ(got.size(), later_lines.size());
      EXPECT_TRUE(std::regex_match(got[2 * i], hidden_in(c.again, pseudonym))) << got[2 * i];
      const std::string expected_prose = c.drawn.kind == ValueKind::OrdinaryWord ? later_lines[2 * i + 1]
                                         : c.prose.head + pseudonym + c.prose.tail;
      EXPECT_EQ(got[2 * i + 1], expected_prose);
    }
    (void)call("echo_login", Json{{"login", pseudonym}});
    EXPECT_NE(file_text(journal()).find(Json(c.drawn.value).dump()), std::string::npos)
        << pseudonym << " did not come back as " << c.drawn.value;
  }
  std::vector<std::string> shown = first[0].second;
  shown.insert(shown.end(), later[0].second.begin(), later[0].second.end());
  expect_logged(shown, 3 * (first_lines.size() + later_lines.size()));
}

}  // namespace
}  // namespace qel_desktop::testing::login_words
