// What the service writes in a tool call besides its arguments, and what
// the servers write themselves, through the built program, the service's
// session and a scripted 1c-rac: a server or tool name the program does not
// list never runs and comes back quoted nowhere, the other members of a call
// count as clear text, and a value of the mapping a server quotes in its own
// words comes back as the pseudonym the service was shown, on every road.
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "qel_desktop/bridge/replies.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::service_names {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kHost = "node-alpha.corp.local";
// The server's own words about the host and the profile's infobase.
constexpr std::string_view kQuoting = "узел node-alpha.corp.local не отвечает; база buh («Бухгалтерия») недоступна";

Json freetext() { return {{"x-qel-mask", "freetext"}}; }

Json rac_script(const fs::path& journal) {
  const Json hosts = listed_tool("hosts", Json::object(),
                                 {{"rows", {{"type", "array"},
                                            {"items", {{"type", "object"},
                                                       {"properties", {{"host", {{"x-qel-mask", "pii.hostname"}}}}}}}}}});
  const Json echo_args = listed_tool("echo_args", {{"text", {{"type", "string"}}}},
                                     {{"arguments", {{"type", "object"}, {"properties", {{"text", freetext()}}}}},
                                      {"meta", freetext()},
                                      {"has_meta", {{"type", "boolean"}}}});
  const Json note = {{"note", freetext()}};
  return {{"server", "1c-rac"},
          {"journal", journal.string()},
          {"extra_tools",
           Json::array({hosts, echo_args, listed_tool("says_fine", Json::object(), note),
                        listed_tool("says_failed", Json::object(), note), listed_tool("says_error", Json::object(), note)})},
          {"tools",
           {{"hosts", {{"structured", {{"rows", Json::array({{{"host", kHost}}})}}}}},
            {"says_fine", {{"structured", {{"note", kQuoting}}}}},
            {"says_failed", {{"tool_error", kQuoting}}},
            {"says_error",
             {{"error",
               {{"code", -32000},
                {"message", kQuoting},
                {"data", {{"qel_code", "QEL_E_NETWORK_REFUSED"}, {"human_message", kQuoting}}}}}}}}}};
}

class ServiceNamesProgramTest : public SessionProgram {
 protected:
  fs::path journal() const { return root_ / "journal.txt"; }

  void open() {
    auto child = start(rac_script(journal()));
    ASSERT_TRUE(child);
    ASSERT_NO_FATAL_FAILURE(attach(std::move(*child)));
    join_session([this] {
      return Json{{"server_os", "linux"},
                  {"techlog_dir", (root_ / "techlog").string()},
                  {"cluster_id", "cl-1"},
                  {"cluster_address", "srv-1c"},
                  {"infobases", Json::array({{{"id", "buh"}, {"name", "Бухгалтерия"}}})}};
    });
  }

  // The service's call with `more` members in its payload and the frame that answers it.
  Json call(std::string_view mcp_id, std::string_view tool_name, const Json& args, const Json& more = Json::object(),
            std::string call_id = "") {
    if (call_id.empty()) call_id = "c-" + std::to_string(++calls_);
    Json envelope = tool_call_envelope(call_id, mcp_id, tool_name, args);
    envelope["payload"].update(more);
    return answer_to(service_, 0, envelope);
  }

  std::int64_t mapping_rows() {
    return link_->request("qel/mapping.list", Json{{"limit", 1}}).value("total", std::int64_t{-1});
  }

  // How many calls of any tool the servers were asked to run.
  std::size_t runs() const {
    const std::string calls = file_text(journal());
    std::size_t count = 0;
    for (auto at = calls.find("\"tools/call\""); at != std::string::npos; at = calls.find("\"tools/call\"", at + 1)) {
      ++count;
    }
    return count;
  }

  int calls_ = 0;
};

