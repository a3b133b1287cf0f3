// Through the built program: with hosts listed whose first labels are
// ordinary words, a line names a label where its program takes a host (a
// host option, a network tool's host argument, a list under a host-named
// key, "[sql]:5432") or after the same options of a program that takes none,
// after "source=" or in prose; fixed lines and lines drawn from the
// programs' table with a fixed seed, on every road (a success's text and
// list, an isError answer, a JSON-RPC error, its error stream) and in both
// logs. A full name whose first label names no host has a pseudonym of its
// own. Every host option and host argument of every program of the table
// of programs that take a host, and the files that list hosts, each alone
// on a line with random words around, hide a label on every road, and the
// pseudonym sent back reaches the server as the host. Every row's user and
// password options too, with random logins and passwords: every login a
// pseudonym that reverses to it, every password hidden, on every road, in
// the user's message and both logs. QEL_PROPERTY_SEED replays another seed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <qel_observability/host_programs.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <ranges>
#include <regex>
#include <set>
#include <sstream>

#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::host_programs {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kSeed = 20270101;
constexpr std::size_t kDrawn = 40;

Json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

const std::vector<std::string> kLabels = {"sql", "buh", "backup"};

// {h} the label: hidden where `hidden`, else the line as written.
struct Form {
  std::string line;
  bool hidden;
};

const std::vector<Form> kFixed = {
    {"nc {h} 5432", true},
    {"nc -zv {h} 1541", true},
    {"Test-NetConnection {h} -Port 1541", true},
    {"ssh -J {h} srv-9x", true},
    {"dig {h}", true},
    {"hosts: [{h}]", true},
    {"{\"hosts\": [\"{h}\"]}", true},
    {"[{h}]:5432", true},
    {"psql -h{h} -d db", true},
    {"mysql -h{h} db", true},
    {"sqlcmd -S{h} -E", true},
    {"Enter-PSSession -ComputerName {h}", true},
    {"nmap -p 22,443 {h}", true},
    {"nmap -sn {h}", true},
    {"ssh -oProxyJump={h} srv-9x", true},
    {"ssh-keygen -R {h}", true},
    {"sudo -h {h} id", true},
    {"influx -host {h}", true},
    {"lftp -e 'mirror {h} /srv/x; bye' ftp7", false},
    {"du -h {h}", false},
    {"grep -h {h} *.log", false},
    {"ls -S {h}", false},
    {"source={h}", false},
    {"SQL Server {h} failed", false},
    {"tags: [{h}]", false},
};

struct HostOption {
  std::string program;
  std::string option;
};

const std::vector<HostOption> kHostOptions = {
    {"psql", "-h"},          {"pg_dump", "--host"},  {"pg_restore", "-h"},  {"pg_basebackup", "--host"},
    {"mysql", "-h"},         {"mysqldump", "-h"},    {"redis-cli", "-h"},   {"clickhouse-client", "--host"},
    {"sqlcmd", "-S"},        {"bcp", "-S"},          {"osql", "-S"},        {"ssh", "-J"},
    {"ssh", "-W"},           {"Enter-PSSession", "-ComputerName"},          {"mstsc", "/v:"}};
const std::vector<std::string> kNetworkTools = {"ssh", "scp", "sftp", "rsync", "telnet", "nc", "ncat", "netcat",
                                                "ping", "traceroute", "tracert", "pathping", "mtr", "nslookup",
                                                "dig", "host", "Test-NetConnection", "Test-Connection",
                                                "Resolve-DnsName", "Enter-PSSession"};
// What only the programs of the table take a host after.
const std::vector<std::string> kOneLetterOptions = {"-h", "-S", "-J", "-W", "/v:"};
const std::vector<std::string> kNoHostPrograms = {"du", "df", "grep", "ls", "sort", "free"};

template <class T>
const T& pick(const std::vector<T>& from, std::mt19937& random) {
  return from[random() % from.size()];
}

std::string joined(const std::string& option, std::mt19937& random) {
  if (option.ends_with(':')) return option;
  switch (random() % 3) {
    case 0: return option.size() == 2 ? option : option + " ";
    case 1: return option + " ";
    default: return option + "=";
  }
}

