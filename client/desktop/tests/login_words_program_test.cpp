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
#include <random>
#include <regex>
#include <sstream>

#include "qel_base/unicode.hpp"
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

}  // namespace
}  // namespace qel_desktop::testing::login_words