// 20,000 guesses joined by "|", profile values among them.
std::string guesses() {
  std::string joined = "srv-1c|SRV-1C|buh|Бухгалтерия|node-alpha.corp.local";
  for (int i = 0; i < 20'000; ++i) joined += fmt::format("|guess{}.corp.local", i);
  return joined;
}

TEST_F(ServiceNamesProgramTest, ANameTheProgramDoesNotListIsRefusedUnrunAndQuotedNowhere) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string listed = call("1c-rac", "hosts", Json::object()).dump();
  ASSERT_NE(listed.find("host_"), std::string::npos) << listed;
  const std::int64_t rows = mapping_rows();
  const std::size_t ran = runs();
  struct Case {
    const char* what;
    std::string mcp_id;
    std::string tool_name;
    std::string_view code;
    std::string_view text;
  };
  const std::string names = guesses();
  const std::vector<Case> cases = {
      {"tool name", "1c-rac", names, "QEL_E_INVALID_ARGS", bridge::replies::kUnknownToolText},
      {"tool name of the real techlog server", "1c-techlog", names, "QEL_E_INVALID_ARGS",
       bridge::replies::kUnknownToolText},
      {"server id", names, "hosts", "QEL_E_NOT_CONFIGURED", bridge::replies::kUnknownServerText},
      {"server id with a scope", "1c-rac@buh", "hosts", "QEL_E_NOT_CONFIGURED", bridge::replies::kUnknownServerText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json answer = call(c.mcp_id, c.tool_name, Json::object());
    ASSERT_EQ(answer.value("type", ""), "tool_error") << answer.dump().substr(0, 400);
    EXPECT_EQ(answer["payload"].value("qel_code", ""), c.code);
    EXPECT_EQ(answer["payload"].value("human_message", ""), c.text);
    const std::string sent = answer.dump(-1, ' ', false);
    for (const std::string_view quoted : {"guess", "host_", "srv-1c", "SRV-1C", "Бухгалтерия", "node-alpha"}) {
      EXPECT_EQ(sent.find(quoted), std::string::npos) << quoted;
    }
  }
  EXPECT_EQ(mapping_rows(), rows);
  EXPECT_EQ(runs(), ran);
}

// The server id and a tool name it lists are free, and so is the call's id,
// which comes back as written; every other member the service writes counts.
TEST_F(ServiceNamesProgramTest, ListedNamesAndTheCallsIdAreFreeAndEveryOtherMemberCounts) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string text(1024, 'q');
  const std::string id(128, 'i');
  const Json runs_whole = call("1c-rac", "echo_args", Json{{"text", text}}, Json::object(), id);
  ASSERT_EQ(runs_whole.value("type", ""), "tool_result") << runs_whole.dump().substr(0, 400);
  EXPECT_EQ(runs_whole["payload"].value("tool_call_id", ""), id);
  EXPECT_EQ(runs_whole["payload"]["result"]["arguments"]["text"], text);

  struct Case {
    const char* what;
    Json more;
  };
  const std::vector<Case> counted = {
      {"a member of its own", Json{{"note", std::string(1000, 'n')}}},
      {"a name that is no UUID in the session id", Json{{"session_id", std::string(1000, 's')}}},
      {"a member whose name is the text", Json{{std::string(1000, 'k'), true}}},
  };
  const std::int64_t rows = mapping_rows();
  for (const Case& c : counted) {
    const Json answer = call("1c-rac", "echo_args", Json{{"text", std::string(30, 'q')}}, c.more);
    EXPECT_EQ(answer["payload"].value("human_message", ""), bridge::replies::kClearCharsCallText)
        << c.what << ": " << answer.dump().substr(0, 400);
  }
  EXPECT_EQ(mapping_rows(), rows);

  // Refused as malformed, the answer carries no id: it is found by the call's trace.
  const Json envelope = tool_call_envelope(std::string(129, 'i'), "1c-rac", "echo_args", Json{{"text", "x"}});
  const std::size_t seen = service_.texts(0).size();
  ASSERT_TRUE(service_.send_text(0, envelope.dump()));
  Json long_id;
  for (std::size_t wanted = service_.frames(0).size() + 1; long_id.is_null() && service_.wait_for_frames(0, wanted);
       ++wanted) {
    const auto texts = service_.texts(0);
    for (std::size_t i = seen; i < texts.size(); ++i) {
      const Json frame = Json::parse(texts[i], nullptr, false);
      if (frame.is_object() && frame.value("trace_id", "") == envelope["trace_id"]) long_id = frame;
    }
  }
  EXPECT_EQ(long_id["payload"].value("qel_code", ""), "QEL_E_INVALID_MESSAGE") << long_id.dump().substr(0, 400);
  EXPECT_EQ(long_id["payload"].value("tool_call_id", "?"), "");
}

// After a listing showed the host as its pseudonym, and the start of a
// conversation the infobase's id and name, the server's own words quoting
// them come back with those pseudonyms whichever road they take.
TEST_F(ServiceNamesProgramTest, TheServersOwnWordsCarryThePseudonymsOfTheMappingOnEveryRoad) {
  ASSERT_NO_FATAL_FAILURE(open());
  const Json listed = call("1c-rac", "hosts", Json::object());
  ASSERT_EQ(listed.value("type", ""), "tool_result") << listed.dump();
  const std::string host = listed["payload"]["result"]["rows"][0]["host"].get<std::string>();
  ASSERT_TRUE(host.starts_with("host_")) << host;
  // The start of a conversation on the infobase shows the service its id and name as pseudonyms.
  const Json started = link_->request("qel/session.start", Json{{"skill_id", "diag"}, {"infobase_id", "buh"}});
  ASSERT_TRUE(started.is_object()) << started.dump();

  struct Road {
    const char* what;
    const char* tool;
    const char* type;
  };
  const Road roads[] = {{"a success's free text", "says_fine", "tool_result"},
                        {"an answer marked isError", "says_failed", "tool_error"},
                        {"a JSON-RPC error", "says_error", "tool_error"}};
  std::set<std::set<std::string>> seen;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const Json answer = call("1c-rac", road.tool, Json::object());
    ASSERT_EQ(answer.value("type", ""), road.type) << answer.dump();
    const std::string text = road.type == std::string_view("tool_result")
                                 ? answer["payload"]["result"]["note"].get<std::string>()
                                 : answer["payload"].value("human_message", "");
    for (const std::string_view real : {kHost, std::string_view("buh"), std::string_view("Бухгалтерия")}) {
      EXPECT_EQ(text.find(real), std::string::npos) << real << " in " << text;
    }
    EXPECT_NE(text.find(host), std::string::npos) << text;
    EXPECT_NE(text.find("не отвечает"), std::string::npos) << text;
    seen.insert(pseudonyms_in(text));
  }
  EXPECT_EQ(seen.size(), 1u) << "the same pseudonyms on every road";
  EXPECT_EQ(seen.begin()->size(), 3u);
}

}  // namespace
}  // namespace qel_desktop::testing::service_names
