// A seeded property of the program's masks, through the built program: a
// scripted 1c-rac lists hosts whose first labels are ordinary words or hold
// a digit, and logins, in random order, a value listed in two roles among
// them; then writes lines that name each host's label in a place tools
// write a host in, or as a folder of a path, a URL's path or a word, in
// random letter case and order, on every road (a success's text and list,
// an isError answer, a JSON-RPC error, its error stream, junk on standard
// output). No known value is readable where it is a host or holds a digit,
// every ordinary word comes back as written, and the logs say each line as
// the service got it. QEL_PROPERTY_SEED replays another seed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>

#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::host_places_property {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kSeed = 20261231;
constexpr std::size_t kLines = 48;

Json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

// Where tools write a host ({h} the label).
const std::vector<std::string> kHostPlaces = {"psql --host={h} -d buh",
                                              "psql -h {h} -d buh",
                                              "PGHOST={h} pg_dump buh",
                                              "sqlcmd -S {h},1433",
                                              "<host>{h}</host>",
                                              "scp dump.bak {h}:/srv/dumps",
                                              "rsync {h}::dumps /srv/copy",
                                              "ssh {h}",
                                              "ping -c1 {h}",
                                              "nslookup {h}",
                                              "Srvr=\"{h}\";Ref=\"buh\";",
                                              "\\\\{h}\\share\\buh.dt",
                                              "http://{h}/buh/hs/api",
                                              "связь с {h}:1541 потеряна",
                                              "ssh admin@{h}",
                                              "{\"server\": \"{h}\"}",
                                              "Data Source={h};Initial Catalog=buh",
                                              "/S {h}\\buh",
                                              "Test-Connection {h}",
                                              "telnet {h} 1433",
                                              "mstsc /v:{h}",
                                              "HOST={h}"};

// Where the label is no host: a folder, a URL's path, a word, a field alone.
const std::vector<std::string> kOtherPlaces = {"/var/{h}/daily",      "C:\\{h}\\buh.dt",
                                               "{h}/restore",         "https://docs.example/{h}/index",
                                               "запрос {h} выполнен", "{h}",
                                               "cd /srv/{h} && ls",   "ssh -i {h} srv-9x"};

const std::vector<std::string> kWordLabels = {"sql", "backup", "files", "archive"};
const std::vector<std::string> kDigitLabels = {"app-7", "db01", "node-4c"};

struct Case {
  std::string line;
  std::regex expected;  // what the line must come back as
};

std::string respelled(std::string label, std::mt19937& random) {
  switch (random() % 3) {
    case 0:
      return label;
    case 1:
      std::ranges::transform(label, label.begin(), [](unsigned char c) { return std::toupper(c); });
      return label;
    default:
      label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
      return label;
  }
}

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, "\\$&");
}

// One line of a template with a label: the label hidden where it is a host
// or holds a digit, else the line as written.
Case make_case(const std::string& form, const std::string& label, bool hidden) {
  const std::size_t at = form.find("{h}");
  std::string line = form;
  line.replace(at, 3, label);
  if (!hidden) return {line, std::regex(regex_escaped(line))};
  return {line,
          std::regex(regex_escaped(form.substr(0, at)) + "host_[0-9a-f]{8}" + regex_escaped(form.substr(at + 3)))};
}

std::vector<Case> make_cases(std::mt19937& random) {
  std::vector<Case> cases;
  for (std::size_t i = 0; i < kLines; ++i) {
    const bool word = random() % 2 == 0;
    const std::vector<std::string>& labels = word ? kWordLabels : kDigitLabels;
    const std::string label = respelled(labels[random() % labels.size()], random);
    const bool host_place = random() % 2 == 0;
    const std::vector<std::string>& forms = host_place ? kHostPlaces : kOtherPlaces;
    cases.push_back(make_case(forms[random() % forms.size()], label, host_place || !word));
  }
  return cases;
}

