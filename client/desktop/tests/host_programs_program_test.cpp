// Through the built program: with hosts listed whose first labels are
// ordinary words, a line names a label where its program takes a host (a
// host option, a network tool's host argument, a list under a host-named
// key, "[sql]:5432") or after the same options of a program that takes none,
// after "source=" or in prose; fixed lines and lines drawn from the
// programs' table with a fixed seed, on every road (a success's text and
// list, an isError answer, a JSON-RPC error, its error stream) and in both
// logs. A full name whose first label names no host has a pseudonym of its
// own. QEL_PROPERTY_SEED replays another seed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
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

Json script(const std::vector<Case>& cases) {
  std::vector<std::string> hosts;
  for (const std::string& label : kLabels) hosts.push_back(label + ".corp.local");
  std::string joined_lines;
  Json lines = Json::array();
  Json stream = Json::array();
  for (const Case& c : cases) {
    joined_lines += c.line + "\n";
    lines.push_back(c.line);
    stream.push_back({{"stderr", "ERROR: " + c.line}});
  }
  const Json listed = Json::array(
      {listed_tool("hosts", Json::object(), {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}),
       listed_tool("lines_fine", Json::object(),
                   {{"note", masked_as("freetext")}, {"lines", {{"type", "array"}, {"items", masked_as("freetext")}}}}),
       listed_tool("lines_failed", Json::object(), {{"note", masked_as("freetext")}}),
       listed_tool("lines_error", Json::object(), {{"note", masked_as("freetext")}})});
  const Json tools = {
      {"hosts", {{"structured", {{"hosts", hosts}}}}},
      {"lines_fine", {{"structured", {{"note", joined_lines}, {"lines", lines}}}, {"before", stream}}},
      {"lines_failed", {{"tool_error", joined_lines}}},
      {"lines_error", {{"error", {{"code", -32000}, {"message", joined_lines}, {"data", {{"human_message", joined_lines}}}}}}}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

class HostProgramsProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name) {
    return answer_to(service_, 0,
                     tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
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

  const Json listed = call("hosts")["payload"]["result"]["hosts"];
  ASSERT_EQ(listed.size(), kLabels.size()) << listed.dump();
  std::map<std::string, std::string> pseudonyms;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    const std::string host = listed[i].get<std::string>();
    ASSERT_TRUE(host.starts_with("host_")) << listed.dump();
    pseudonyms[kLabels[i]] = host.substr(0, 13);
  }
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