// A program with a host option, a network tool or a program that takes no
// host with the same option.
Form drawn(std::mt19937& random) {
  switch (random() % 3) {
    case 0: {
      const HostOption& option = pick(kHostOptions, random);
      return {option.program + " " + joined(option.option, random) + "{h}", true};
    }
    case 1: return {pick(kNetworkTools, random) + " {h}", true};
    default: return {pick(kNoHostPrograms, random) + " " + joined(pick(kOneLetterOptions, random), random) + "{h}", false};
  }
}

std::string respelled(std::string label, std::mt19937& random) {
  switch (random() % 3) {
    case 0: return label;
    case 1:
      for (char& c : label) c = static_cast<char>(c - 'a' + 'A');
      return label;
    default: label[0] = static_cast<char>(label[0] - 'a' + 'A'); return label;
  }
}

struct Case {
  std::string line;
  std::string label;
  bool hidden;
};

std::vector<Case> make_cases(std::mt19937& random) {
  std::vector<Case> cases;
  std::vector<Form> forms = kFixed;
  for (std::size_t i = 0; i < kDrawn; ++i) forms.push_back(drawn(random));
  for (const Form& form : forms) {
    const std::string label = respelled(pick(kLabels, random), random);
    std::string line = form.line;
    line.replace(line.find("{h}"), 3, label);
    cases.push_back({line, label, form.hidden});
  }
  return cases;
}

// What a case must come back as: the label its host's pseudonym where it
// is hidden, the line as written elsewhere.
std::string expected(const Case& c, const std::map<std::string, std::string>& pseudonyms) {
  if (!c.hidden) return c.line;
  std::string lowered = c.label;
  for (char& ch : lowered) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  std::string line = c.line;
  const std::size_t at = line.rfind(c.label);
  return line.replace(at, c.label.size(), pseudonyms.at(lowered));
}

// `hosts` lists the labels' full names; `lines_*` say the lines on every
// road, the success after `stream` on its error stream.
Json lines_script(const std::vector<std::string>& said, const Json& stream) {
  std::vector<std::string> hosts;
  for (const std::string& label : kLabels) hosts.push_back(label + ".corp.local");
  std::string joined_lines;
  for (const std::string& line : said) joined_lines += line + "\n";
  const Json listed = Json::array(
      {listed_tool("hosts", Json::object(), {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}),
       listed_tool("lines_fine", Json::object(),
                   {{"note", masked_as("freetext")}, {"lines", {{"type", "array"}, {"items", masked_as("freetext")}}}}),
       listed_tool("lines_failed", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("lines_error", Json::object(), {{"note", masked_as("freetext")}})});
  const Json tools = {
      {"hosts", {{"structured", {{"hosts", hosts}}}}},
      {"lines_fine", {{"structured", {{"note", joined_lines}, {"lines", said}}}, {"before", stream}}},
      {"lines_failed", {{"tool_error", joined_lines}}},
      {"lines_error", {{"error", {{"code", -32000}, {"message", joined_lines}, {"data", {{"human_message", joined_lines}}}}}}}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

Json script(const std::vector<Case>& cases) {
  std::vector<std::string> said;
  Json stream = Json::array();
  for (const Case& c : cases) {
    said.push_back(c.line);
    stream.push_back({{"stderr", "ERROR: " + c.line}});
  }
  return lines_script(said, stream);
}

class HostProgramsProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name, const Json& args = Json::object()) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, args));
  }

  // The pseudonym the hosts listing gives each label's full name.
  std::map<std::string, std::string> listed_pseudonyms() {
    const Json listed = call("hosts")["payload"]["result"]["hosts"];
    EXPECT_EQ(listed.size(), kLabels.size()) << listed.dump();
    std::map<std::string, std::string> pseudonyms;
    for (std::size_t i = 0; i < kLabels.size() && i < listed.size(); ++i) {
      const std::string host = listed[i].is_string() ? listed[i].get<std::string>() : "";
      EXPECT_TRUE(host.starts_with("host_")) << listed.dump();
      if (host.starts_with("host_")) pseudonyms[kLabels[i]] = host.substr(0, 13);
    }
    return pseudonyms;
  }

  // The program on `script`, the hosts listed: the pseudonym of each label.
  void open_listed(const Json& script, std::map<std::string, std::string>& pseudonyms) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([] { return Json{{"cluster_address", "srv-9c"}}; });
    pseudonyms = listed_pseudonyms();
    ASSERT_EQ(pseudonyms.size(), kLabels.size());
  }

  std::string journal() const { return (root_ / "journal.txt").string(); }

  std::int64_t mapping_rows() {
    return link_->request("qel/mapping.list", Json{{"limit", 1}}).value("total", std::int64_t{-1});
  }

  // The texts the server's echo tool was called with, in order.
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