// `hosts` and `users` list the values in a random order, the value of two
// roles among both; `lines_*` say the cases on every road.
Json script(const std::vector<Case>& cases, std::mt19937& random) {
  std::vector<std::string> hosts;
  for (const auto* labels : {&kWordLabels, &kDigitLabels}) {
    for (const std::string& label : *labels) hosts.push_back(label + ".corp.local");
  }
  hosts.push_back("ops-2");
  std::vector<std::string> users = {"petrovl", "ivanova", "ops-2"};
  std::ranges::shuffle(hosts, random);
  std::ranges::shuffle(users, random);
  std::string joined;
  Json lines = Json::array();
  Json stream = Json::array();
  for (const Case& c : cases) {
    joined += c.line + "\n";
    lines.push_back(c.line);
    stream.push_back({{"stderr", "ERROR: " + c.line}});
    stream.push_back({{"stdout", "junk " + c.line}});
  }
  const Json listed = Json::array(
      {listed_tool("hosts", Json::object(), {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}),
       listed_tool("users", Json::object(), {{"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}}}),
       listed_tool("lines_fine", Json::object(),
                   {{"note", masked_as("freetext")}, {"lines", {{"type", "array"}, {"items", masked_as("freetext")}}}}),
       listed_tool("lines_failed", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("lines_error", Json::object(), {{"note", masked_as("freetext")}})});
  const Json tools = {
      {"hosts", {{"structured", {{"hosts", hosts}}}}},
      {"users", {{"structured", {{"users", users}}}}},
      {"lines_fine", {{"structured", {{"note", joined}, {"lines", lines}}}, {"before", stream}}},
      {"lines_failed", {{"tool_error", joined}}},
      {"lines_error", {{"error", {{"code", -32000}, {"message", joined}, {"data", {{"human_message", joined}}}}}}}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

class HostPlacesPropertyProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name) {
    return answer_to(service_, 0,
                     tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
  }
  int calls_ = 0;
};

TEST_F(HostPlacesPropertyProgramTest, KnownHostsAreHiddenWhereTheyStandAsHostsAndOrdinaryWordsStayOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::vector<Case> cases = make_cases(random);
  ASSERT_NO_FATAL_FAILURE(launch(script(cases, random)));
  join_session([] { return Json{{"cluster_address", "srv-9c"}}; });

  // The value of two roles keeps its first pair's pseudonym, whichever role came first.
  const bool hosts_first = random() % 2 == 0;
  const Json first = call(hosts_first ? "hosts" : "users");
  const Json second = call(hosts_first ? "users" : "hosts");
  std::set<std::string> two_roles;
  for (const Json* answer : {&first, &second}) {
    const Json result = (*answer)["payload"]["result"];
    const Json listed = result.contains("hosts") ? result["hosts"] : result["users"];
    ASSERT_TRUE(listed.is_array()) << answer->dump();
    for (const Json& value : listed) EXPECT_TRUE(pseudonyms_in(value.get<std::string>()).size() == 1) << value;
    two_roles.merge(pseudonyms_in(result.dump()));
  }
  EXPECT_EQ(two_roles.size(), kWordLabels.size() + kDigitLabels.size() + 3) << "one pseudonym for ops-2";

  const Json fine = call("lines_fine");
  std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
      {"note", lines_of(fine["payload"]["result"].value("note", ""))},
      {"lines", fine["payload"]["result"].value("lines", std::vector<std::string>())},
      {"isError", lines_of(call("lines_failed")["payload"].value("human_message", ""))},
      {"JSON-RPC error", lines_of(call("lines_error")["payload"].value("human_message", ""))}};
  for (const auto& [road, lines] : roads) {
    SCOPED_TRACE(road);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], cases[i].expected))
          << "case " << i << ": " << cases[i].line << " came back as " << lines[i];
    }
  }

  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 2, std::chrono::seconds(10)));
  // A call's error-stream lines are logged once its answer's pairs are.
  ASSERT_TRUE(wait_for_log("ERROR: ", kLines, std::chrono::seconds(10)));
  stop();
  const std::vector<std::string>& shown = roads[1].second;
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      for (const std::string road : {"ERROR: ", "junk "}) {
        EXPECT_TRUE(log_holds(log, road + shown[i]))
            << "case " << i << ": " << road << cases[i].line << " not logged as " << shown[i];
      }
    }
    EXPECT_EQ(log.find(".corp.local"), std::string::npos);
  }
}

// The switches a login stands after, glued and with a blank ({u} the
// login), in the command lines and connection strings tools and the 1C
// command line write; a password beside some.
const std::vector<std::string> kLoginSwitches = {"psql -h db -U{u} buh",       "psql -h db -U {u} buh",
                                                 "mariadb -u{u} buh",          "mysql -u {u} -pZq4nW8vB buh",
                                                 "1cv8 DESIGNER /N{u} /P x",   "1cv8 DESIGNER /N {u}",
                                                 "1cv8 /N \"{u}\" /PZq4nW8vB",  "1cv8 /U{u}",
                                                 "pg_dump --username {u} buh", "mysqldump --user={u} --password=Zq4nW8vB",
                                                 "ssh -l {u} srv-9x",          "Server=db;User ID={u};Password=Zq4nW8vB;"};

