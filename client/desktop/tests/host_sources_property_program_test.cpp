// A seeded property of where hosts stand, through the built program: a
// scripted 1c-rac lists hosts whose first labels are ordinary words, then
// writes lines that each hold one place: every host option and host
// argument of every program of the table of programs that take a host, the
// files that list hosts, and the same words where no host stands; random
// words around the place and the label in random letter case, on every
// road (a success's text and list, an isError answer, a JSON-RPC error, its
// error stream) and in both logs. A label where a host stands is its
// host's one pseudonym, which sent back reaches the server as the host;
// every other word comes back as written. QEL_PROPERTY_SEED replays
// another seed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <qel_exec_core/anonymizer/host_program_table.hpp>

#include <fstream>
#include <random>
#include <ranges>
#include <regex>

#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::host_sources {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kSeed = 20270102;

Json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

const std::vector<std::string> kLabels = {"sql", "buh", "backup"};
constexpr std::string_view kAddress = "10.0.0.5";

// Where random words may stand beside a place: before and after it on its
// line, after it only (a line a file starts with its own field), or on
// lines of their own (a place told by a line above it, which the error
// stream, read a line at a time, does not say).
enum class Around { Line, After, Lines };

// {h} the label, {a} an address.
struct Form {
  std::string text;
  bool hidden;
  Around around = Around::Line;
};

// The files that list hosts and the options ssh reads from them.
const std::vector<Form> kFileForms = {
    {"{a}\t{h}", true, Around::After},
    {"{a}  node-7 {h}", true, Around::After},
    {"{h},{a} ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl", true, Around::After},
    {"@cert-authority {h} ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7", true, Around::After},
    {"[db]\n{h} ansible_port=2222", true, Around::Lines},
    {"all:\n  hosts:\n    {h}:\n      ansible_port: 2222", true, Around::Lines},
    {"ssh -o ProxyJump={h} srv-9x", true},
    {"ssh -o HostName={h} srv-9x", true},
};

// The same words where no host stands.
const std::vector<Form> kOtherForms = {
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
std::vector<Form> table_forms(std::mt19937& random) {
  std::vector<Form> forms;
  for (const auto& program : qel_exec_core::anonymizer::host_programs()) {
    const std::string name(program.name);
    for (std::string_view option : words_of(program.host_options)) {
      const bool in_list = option.ends_with(',');
      if (in_list) option.remove_suffix(1);
      const bool glued = option.ends_with(':') || (option.size() == 2 && random() % 2 == 0);
      forms.push_back({fmt::format("{} {}{}{{h}}{}", name, option, glued ? "" : " ", in_list ? "," : ""), true});
    }
    if (!program.host_argument) continue;
    const std::string_view after = program.host_after.substr(0, program.host_after.find(' '));
    const std::string word = after.empty() ? "" : std::string(after) + " ";
    forms.push_back({name + " " + word + "{h}", true});
  }
  return forms;
}

const std::vector<std::string> kWords = {"alpha", "готово", "restore", "x=1", "v2", "итог", "--verbose", "node"};

std::string words(std::mt19937& random) {
  std::string said = kWords[random() % kWords.size()];
  for (std::size_t n = random() % 3; n > 0; --n) said += " " + kWords[random() % kWords.size()];
  return said;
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

struct Case {
  std::string text;   // as the server writes it
  std::string label;  // lowered
  bool hidden;
  bool one_line;
  bool line_start;  // its line's start is a file's field
  std::string shape;  // the form with random words around, {h} and {a} in it
};

Case make_case(const Form& form, std::mt19937& random) {
  std::string shape = form.text;
  switch (form.around) {
    case Around::Line: shape = words(random) + " " + shape + " " + words(random); break;
    case Around::After: shape += " " + words(random); break;
    case Around::Lines: shape = words(random) + "\n" + shape + "\n" + words(random); break;
  }
  const std::string label = kLabels[random() % kLabels.size()];
  const std::string text = replaced(replaced(shape, "{h}", respelled(label, random)), "{a}", kAddress);
  return {text, label, form.hidden, form.around != Around::Lines, form.around == Around::After, shape};
}

std::vector<Case> make_cases(std::mt19937& random) {
  std::vector<Form> forms = table_forms(random);
  forms.insert(forms.end(), kFileForms.begin(), kFileForms.end());
  forms.insert(forms.end(), kOtherForms.begin(), kOtherForms.end());
  std::vector<Case> cases;
  for (const Form& form : forms) cases.push_back(make_case(form, random));
  std::ranges::shuffle(cases, random);
  return cases;
}

// What a case must come back as: its label its host's pseudonym where a
// host stands, the address an address's pseudonym, every other word as
// written.
std::regex expected(const Case& c, const std::string& pseudonym) {
  std::string said = regex_escaped(c.shape);
  said = replaced(said, regex_escaped("{a}"), "ip_[0-9a-f]{8}");
  if (c.hidden) return std::regex(replaced(said, regex_escaped("{h}"), pseudonym));
  const std::size_t at = c.shape.find("{h}");
  const std::string written = c.text.substr(at, c.label.size());
  return std::regex(replaced(said, regex_escaped("{h}"), regex_escaped(written)));
}

// What the server gets when the service sends the answer back: the host's
// full name where its label was hidden.
std::string sent_back(const Case& c) {
  const std::string written = replaced(c.shape, "{a}", kAddress);
  if (c.hidden) return replaced(written, "{h}", c.label + ".corp.local");
  return replaced(written, "{h}", c.text.substr(c.shape.find("{h}"), c.label.size()));
}

constexpr std::string_view kStreamEnd = "ERROR: no more lines";

// A case as the server's error stream says it: a line of a file as it
// stands, a command after a prefix of the server's own.
std::string streamed(const Case& c) { return c.line_start ? c.text : "ERROR: " + c.text; }

// Whether a log holds the text, a tab as the error stream's log writes it too.
bool logged_as(const std::string& log, const std::string& text) {
  return log_holds(log, text) || log_holds(log, replaced(text, "\t", "\\u{9}"));
}

Json script(const std::vector<Case>& cases, const std::string& journal) {
  std::vector<std::string> hosts;
  for (const std::string& label : kLabels) hosts.push_back(label + ".corp.local");
  std::string joined;
  Json lines = Json::array();
  Json stream = Json::array();
  for (const Case& c : cases) {
    joined += c.text + "\n";
    lines.push_back(c.text);
    if (c.one_line) stream.push_back({{"stderr", streamed(c)}});
  }
  stream.push_back({{"stderr", kStreamEnd}});
  const Json listed = Json::array(
      {listed_tool("hosts", Json::object(), {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}),
       listed_tool("lines_fine", Json::object(),
                   {{"note", masked_as("freetext")}, {"lines", {{"type", "array"}, {"items", masked_as("freetext")}}}}),
       listed_tool("lines_failed", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("lines_error", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("echo_text", {{"text", {{"type", "string"}}}}, {{"text", masked_as("freetext")}})});
  const Json tools = {
      {"hosts", {{"structured", {{"hosts", hosts}}}}},
      {"lines_fine", {{"structured", {{"note", joined}, {"lines", lines}}}, {"before", stream}}},
      {"lines_failed", {{"tool_error", joined}}},
      {"lines_error", {{"error", {{"code", -32000}, {"message", joined}, {"data", {{"human_message", joined}}}}}}}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}, {"journal", journal}};
}

class HostSourcesPropertyProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name, const Json& args = Json::object()) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, args));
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

  std::int64_t mapping_rows() {
    return link_->request("qel/mapping.list", Json{{"limit", 1}}).value("total", std::int64_t{-1});
  }

  int calls_ = 0;
};