TEST_F(HostProgramsProgramTest, ALabelIsHiddenWhereItsProgramTakesAHostAndStaysElsewhereOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::vector<Case> cases = make_cases(random);
  ASSERT_NO_FATAL_FAILURE(launch(script(cases)));
  join_session([] { return Json{{"cluster_address", "srv-9c"}}; });

  const std::map<std::string, std::string> pseudonyms = listed_pseudonyms();
  ASSERT_EQ(pseudonyms.size(), kLabels.size());
  const Json fine = call("lines_fine");
  const std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
      {"note", lines_of(fine["payload"]["result"].value("note", ""))},
      {"lines", fine["payload"]["result"].value("lines", std::vector<std::string>())},
      {"isError", lines_of(call("lines_failed")["payload"].value("human_message", ""))},
      {"JSON-RPC error", lines_of(call("lines_error")["payload"].value("human_message", ""))}};
  for (const auto& [road, lines] : roads) {
    SCOPED_TRACE(road);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(lines[i], expected(cases[i], pseudonyms)) << "case " << i;
    }
  }

  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 2, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_log("ERROR: ", cases.size(), std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(log_holds(log, "ERROR: " + expected(cases[i], pseudonyms))) << "case " << i << ": " << cases[i].line;
    }
    EXPECT_EQ(log.find(".corp.local"), std::string::npos);
  }
}

constexpr std::string_view kAddress = "10.0.0.5";

// Where random words may stand beside a place: before and after it on its
// line, after it only (a line a file starts with its own field), or on
// lines of their own (a place told by a line above it, which the error
// stream says on lines of their own too).
enum class Around { Line, After, Lines };

// {h} the label, {a} an address.
struct Place {
  std::string text;
  bool hidden;
  Around around = Around::Line;
};

// The files that list hosts, the options ssh reads from them, and command
// lines the table's rows alone do not draw.
const std::vector<Place> kFilePlaces = {
    {"{a}\t{h}", true, Around::After},
    {"{a}  node-7 {h}", true, Around::After},
    {"{h},{a} ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl", true, Around::After},
    {"@cert-authority {h} ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7", true, Around::After},
    {"[db]\n{h} ansible_port=2222", true, Around::Lines},
    {"all:\n  hosts:\n    {h}:\n      ansible_port: 2222", true, Around::Lines},
    {"ssh -o ProxyJump={h} srv-9x", true},
    {"ssh -o HostName={h} srv-9x", true},
    // Options before a host argument, a list's later item.
    {"arp -a {h}", true},
    {"ping6 -c 1 {h}", true},
    {"ssh-keyscan -p 22 {h}", true},
    {"ansible all -i db1,{h}, -m ping", true},
    {"psql -h db1,{h} -d buh", true},
};

// The same words where no host stands.
const std::vector<Place> kOtherPlaces = {
    {"du -h {h}", false},         {"ls -S {h}", false},           {"df {h}", false},
    {"sort {h}", false},          {"grep -h {h} app.log", false}, {"head -n {h}", false},
    {"pg_dump -S {h} buh", false}, {"source={h}", false},         {"запрос {h} выполнен", false},
    {"getent passwd {h}", false}, {"ansible -i {h} all", false},  {"tags:\n  {h}:", false, Around::Lines},
    {"[note]\n{h} is slow", false, Around::Lines}};

