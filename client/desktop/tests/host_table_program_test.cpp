// Through the built program, every row of the one table of programs: each
// host option and host argument, each user option and "login@host", and
// each password option, glued and spaced as getopt reads them, alone on a
// line with random words around, the program's name in a random case, a
// random login of letters, digits, dots, hyphens, underscores or Cyrillic
// and a random password. On every road (a success's text and list, an
// isError answer, a JSON-RPC error), in the user's message and both logs,
// every host and login is hidden by one pseudonym that, sent back, reaches
// the server as the value, every password is hidden, and every other word
// stands as written. QEL_PROPERTY_SEED replays another seed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <qel_observability/host_programs.hpp>

#include <fstream>
#include <random>
#include <regex>

#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::host_table {
namespace {

using Json = nlohmann::json;
using Random = std::mt19937;
namespace programs = qel_observability::host_programs;

constexpr std::uint32_t kSeed = 20270102;
const std::vector<std::string> kLabels = {"sql", "buh", "backup"};
const std::vector<std::string> kWords = {"alpha", "готово", "restore", "x=1", "v2", "итог", "node", "(ok)"};
constexpr std::string_view kHidden = "[скрыто: секрет]";

Json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

std::size_t pick(Random& random, std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); }

auto words_of(std::string_view list) {
  return std::views::split(list, ' ') | std::views::transform([](auto word) { return std::string_view(word); }) |
         std::views::filter([](std::string_view word) { return !word.empty(); });
}

// An option of the table's notation as a command line writes it before its
// value, glued or spaced as getopt takes it.
std::string written_option(std::string_view option, Random& random) {
  const bool glued_only = option.ends_with('?');
  const std::string bare(option.substr(0, option.find_first_of("?+,", 1)));
  if (bare.ends_with(':')) return bare;
  if (bare.size() == 2) return glued_only || pick(random, 2) == 0 ? bare : bare + " ";
  if (glued_only) return bare + "=";
  return pick(random, 2) == 0 ? bare + "=" : bare + " ";
}

// A login of letters, digits, dots, hyphens and underscores, or Cyrillic,
// the i-th of the run; its letters in a random case.
std::string drawn_login(std::size_t i, Random& random) {
  static const std::vector<std::string> kLatin = {"q", "z", "x", "k", "w", "j"};
  static const std::vector<std::string> kCyrillic = {"ж", "Щ", "ф", "Ы", "ц", "Ю"};
  static const std::string kJoiners = "._-";
  const bool cyrillic = pick(random, 3) == 0;
  const auto& letters = cyrillic ? kCyrillic : kLatin;
  std::string login;
  for (std::size_t n = 2 + pick(random, 4); n > 0; --n) login += letters[pick(random, letters.size())];
  if (pick(random, 2) == 0) login += kJoiners[pick(random, kJoiners.size())];
  for (std::size_t n = 1 + pick(random, 3); n > 0; --n) login += letters[pick(random, letters.size())];
  return login + std::to_string(i);
}

std::string drawn_password(Random& random) {
  static const std::string kChars = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789!#^*_";
  std::string password(1, "Xq"[pick(random, 2)]);
  for (std::size_t n = 9 + pick(random, 8); n > 0; --n) password += kChars[pick(random, kChars.size())];
  return password + "7";
}

std::string respelled(std::string word, Random& random) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z' && pick(random, 2) == 0) c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

std::string words(Random& random) {
  std::string said = kWords[pick(random, kWords.size())];
  for (std::size_t n = pick(random, 3); n > 0; --n) said += " " + kWords[pick(random, kWords.size())];
  return said;
}