// A login of one of the shapes logins take, the i-th of the listing.
std::string login_shape(std::size_t i, std::mt19937& random) {
  static const std::vector<std::string> kNames = {"petrov", "ivanova", "sidorov", "kuznecova"};
  const std::string& name = kNames[random() % kNames.size()];
  switch (random() % 4) {
    case 0: return fmt::format("{}{}", name, i);
    case 1: return fmt::format("{}.{}{}", name, name.substr(0, 2), i);
    case 2: return fmt::format("{}_{}", name, i);
    default: return fmt::format("{}{}x", name.substr(0, 3), i);
  }
}

std::string with_login(const std::string& form, const std::string& login) {
  std::string line = form;
  return line.replace(line.find("{u}"), 3, login);
}

struct LoginCase {
  std::size_t login = 0;  // into the listing
  std::string form;
};

// A listing of a random count of logins about the mapping's recent layer's
// edge, and lines naming some of them after a random switch each, said by
// the server on its error stream after its answer, by a later isError
// answer, and by the program's own event as the page writes one.
TEST_F(HostPlacesPropertyProgramTest, EveryLogWriterNamesALoginAfterItsSwitchAsTheServiceGotIt) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::size_t count = 4'096 - 8 + random() % 17;
  SCOPED_TRACE(fmt::format("{} logins", count));
  std::vector<std::string> logins;
  for (std::size_t i = 0; i < count; ++i) logins.push_back(login_shape(i, random));
  std::vector<LoginCase> cases;
  std::string said;
  for (std::size_t i = 0; i < 12; ++i) {
    cases.push_back({random() % count, kLoginSwitches[random() % kLoginSwitches.size()]});
    said += fmt::format("<{}> {} |\n", i, with_login(cases.back().form, logins[cases.back().login]));
  }
  said.pop_back();
  // A failure a line, so that each fits the log line's field.
  Json listed = Json::array(
      {listed_tool("users", Json::object(), {{"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}}})});
  Json after = Json::array();
  Json tools = Json::object();
  for (const std::string& line : lines_of(said)) {
    after.push_back({{"stderr", "ERROR: " + line}});
    const std::string name = fmt::format("failed_{}", listed.size() - 1);
    listed.push_back(listed_tool(name, Json::object(), {{"note", masked_as("freetext")}}));
    tools[name] = {{"tool_error", line}};
  }
  tools["users"] = {{"structured", {{"users", logins}}}, {"after", after}};
  ASSERT_NO_FATAL_FAILURE(launch({{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}}));
  join_session([] { return Json{{"cluster_address", "srv-9c"}}; });

  const std::vector<std::string> pseudonyms = call("users")["payload"]["result"].value("users", std::vector<std::string>());
  ASSERT_EQ(pseudonyms.size(), count);
  for (const std::string& line : lines_of(said)) link_->request("qel.log.write", Json{{"level", "warn"}, {"message", "own " + line}});
  for (std::size_t i = 0; i < cases.size(); ++i) (void)call(fmt::format("failed_{}", i));
  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", cases.size(), std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_log("own <11>", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_log("ERROR: <11>", 1, std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(log.find("Zq4nW8vB"), std::string::npos);
    const std::size_t failed = log.find("tool_call failed; sending tool_error");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const LoginCase& c = cases[i];
      const std::string place = c.form.substr(0, c.form.find("{u}"));
      // The error stream after the answer, the program's own event, the isError answer's log line.
      for (const auto& [writer, from] : {std::pair{"ERROR: ", std::size_t{0}}, std::pair{"own ", std::size_t{0}},
                                         std::pair{"", failed}}) {
        SCOPED_TRACE(fmt::format("case {}: {} by \"{}\"", i, with_login(c.form, logins[c.login]), writer));
        const std::size_t at = log.find(fmt::format("{}<{}> ", writer, i), from);
        ASSERT_NE(at, std::string::npos);
        const std::string line = log.substr(at, log.find('|', at) - at);
        EXPECT_FALSE(log_holds(line, logins[c.login])) << line;
        const std::string glued = place.ends_with(' ') ? place.substr(0, place.size() - 1) : place;
        EXPECT_TRUE(log_holds(line, place + pseudonyms[c.login]) || log_holds(line, glued + pseudonyms[c.login]) ||
                    log_holds(line, place + "\"" + pseudonyms[c.login]))
            << pseudonyms[c.login] << " not in " << line;
        EXPECT_EQ(line.find("***"), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace qel_desktop::testing::host_places_property