auto words_of(std::string_view list) {
  return std::views::split(list, ' ') | std::views::transform([](auto word) { return std::string_view(word); });
}

// Each host option of each program of the table, glued or spaced at
// random, a list's item where the option takes a host only in a list, and
// each host argument after the word it follows.
std::vector<Place> table_places(std::mt19937& random) {
  std::vector<Place> forms;
  for (const auto& program : qel_observability::host_programs::programs()) {
    const std::string name(program.name);
    for (std::string_view option : words_of(program.hosts)) {
      const bool in_list = option.ends_with(',');
      if (in_list) option.remove_suffix(1);
      const bool glued = option.ends_with(':') || (option.size() == 2 && random() % 2 == 0);
      forms.push_back({fmt::format("{} {}{}{{h}}{}", name, option, glued ? "" : " ", in_list ? "," : ""), true});
    }
    if (!program.host_argument) continue;
    const std::string_view after = program.host_after.substr(0, program.host_after.find(' '));
    const std::string word = after.empty() ? "" : std::string(after) + " ";
    forms.push_back({name + " " + word + "{h}", true});
    for (const char sign : program.host_signs) forms.push_back({name + " " + word + sign + "{h}", true});
  }
  return forms;
}

const std::vector<std::string> kWords = {"alpha", "готово", "restore", "x=1", "v2", "итог", "--verbose", "node"};

std::string words(std::mt19937& random) {
  std::string said = kWords[random() % kWords.size()];
  for (std::size_t n = random() % 3; n > 0; --n) said += " " + kWords[random() % kWords.size()];
  return said;
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, "\\$&");
}

struct PlaceCase {
  std::string text;   // as the server writes it
  std::string label;  // lowered
  bool hidden;
  bool line_start;  // its lines' starts are a file's fields
  std::string shape;  // the form with random words around, {h} and {a} in it
};

PlaceCase make_place_case(const Place& form, std::mt19937& random) {
  std::string shape = form.text;
  switch (form.around) {
    case Around::Line: shape = words(random) + " " + shape + " " + words(random); break;
    case Around::After: shape += " " + words(random); break;
    case Around::Lines: shape = words(random) + "\n" + shape + "\n" + words(random); break;
  }
  const std::string label = kLabels[random() % kLabels.size()];
  const std::string text = replaced(replaced(shape, "{h}", respelled(label, random)), "{a}", kAddress);
  return {text, label, form.hidden, form.around != Around::Line, shape};
}

std::vector<PlaceCase> make_place_cases(std::mt19937& random) {
  std::vector<Place> forms = table_places(random);
  forms.insert(forms.end(), kFilePlaces.begin(), kFilePlaces.end());
  forms.insert(forms.end(), kOtherPlaces.begin(), kOtherPlaces.end());
  std::vector<PlaceCase> cases;
  for (const Place& form : forms) cases.push_back(make_place_case(form, random));
  std::ranges::shuffle(cases, random);
  return cases;
}

// What a case must come back as: its label its host's pseudonym where a
// host stands, the address an address's pseudonym, every other word as
// written.
std::regex expected_at(const PlaceCase& c, const std::string& pseudonym) {
  std::string said = regex_escaped(c.shape);
  said = replaced(said, regex_escaped("{a}"), "ip_[0-9a-f]{8}");
  if (c.hidden) return std::regex(replaced(said, regex_escaped("{h}"), pseudonym));
  const std::size_t at = c.shape.find("{h}");
  const std::string written = c.text.substr(at, c.label.size());
  return std::regex(replaced(said, regex_escaped("{h}"), regex_escaped(written)));
}

constexpr std::string_view kStreamEnd = "ERROR: no more lines";

// A case as the server's error stream says it, each line on its own: the
// lines of a file as they stand, a command after a prefix of the server's own.
std::vector<std::string> streamed(const PlaceCase& c, const std::string& text) {
  if (!c.line_start) return {"ERROR: " + text};
  return lines_of(text);
}

// Whether a log holds the text, a tab as the error stream's log writes it too.
bool logged_as(const std::string& log, const std::string& text) {
  return log_holds(log, text) || log_holds(log, replaced(text, "\t", "\\u{9}"));
}