// A line with {h} a host's label, {u} a login, {s} a password.
std::vector<std::string> table_places(Random& random) {
  std::vector<std::string> places;
  for (const programs::HostProgram& program : programs::programs()) {
    const std::string name(program.name);
    for (std::string_view option : words_of(program.hosts)) {
      const bool in_list = option.ends_with(',');
      places.push_back(name + " " + written_option(option, random) + "{h}" + (in_list ? "," : ""));
    }
    if (program.host_argument) {
      const std::string_view after = program.host_after.substr(0, program.host_after.find(' '));
      places.push_back(name + " " + (after.empty() ? "" : std::string(after) + " ") + "{h}");
    }
    for (std::string_view option : words_of(program.users)) places.push_back(name + " " + written_option(option, random) + "{u}");
    if (program.user_at_host) places.push_back(name + " {u}@{h}");
    for (std::string_view option : words_of(program.passwords)) {
      const std::size_t plus = option.find('+', 1);
      const std::string login = plus == std::string_view::npos ? "" : "{u}" + std::string(option.substr(plus + 1));
      places.push_back(name + " " + written_option(option, random) + login + "{s}");
    }
  }
  return places;
}

struct Case {
  std::string text;      // as the server writes it
  std::string shape;     // with {h}, {u} and {s} in place
  std::string label;     // lowered
  std::string login;
  std::string password;
};

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::vector<Case> make_cases(Random& random) {
  std::vector<Case> cases;
  for (const std::string& place : table_places(random)) {
    const std::size_t blank = place.find(' ');
    const std::string program = respelled(place.substr(0, blank), random);
    Case c;
    c.shape = fmt::format("<{}> {} {}{} {}", cases.size(), words(random), program, place.substr(blank), words(random));
    c.label = kLabels[pick(random, kLabels.size())];
    c.login = drawn_login(cases.size(), random);
    c.password = drawn_password(random);
    c.text = replaced(replaced(replaced(c.shape, "{h}", respelled(c.label, random)), "{u}", c.login), "{s}", c.password);
    cases.push_back(std::move(c));
  }
  std::ranges::shuffle(cases, random);
  return cases;
}

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, "\\$&");
}

// What a case comes back as: its host the label's pseudonym, its login a
// user's, its password hidden, every other word as written.
std::regex expected(const Case& c, const std::string& host) {
  std::string said = regex_escaped(c.shape);
  said = replaced(said, regex_escaped("{h}"), host);
  said = replaced(said, regex_escaped("{u}"), "user_[0-9a-f]{8}");
  return std::regex(replaced(said, regex_escaped("{s}"), regex_escaped(std::string(kHidden))));
}

// The pseudonyms a case came back with, each with the value behind it.
std::vector<std::pair<std::string, std::string>> pseudonyms_in(const Case& c, const std::string& shown) {
  std::vector<std::pair<std::string, std::string>> found;
  static const std::regex pseudonym("(user|host)_[0-9a-f]{8}");
  for (std::sregex_iterator it(shown.begin(), shown.end(), pseudonym), end; it != end; ++it) {
    const std::string value = it->str();
    found.emplace_back(value, value.starts_with("user_") ? c.login : c.label + ".corp.local");
  }
  return found;
}

