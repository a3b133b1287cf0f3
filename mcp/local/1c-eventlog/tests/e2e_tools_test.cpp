// Every tool through the built program, on a log of each storage format:
// the answer must be a result (not an error) that carries every member its
// own document declares as required.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/tools/text_log.hpp"
#include "qel_base/json.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_eventlog_server {
namespace {

using qel_base::json::Value;

// 2024-01-01 00:00:00 in the ticks of 1Cv8.lgd.
constexpr long long kJan2024 = 638396640000000;
// One tick is a tenth of a millisecond. Divided by 10000, kJan2024 gives 63839664000 seconds, the
// time from the first day of year 1 to 2024-01-01.
constexpr long long kSecond = 10000;

// Writes one row in the column order of the INSERT in write_lgd, so the two must change together.
// For 60 seconds the date is 638396640000000 + 600000 = 638396640600000. The comment goes into the
// SQL unescaped and must not contain an apostrophe.
std::string lgd_row(long long seconds, int severity, int event, const char* comment) {
  return "(" + std::to_string(kJan2024 + seconds * kSecond) + "," + std::to_string(severity) + ",1,1," +
         std::to_string(event) + ",'" + comment + "','1','',7,3)";
}

// Both events belong to user 1, computer 1 and metadata 1, so a search for that user finds two.
// Codes used in the rows need an entry in the dictionaries, which is why events 1 and 3 are
// defined. The metadata id has the same digits as the dashed object id in the tool calls.
void write_lgd(const testing::TempDir& dir) {
  testing::build_lgd(dir.str() + "/1Cv8.lgd", R"(
INSERT INTO UserCodes VALUES (1, 'Петров', NULL);
INSERT INTO ComputerCodes VALUES (1, 'Склад');
INSERT INTO AppCodes VALUES (1, '1CV8C');
INSERT INTO EventCodes VALUES (1, '_$Session$_.Start'), (3, '_$Data$_.Update');
INSERT INTO MetadataCodes VALUES (1, 'Справочник.Клиенты', '8f2b0000111122223333444455556666');
INSERT INTO EventLog (date, severity, userCode, computerCode, eventCode, comment, metadataCodes, data, connectID, session) VALUES )" +
                                               lgd_row(0, 2, 1, "вход") + "," + lgd_row(60, 1, 3, "запись") + ";");
}

// The compact form keeps a request on a single line, as the protocol's line framing needs.
std::string request(int id, const std::string& method, Value params) {
  return qel_base::json::write_compact(Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) +
         "\n";
}

// One whole session: initialize, tools/list, then one call per tool; the
// replies come back in request order.
std::vector<Value> run_session(const std::string& eventlog_path, const std::vector<std::pair<std::string, Value>>& calls) {
  std::string input = request(1, "initialize",
                              {{"protocolVersion", "2024-11-05"},
                               {"capabilities", Value::object()},
                               {"clientInfo", {{"name", "test"}, {"version", "1"}}},
                               {"_meta", {{"qel_config", {{"eventlog_path", eventlog_path},
                                                          {"mcp_id", "1c-eventlog"},
                                                          {"version", "0.1.0"}}}}}});
  input += request(2, "tools/list", Value::object());
  // Ids 1 and 2 are taken by the opening requests. The reply to calls[i] therefore has id i + 3
  // and stands at index i + 2 of the result.
  int id = 3;
  for (const auto& [name, arguments] : calls) {
    input += request(id++, "tools/call", {{"name", name}, {"arguments", arguments}});
  }

  qel_platform::process::SpawnOptions options;
  options.program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
  // Nothing here reads standard error, so it is discarded and cannot fill a pipe and block the
  // program.
  options.stderr_mode = qel_platform::process::Stdio::Null;
  auto child = qel_platform::process::Child::spawn(options);
  EXPECT_TRUE(child.has_value());
  // The empty list makes the caller's check of the reply count fail.
  if (!child) return {};
  EXPECT_TRUE(child->write_stdin(input).has_value());
  // The program runs until its input ends. Without this close it would wait for more requests, and
  // the loop below would never see the end of its output.
  child->close_stdin();
  std::vector<Value> replies;
  // The loop has two ways out: a failed read makes the outer result false, and the end of the
  // output leaves the inner one empty.
  while (auto line = child->read_stdout_line()) {
    if (!*line) break;
    auto reply = qel_base::json::parse(**line);
    EXPECT_TRUE(reply.has_value()) << **line;
    // A line that is not JSON is left out, which shifts the later replies; the failure recorded
    // above names that line.
    if (reply) replies.push_back(std::move(*reply));
  }
  auto status = child->wait();
  EXPECT_TRUE(status && status->success());
  return replies;
}