// A conversation's bound on the distinct words in the clear beside restored
// values, and a call's, with room to spare.
constexpr std::size_t kClearWordsAConversation = 240;
constexpr std::size_t kClearWordsACall = 30;

// The words of `text` in the clear as that bound counts them: runs of
// letters and digits outside the pseudonyms, in lower case.
std::set<std::string> words_beside_pseudonyms(const std::string& text) {
  static const std::regex pseudonym("[a-z]+_[0-9a-f]{8}");
  static const std::regex word("[A-Za-z0-9]+");
  const std::string outside = std::regex_replace(text, pseudonym, " ");
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(outside.begin(), outside.end(), word); it != std::sregex_iterator(); ++it) {
    std::string w = it->str();
    std::ranges::transform(w, w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    words.insert(std::move(w));
  }
  return words;
}

// What the server gets when the service sends a shown line back whole: the
// host's full name where its label was hidden, the address restored, every
// other word as the server wrote it.
std::string whole_line_back(const PlaceCase& c) {
  return replaced(replaced(c.shape, "{a}", kAddress), "{h}", c.label + ".corp.local");
}

// `script` with a tool that echoes its text, the server's calls in `journal`.
Json with_echo(Json script, const std::string& journal) {
  script["extra_tools"].push_back(
      listed_tool("echo_text", {{"text", {{"type", "string"}}}}, {{"text", masked_as("freetext")}}));
  script["journal"] = journal;
  return script;
}

// The lines script with an echo tool, the server's calls in a journal.
Json places_script(const std::vector<PlaceCase>& cases, const std::string& journal) {
  std::vector<std::string> said;
  Json stream = Json::array();
  for (const PlaceCase& c : cases) {
    said.push_back(c.text);
    for (const std::string& line : streamed(c, c.text)) stream.push_back({{"stderr", line}});
  }
  stream.push_back({{"stderr", kStreamEnd}});
  return with_echo(lines_script(said, stream), journal);
}

// Each place alone on a line: the label hidden by its host's one pseudonym
// on every road and in both logs, that pseudonym sent back reaching the
// server as the host, every other word as written and no pair made but the
// address's.
TEST_F(HostProgramsProgramTest, EveryProgramsHostPlaceAndEveryFileThatListsHostsHidesALabelOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::vector<PlaceCase> cases = make_place_cases(random);
  std::map<std::string, std::string> pseudonyms;
  ASSERT_NO_FATAL_FAILURE(open_listed(places_script(cases, journal()), pseudonyms));

  const std::int64_t listed_rows = mapping_rows();
  const Json fine = call("lines_fine");
  const std::string note = fine["payload"]["result"].value("note", "");
  const std::vector<std::string> shown = fine["payload"]["result"].value("lines", std::vector<std::string>());
  const std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
      {"note", lines_of(note)},
      {"isError", lines_of(call("lines_failed")["payload"].value("human_message", ""))},
      {"JSON-RPC error", lines_of(call("lines_error")["payload"].value("human_message", ""))}};
  ASSERT_EQ(shown.size(), cases.size());
  std::vector<std::string> shown_lines;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(std::regex_match(shown[i], expected_at(cases[i], pseudonyms.at(cases[i].label))))
        << "case " << i << ": " << cases[i].text << "\n came back as " << shown[i];
    for (const std::string& line : lines_of(shown[i])) shown_lines.push_back(line);
  }
  for (const auto& [road, lines] : roads) {
    SCOPED_TRACE(road);
    ASSERT_EQ(lines.size(), shown_lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], shown_lines[i]) << "line " << i;
  }

  // Sent back, every host's pseudonym reaches the server as the host, a
  // case a call: the whole shown line while the words in the clear beside
  // the pseudonyms stay within a conversation's bound (which cases, the
  // seed decides), the pseudonym alone after that.
  std::vector<std::string> sent_back;
  std::set<std::string> clear_words;
  static const std::regex host_pseudonym("host_[0-9a-f]{8}");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::smatch found;
    if (!cases[i].hidden || !std::regex_search(shown[i], found, host_pseudonym)) continue;
    std::set<std::string> with_line = clear_words;
    const std::set<std::string> own = words_beside_pseudonyms(shown[i]);
    with_line.insert(own.begin(), own.end());
    if (own.size() <= kClearWordsACall && with_line.size() <= kClearWordsAConversation) {
      clear_words = std::move(with_line);
      (void)call("echo_text", Json{{"text", shown[i]}});
      sent_back.push_back(whole_line_back(cases[i]));
    } else {
      (void)call("echo_text", Json{{"text", found.str()}});
      sent_back.push_back(cases[i].label + ".corp.local");
    }
  }
  EXPECT_GT(clear_words.size(), 0u);
  EXPECT_EQ(echoed(), sent_back);
  // No road made a pair but the address's: none of a pseudonym.
  EXPECT_EQ(mapping_rows(), listed_rows + 1);

  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 2, std::chrono::seconds(10)));
  // The relay logs the stream's lines in order, the marker last.
  ASSERT_TRUE(wait_for_log(kStreamEnd, 1, std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const PlaceCase& c = cases[i];
      const std::vector<std::string> written = streamed(c, c.text);
      const std::vector<std::string> logged = streamed(c, shown[i]);
      ASSERT_EQ(written.size(), logged.size()) << "case " << i;
      for (std::size_t n = 0; n < logged.size(); ++n) {
        EXPECT_TRUE(logged_as(log, logged[n])) << "case " << i << ": " << c.text << " not logged as " << logged[n];
        if (c.hidden && written[n] != logged[n]) {
          EXPECT_FALSE(logged_as(log, written[n])) << "case " << i << " logged as written: " << written[n];
        }
      }
      if (c.hidden) {
        EXPECT_FALSE(logged_as(log, c.text)) << "case " << i << " logged as written: " << c.text;
      }
    }
    EXPECT_EQ(log.find(".corp.local"), std::string::npos);
  }
}