TEST_F(HostSourcesPropertyProgramTest, EveryProgramsHostPlaceAndEveryFileThatListsHostsHidesALabelOnEveryRoad) {
  const std::uint32_t chosen = property_seed(kSeed);
  SCOPED_TRACE(fmt::format("seed {} (replay with QEL_PROPERTY_SEED={})", chosen, chosen));
  std::mt19937 random(chosen);
  const std::vector<Case> cases = make_cases(random);
  ASSERT_NO_FATAL_FAILURE(launch(script(cases, (root_ / "journal.txt").string())));
  join_session([] { return Json{{"cluster_address", "srv-9c"}}; });

  const Json listed = call("hosts")["payload"]["result"]["hosts"];
  ASSERT_EQ(listed.size(), kLabels.size()) << listed.dump();
  std::map<std::string, std::string> pseudonyms;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    const std::string host = listed[i].get<std::string>();
    ASSERT_TRUE(host.starts_with("host_")) << listed.dump();
    pseudonyms[kLabels[i]] = host.substr(0, 13);
  }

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
    EXPECT_TRUE(std::regex_match(shown[i], expected(cases[i], pseudonyms.at(cases[i].label))))
        << "case " << i << ": " << cases[i].text << "\n came back as " << shown[i];
    for (const std::string& line : lines_of(shown[i])) shown_lines.push_back(line);
  }
  for (const auto& [road, lines] : roads) {
    SCOPED_TRACE(road);
    ASSERT_EQ(lines.size(), shown_lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], shown_lines[i]) << "line " << i;
  }

  // Sent back, every pseudonym reaches the server as the value behind it
  // (a case a call, as the service may send a pseudonym among few words).
  for (const std::string& text : shown) (void)call("echo_text", Json{{"text", text}});
  const std::vector<std::string> echoes = echoed();
  ASSERT_EQ(echoes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(echoes[i], sent_back(cases[i])) << "case " << i;
  // No road made a pair but the address's: none of a pseudonym.
  EXPECT_EQ(mapping_rows(), listed_rows + 1);

  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error", 2, std::chrono::seconds(10)));
  // The relay logs the stream's lines in order, the marker last.
  ASSERT_TRUE(wait_for_log(kStreamEnd, 1, std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (c.hidden) {
        EXPECT_FALSE(logged_as(log, c.text)) << "case " << i << " logged as written: " << c.text;
      }
      if (!c.one_line) continue;
      const std::string logged = c.line_start ? shown[i] : "ERROR: " + shown[i];
      EXPECT_TRUE(logged_as(log, logged)) << "case " << i << ": " << c.text << " not logged as " << logged;
    }
    EXPECT_EQ(log.find(".corp.local"), std::string::npos);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::host_sources