Json script(const std::vector<Case>& cases, const std::string& journal) {
  std::vector<std::string> hosts;
  for (const std::string& label : kLabels) hosts.push_back(label + ".corp.local");
  std::vector<std::string> said;
  Json stream = Json::array();
  for (const Case& c : cases) {
    said.push_back(c.text);
    stream.push_back({{"stderr", "ERROR: " + c.text}});
  }
  std::string joined;
  for (const std::string& line : said) joined += line + "\n";
  const Json listed = Json::array(
      {listed_tool("hosts", Json::object(), {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}),
       listed_tool("lines_fine", Json::object(),
                   {{"note", masked_as("freetext")}, {"lines", {{"type", "array"}, {"items", masked_as("freetext")}}}}),
       listed_tool("lines_failed", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("lines_error", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("echo_text", {{"text", {{"type", "string"}}}}, {{"text", masked_as("freetext")}})});
  const Json tools = {
      {"hosts", {{"structured", {{"hosts", hosts}}}}},
      {"lines_fine", {{"structured", {{"note", joined}, {"lines", said}}}, {"before", stream}}},
      {"lines_failed", {{"tool_error", joined}}},
      {"lines_error", {{"error", {{"code", -32000}, {"message", joined}, {"data", {{"human_message", joined}}}}}}}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}, {"journal", journal}};
}

class HostTableProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name, const Json& args = Json::object()) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, args));
  }

  std::map<std::string, std::string> listed_pseudonyms() {
    const Json listed = call("hosts")["payload"]["result"]["hosts"];
    std::map<std::string, std::string> pseudonyms;
    for (std::size_t i = 0; i < kLabels.size() && i < listed.size(); ++i) {
      const std::string host = listed[i].is_string() ? listed[i].get<std::string>() : "";
      if (host.starts_with("host_")) pseudonyms[kLabels[i]] = host.substr(0, 13);
    }
    return pseudonyms;
  }

  std::vector<std::string> echoed() const {
    std::ifstream in(root_ / "journal.txt");
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
      const Json request = Json::parse(line, nullptr, false);
      if (!request.is_object() || request.value("method", "") != "tools/call") continue;
      const Json params = request.value("params", Json::object());
      if (params.value("name", "") == "echo_text") texts.push_back(params["arguments"].value("text", ""));
    }
    return texts;
  }

  int calls_ = 0;
};

TEST_F(HostTableProgramTest, EveryRowsHostUserAndPasswordOptionsHideTheirValuesOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  Random random(chosen);
  const std::vector<Case> cases = make_cases(random);
  ASSERT_NO_FATAL_FAILURE(launch(script(cases, (root_ / "journal.txt").string())));
  const std::string session = random_uuid();
  join_session([] { return Json{{"cluster_address", "srv-9c"}}; });
  const std::map<std::string, std::string> pseudonyms = listed_pseudonyms();
  ASSERT_EQ(pseudonyms.size(), kLabels.size());

  const Json fine = call("lines_fine");
  const std::vector<std::string> shown = fine["payload"]["result"].value("lines", std::vector<std::string>());
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(std::regex_match(shown[i], expected(cases[i], pseudonyms.at(cases[i].label))))
        << cases[i].text << "\n came back as " << shown[i];
  }
  std::string joined;
  for (const Case& c : cases) joined += c.text + "\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
      {"note", lines_of(fine["payload"]["result"].value("note", ""))},
      {"isError", lines_of(call("lines_failed")["payload"].value("human_message", ""))},
      {"JSON-RPC error", lines_of(call("lines_error")["payload"].value("human_message", ""))},
      {"user's message", lines_of(user_message_sent(session, joined, 0))}};
  for (const auto& [road, lines] : roads) {
    SCOPED_TRACE(road);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], shown[i]) << cases[i].text;
  }

  // Sent back alone, every pseudonym reaches the server as the value behind
  // it: a login's as the login, a label's as its host's full name.
  std::vector<std::string> expected_back;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const auto& [pseudonym, real] : pseudonyms_in(cases[i], shown[i])) {
      (void)call("echo_text", Json{{"text", pseudonym}});
      expected_back.push_back(real);
    }
  }
  EXPECT_EQ(echoed(), expected_back);

  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 2, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_log("ERROR: ", cases.size(), std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(log_holds(log, "ERROR: " + shown[i])) << cases[i].text << " not logged as " << shown[i];
      if (cases[i].shape.find("{u}") != std::string::npos) {
        EXPECT_FALSE(log_holds(log, cases[i].login)) << cases[i].text;
      }
      if (cases[i].shape.find("{s}") != std::string::npos) {
        EXPECT_FALSE(log_holds(log, cases[i].password)) << cases[i].text;
      }
    }
    EXPECT_EQ(log.find(".corp.local"), std::string::npos);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::host_table