// The one table's every row: each host option and host argument, each
// user option, "login@host" and each option taking one, each password
// option, glued and spaced
// as getopt reads them, with random words around and the program's name
// in a random case. {h} a label, {u} a login, {s} a password.
std::string written_option(std::string_view option, std::mt19937& random) {
  // An ssh_config key after its -o ("-oProxyJump=").
  if (option.size() > 3 && option[1] != '-' && option.ends_with('=')) {
    return random() % 2 == 0 ? std::string(option) : fmt::format("{} {}", option.substr(0, 2), option.substr(2));
  }
  const bool glued_only = option.ends_with('?');
  const std::string bare(option.substr(0, option.find_first_of("?+,", 1)));
  if (bare.ends_with(':')) return bare;
  if (bare.size() == 2) return glued_only || random() % 2 == 0 ? bare : bare + " ";
  if (glued_only) return bare + "=";
  return random() % 2 == 0 ? bare + "=" : bare + " ";
}

std::vector<std::string> one_table_places(std::mt19937& random) {
  std::vector<std::string> places;
  for (const auto& program : qel_observability::host_programs::programs()) {
    const std::string name(program.name);
    for (std::string_view option : words_of(program.hosts)) {
      if (option.empty()) continue;
      const bool in_list = option.ends_with(',');
      places.push_back(name + " " + written_option(option, random) + "{h}" + (in_list ? "," : ""));
    }
    if (program.host_argument) {
      const std::string_view after = program.host_after.substr(0, program.host_after.find(' '));
      places.push_back(name + " " + (after.empty() ? "" : std::string(after) + " ") + "{h}");
    }
    for (std::string_view option : words_of(program.users)) {
      if (!option.empty()) places.push_back(name + " " + written_option(option, random) + "{u}");
    }
    if (program.user_at_host) places.push_back(name + " {u}@{h}");
    for (std::string_view option : words_of(program.user_at_options)) {
      if (!option.empty()) places.push_back(name + " " + written_option(option, random) + "{u}@{h}");
    }
    for (std::string_view option : words_of(program.passwords)) {
      if (option.empty()) continue;
      const std::size_t plus = option.find('+', 1);
      const std::string login = plus == std::string_view::npos ? "" : "{u}" + std::string(option.substr(plus + 1));
      places.push_back(name + " " + written_option(option, random) + login + "{s}");
    }
  }
  return places;
}

