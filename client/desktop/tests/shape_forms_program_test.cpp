// The secrets known by their shape (the providers' tokens and keys), the
// MongoDB tools' and the prompts' password places, a Set-Cookie header and a
// password inside brackets, through the built program: a scripted 1c-rac
// answers them in its success, its isError result and a JSON-RPC error and
// writes them on its error stream, the real technological-log server reads
// them from events' Descr, Sql and Context; with a secret no store holds and
// stored ones of 12 and 32 characters. No line shows its secret, every other
// word of it stays.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "qel_fakes/shape_forms.hpp"
#include "session_program.hpp"
#include "shape_lines_expect.hpp"

namespace qel_desktop::testing::shape_forms {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::shape_lines;
using qel_fakes::mcp_server::ShapeLine;

constexpr std::string_view kEndOfLines = "ERROR: shapes-end|";
const std::string kUnstored = "Zq4nW8vBy3Hs";
const std::vector<std::string> kStored = {"Kx7mQ2pLw9Rt", "Vb3nT6yQw8Lm2Zc5Xa9Sd4Fg7Hj1Kp0R"};

Json tool(const std::string& name) {
  const Json note = {{"type", "string"}, {"x-qel-mask", "freetext"}};
  return {{"name", name},
          {"description", name},
          {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}},
          {"outputSchema", {{"type", "object"}, {"properties", {{"note", note}}}}}};
}

std::string joined(const std::vector<ShapeLine>& lines) {
  std::string out;
  for (const ShapeLine& line : lines) out += line.line + "\n";
  return out;
}

// A tool for each secret answering its lines on the three roads, the
// successful one writing them on its error stream first.
Json script(const std::vector<std::string>& secrets) {
  Json tools = Json::object();
  Json listed = Json::array();
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string name = fmt::format("shapes{}", i);
    const std::string text = joined(shape_lines(secrets[i]));
    Json before = Json::array();
    for (const ShapeLine& line : shape_lines(secrets[i])) before.push_back({{"stderr", line.line}});
    before.push_back({{"stderr", std::string(kEndOfLines)}});
    for (const char* road : {"", "_fails", "_rpc"}) listed.push_back(tool(name + road));
    tools[name] = {{"structured", {{"note", text}}}, {"before", before}};
    tools[name + "_fails"] = {{"tool_error", text}};
    tools[name + "_rpc"] = {{"error", {{"code", -32000}, {"message", text}}}};
  }
  return {{"extra_tools", listed}, {"tools", tools}};
}

// Each line as a DBMSSQL event's Sql and an EXCP event's Descr and Context,
// quoted as the platform quotes them.
void write_techlog(const fs::path& dir, const std::vector<std::string>& secrets) {
  fs::create_directories(dir / "rphost_1234");
  std::ofstream out(dir / "rphost_1234" / "24052113.log", std::ios::binary);
  const auto quoted = [](std::string text) {
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) text.insert(at, "'");
    return "'" + text + "'";
  };
  int n = 0;
  for (const std::string& secret : secrets) {
    for (const ShapeLine& line : shape_lines(secret)) {
      out << fmt::format("{:02}:{:02}.000001-10,DBMSSQL,2,process=rphost,Sql={}\n", n / 60, n % 60, quoted(line.line));
      ++n;
      out << fmt::format("{:02}:{:02}.000001-10,EXCP,1,process=rphost,Descr={},Context={}\n", n / 60, n % 60,
                         quoted(line.line), quoted(line.line));
      ++n;
    }
  }
}

class ShapeFormsProgramTest : public SessionProgram {
 protected:
  void open_session(const Json& script) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([&] {
      return Json{{"server_os", "linux"},
                  {"cluster_id", "cl-1"},
                  {"cluster_address", "srv-1c"},
                  {"cluster_admin_user", "adm"},
                  {"techlog_dir", (root_ / "techlog").string()}};
    });
  }

  Json call(const std::string& server, const std::string& tool_name, const Json& args = Json::object()) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), server, tool_name, args));
  }

  std::string failure_text(const std::string& tool_name) {
    const Json failed = call("1c-rac", tool_name);
    EXPECT_EQ(failed.value("type", ""), "tool_error") << failed.dump().substr(0, 500);
    return failed["payload"].value("human_message", "");
  }

  // Every event of the technological log once its index is built.
  std::string techlog_events() {
    const Json started = call("1c-techlog", "index_techlog");
    EXPECT_EQ(started.value("type", ""), "tool_result") << started.dump().substr(0, 500);
    for (int tries = 0; tries < 2000; ++tries) {
      const Json answer = call("1c-techlog", "search_events", Json{{"limit", 1000}});
      if (answer.value("type", "") == "tool_result") return answer["payload"]["result"].dump(-1, ' ', false);
    }
    ADD_FAILURE() << "the technological log was never indexed";
    return "";
  }

  int calls_ = 0;
};

TEST_F(ShapeFormsProgramTest, ShapesPromptsCookiesAndBracketsAreHiddenOnEveryRoadWithTheirWordsKept) {
  std::vector<std::string> secrets = {kUnstored};
  secrets.insert(secrets.end(), kStored.begin(), kStored.end());
  write_techlog(root_ / "techlog", secrets);
  ASSERT_NO_FATAL_FAILURE(open_session(script(secrets)));
  for (std::size_t i = 0; i < kStored.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-shape{}::qel_road", i), kStored[i]));
  }
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(secrets[i]);
    const std::string name = fmt::format("shapes{}", i);
    const Json answer = call("1c-rac", name);
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
    expect_shapes(answer["payload"]["result"].value("note", ""), secrets[i], "success");
    expect_shapes(failure_text(name + "_fails"), secrets[i], "isError");
    expect_shapes(failure_text(name + "_rpc"), secrets[i], "JSON-RPC");
  }
  const std::string events = techlog_events();
  for (const char* property : {"\"sql\"", "\"descr\"", "\"context\""}) {
    EXPECT_NE(events.find(property), std::string::npos) << property << " not in " << events.substr(0, 2000);
  }
  for (const std::string& secret : secrets) expect_shapes(events, secret, "technological log");
  EXPECT_TRUE(wait_for_log(kEndOfLines, secrets.size(), std::chrono::seconds(10)));
  stop();
  for (const std::string& secret : secrets) {
    expect_shapes(log_text(), secret, "daily file");
    expect_shapes(stderr_text(), secret, "error stream");
  }
}

}  // namespace
}  // namespace qel_desktop::testing::shape_forms