// The parameter picks the storage format: "sqlite" builds a 1Cv8.lgd in the temporary directory,
// and the other value uses text logs.
class EveryTool : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryTool, AnswersWithEveryRequiredMember) {
  testing::TempDir dir;
  std::string path = dir.str();
  if (std::string(GetParam()) == "sqlite") {
    write_lgd(dir);
  } else {
    path = (qel_platform::testing::source_dir() / "mcp/local/1c-eventlog/tests/fixtures/text").string();
  }
  const std::string object = "8f2b0000-1111-2222-3333-444455556666";
  const std::vector<std::pair<std::string, Value>> calls = {
      {"test.read_eventlog", Value::object()},
      {"search_events", {{"from", "2024-01-01T00:00:00"}}},
      {"search_by_object", {{"object_id", object}}},
      {"audit_query", {{"object_id", object}}},
      {"user_activity", {{"user", "Петров"}}},
      {"timeline", {{"from", "2024-01-01T00:00:00"}, {"to", "2024-03-01T00:00:00"}}},
  };
  const auto replies = run_session(path, calls);
  // The two extra replies belong to initialize and tools/list. The check must stop the test,
  // because the code below indexes the replies by position.
  ASSERT_EQ(replies.size(), calls.size() + 2);

  // The required members come from the schemas the server itself has just listed, so this test
  // follows a schema change without an edit.
  std::map<std::string, Value> required;
  for (const auto& tool : replies[1]["result"]["tools"]) {
    required[tool["name"].get<std::string>()] = tool["outputSchema"]["required"];
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Value& reply = replies[i + 2];
    SCOPED_TRACE(calls[i].first);
    ASSERT_TRUE(reply.contains("result")) << qel_base::json::write_compact(reply);
    const Value& answer = reply["result"]["structuredContent"];
    ASSERT_TRUE(answer.is_object());
    // A called tool that is missing from the list makes at throw, which fails the test instead of
    // skipping the comparison.
    for (const auto& member : required.at(calls[i].first)) {
      EXPECT_TRUE(answer.contains(member.get<std::string>())) << member;
    }
  }
  // The log's events really flow through, not just an empty shape.
  EXPECT_GT(replies[3]["result"]["structuredContent"]["returned"].get<int>(), 0);
}

// Searches by names through the program: a user in either letter case gives
// the same complete answer; a workstation that no dictionary holds answers
// complete with nothing.
TEST_P(EveryTool, SearchesByWholeNamesAnswerComplete) {
  testing::TempDir dir;
  const testing::TextLog text;
  std::string path = dir.str();
  if (std::string(GetParam()) == "sqlite") {
    write_lgd(dir);
  } else {
    // Two of the three events are Petrov's, so both formats give the same total of 2. The third
    // shows that the user filter leaves others out.
    text.file("20240101000000.lgp", {{.when = "20240101000000", .user = testing::kPetrov},
                                     {.when = "20240101000100", .user = testing::kIvanov},
                                     {.when = "20240101000200", .user = testing::kPetrov}});
    path = *text.path();
  }
  // The limit of 100 is far above the two matches, so the events compared below are the full
  // answer and not a cut one.
  const auto replies = run_session(path, {{"search_events", {{"user", "ПЕТРОВ"}, {"limit", 100}}},
                                          {"search_events", {{"user", "петров"}, {"limit", 100}}},
                                          {"search_events", {{"workstation", "нет такого"}}}});
  ASSERT_EQ(replies.size(), 5u);
  const Value& upper = replies[2]["result"]["structuredContent"];
  const Value& lower = replies[3]["result"]["structuredContent"];
  EXPECT_EQ(upper["search_complete"], true);
  EXPECT_EQ(upper["total_matches"], 2);
  EXPECT_EQ(upper["events"], lower["events"]);
  EXPECT_EQ(upper["total_matches"], lower["total_matches"]);
  const Value& nowhere = replies[4]["result"]["structuredContent"];
  EXPECT_EQ(nowhere["search_complete"], true);
  EXPECT_EQ(nowhere["total_matches"], 0);
  // No match must give an empty array, not a missing member or null.
  EXPECT_EQ(nowhere["events"], Value::array());
}

// Each test of the suite runs twice, once for each format.
INSTANTIATE_TEST_SUITE_P(BothFormats, EveryTool, ::testing::Values("text", "sqlite"));

}  // namespace
}  // namespace qel_eventlog_server