// A login of letters, digits, dots, hyphens and underscores, or Cyrillic,
// the i-th of the run.
std::string drawn_login(std::size_t i, std::mt19937& random) {
  static const std::vector<std::string> kLatin = {"q", "z", "x", "K", "w", "J"};
  static const std::vector<std::string> kCyrillic = {"ж", "Щ", "ф", "Ы", "ц", "Ю"};
  static const std::vector<std::string> kJoiners = {".", "_", "-"};
  const auto& letters = random() % 3 == 0 ? kCyrillic : kLatin;
  std::string login;
  for (std::size_t n = 2 + random() % 4; n > 0; --n) login += pick(letters, random);
  if (random() % 2 == 0) login += pick(kJoiners, random);
  for (std::size_t n = 1 + random() % 3; n > 0; --n) login += pick(letters, random);
  return login + std::to_string(i);
}

std::string drawn_password(std::mt19937& random) {
  static const std::string kChars = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789!#^*_";
  std::string password(1, "Xq"[random() % 2]);
  for (std::size_t n = 9 + random() % 8; n > 0; --n) password += kChars[random() % kChars.size()];
  return password + "7";
}

// A name with each of its ASCII letters in a random case, as Windows takes it.
std::string any_case(std::string name, std::mt19937& random) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z' && random() % 2 == 0) c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

struct TableCase {
  std::string text;   // as the server writes it
  std::string shape;  // with {h}, {u} and {s} in place
  std::string label;  // lowered
  std::string login;
  std::string password;
};

std::vector<TableCase> make_table_cases(std::mt19937& random) {
  std::vector<TableCase> cases;
  for (const std::string& place : one_table_places(random)) {
    const std::size_t blank = place.find(' ');
    TableCase c;
    c.shape = fmt::format("<{}> {} {}{} {}", cases.size(), words(random), any_case(place.substr(0, blank), random),
                          place.substr(blank), words(random));
    c.label = pick(kLabels, random);
    c.login = drawn_login(cases.size(), random);
    c.password = drawn_password(random);
    c.text = replaced(replaced(replaced(c.shape, "{h}", respelled(c.label, random)), "{u}", c.login), "{s}", c.password);
    cases.push_back(std::move(c));
  }
  std::ranges::shuffle(cases, random);
  return cases;
}

// What a case comes back as: its host the label's pseudonym, its login a
// user's, its password hidden, every other word as written.
std::regex table_expected(const TableCase& c, const std::string& host) {
  std::string said = regex_escaped(c.shape);
  said = replaced(said, regex_escaped("{h}"), host);
  said = replaced(said, regex_escaped("{u}"), "user_[0-9a-f]{8}");
  return std::regex(replaced(said, regex_escaped("{s}"), regex_escaped("[скрыто: секрет]")));
}

// The pseudonyms a case came back with, each with the value behind it.
std::vector<std::pair<std::string, std::string>> pseudonyms_in(const TableCase& c, const std::string& shown) {
  std::vector<std::pair<std::string, std::string>> found;
  static const std::regex pseudonym("(user|host)_[0-9a-f]{8}");
  for (std::sregex_iterator it(shown.begin(), shown.end(), pseudonym), end; it != end; ++it) {
    const std::string value = it->str();
    found.emplace_back(value, value.starts_with("user_") ? c.login : c.label + ".corp.local");
  }
  return found;
}

Json table_script(const std::vector<TableCase>& cases, const std::string& journal) {
  std::vector<std::string> said;
  Json stream = Json::array();
  for (const TableCase& c : cases) {
    said.push_back(c.text);
    stream.push_back({{"stderr", "ERROR: " + c.text}});
  }
  return with_echo(lines_script(said, stream), journal);
}

// Every host and login hidden by one pseudonym on every road, in the
// user's message and both logs, that pseudonym sent back reaching the
// server as the value; every password hidden; every other word as written.
TEST_F(HostProgramsProgramTest, EveryRowsHostUserAndPasswordOptionsHideTheirValuesOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::vector<TableCase> cases = make_table_cases(random);
  std::map<std::string, std::string> pseudonyms;
  ASSERT_NO_FATAL_FAILURE(open_listed(table_script(cases, journal()), pseudonyms));

  const Json fine = call("lines_fine");
  const std::vector<std::string> shown = fine["payload"]["result"].value("lines", std::vector<std::string>());
  ASSERT_EQ(shown.size(), cases.size());
  std::string said;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(std::regex_match(shown[i], table_expected(cases[i], pseudonyms.at(cases[i].label))))
        << cases[i].text << "\n came back as " << shown[i];
    said += cases[i].text + "\n";
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
      {"note", lines_of(fine["payload"]["result"].value("note", ""))},
      {"isError", lines_of(call("lines_failed")["payload"].value("human_message", ""))},
      {"JSON-RPC error", lines_of(call("lines_error")["payload"].value("human_message", ""))},
      {"user's message", lines_of(user_message_sent(random_uuid(), said, 0))}};
  for (const auto& [road, lines] : roads) {
    SCOPED_TRACE(road);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], shown[i]) << cases[i].text;
  }

  // Sent back alone (a conversation's words in the clear have a bound),
  // a login's pseudonym reaches the server as the login, a label's as its
  // host's full name.
  std::vector<std::string> back;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const auto& [pseudonym, real] : pseudonyms_in(cases[i], shown[i])) {
      (void)call("echo_text", Json{{"text", pseudonym}});
      back.push_back(real);
    }
  }
  EXPECT_EQ(echoed(), back);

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

// kadr is the profile's login and a database's name; a listing names
// kadr.corp.local beside the cluster's full name, and a host field holds
// the cluster host followed by more than its domain.
Json full_names_script() {
  const Json hosts = {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}},
                      {"host", masked_as("pii.hostname")},
                      {"note", masked_as("freetext")}};
  const Json listed = Json::array({listed_tool("listing", Json::object(), hosts),
                                   listed_tool("words_failed", Json::object(), {{"note", masked_as("freetext")}})});
  const Json tools = {
      {"listing",
       {{"structured",
         {{"hosts", {"kadr.corp.local", "srv-1c-01.corp.local"}},
          {"host", "srv-1C-01. SRV-1C-01+"},
          {"note", "узел kadr.corp.local не отвечает"}}}}},
      {"words_failed", {{"tool_error", "нет связи с kadr.corp.local"}}}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

TEST_F(HostProgramsProgramTest, AFullNameWhoseFirstLabelNamesNoHostHasAPseudonymOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(launch(full_names_script()));
  join_session([] {
    return Json{{"cluster_address", "srv-1c-01"},
                {"onec_user", "kadr"},
                {"infobases", Json::array({{{"id", "ib-kadr"}, {"name", "Кадры"}, {"db_name", "kadr"}}})}};
  });
  const Json result = call("listing")["payload"]["result"];
  const std::string kadr = result["hosts"][0];
  EXPECT_TRUE(kadr.starts_with("host_") && kadr.size() == 13) << result.dump();
  EXPECT_EQ(result["note"], "узел " + kadr + " не отвечает") << result.dump();
  const std::string cluster = result["hosts"][1];
  EXPECT_TRUE(cluster.starts_with("host_") && cluster.ends_with(".corp.local")) << result.dump();
  EXPECT_NE(cluster.substr(0, 13), kadr);
  const std::string host = result["host"];
  EXPECT_EQ(host.find("1C-01"), std::string::npos) << host;
  EXPECT_EQ(host.find("1c-01"), std::string::npos) << host;
  EXPECT_EQ(call("words_failed")["payload"].value("human_message", ""), "нет связи с " + kadr);

  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 1, std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(log.find("kadr.corp"), std::string::npos);
    EXPECT_TRUE(log_holds(log, "нет связи с " + kadr));
  }
}

}  // namespace
}  // namespace qel_desktop::testing::host_programs
