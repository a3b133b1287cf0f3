// The server as a program: JSON-RPC lines in, reply lines and notes out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e_child.hpp"

namespace qel_techlog_server {
namespace {

using qel_base::json::Value;
using testing::run_server;

// Puts method and params into the line as they are, so params must already be valid JSON and
// method must need no escaping. The closing newline lets calls be joined with + into one input.
std::string request(int id, const std::string& method, const std::string& params = "{}") {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
         "}\n";
}

// techlog_dir goes into the JSON unescaped. The extra and qel_secrets members are there for the
// test of the echoed metadata.
std::string initialize_line(int id, const std::string& techlog_dir) {
  return request(id, "initialize",
                 R"({"protocolVersion":"2024-11-05","_meta":{"extra":[1,2],"qel_secrets":{"db":"pw"},"qel_config":{"mcp_id":"1c-techlog","version":"0.1","techlog_dir":")" +
                     techlog_dir + R"(","index_db_path":"/tmp/none/techlog.duckdb"}}})");
}

const Value& error_data(const Value& reply) { return reply.at("error").at("data"); }

// An empty input is at its end at once, so the run shows the startup notes alone. They are
// compared whole: an added note, a changed order or a ninth tool schema breaks this test.
TEST(E2eProtocol, StartsWithItsNotesAndEndsWithZeroAtEndOfInput) {
  auto run = run_server("");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "qel-mcp-1c-techlog: process priority unchanged (conversation workload)\n"
            "qel-mcp-1c-techlog: loaded 8 tool schemas\n"
            "qel-mcp-1c-techlog: operation rules version 1\n");
}

TEST(E2eProtocol, BackgroundWorkloadLowersThePriority) {
  auto run = run_server("", "background");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("qel-mcp-1c-techlog: process priority lowered to background: "), std::string::npos);
  // Near misses leave the priority alone: a capital letter, a trailing newline, a leading space
  // and an empty value do not count as background, so the value is matched without trimming or
  // case folding.
  for (const char* value : {"Background", "background\n", " background", ""}) {
    EXPECT_NE(run_server("", std::string(value)).err.find("process priority unchanged (conversation workload)"),
              std::string::npos)
        << value;
  }
}

TEST(E2eProtocol, IgnoredLinesGetNoReplyAndOnlyTheirNotes) {
  // A no-break space is not JSON whitespace, so in front of an object it makes the line invalid
  // JSON. A line of such spaces alone is skipped like a blank one and adds no note.
  const std::string nbsp_json = "\xC2\xA0{\"id\":1,\"method\":\"shutdown\"}\n";
  auto run = run_server("\n   \n\t\t\n\xC2\xA0\xC2\xA0\n" + nbsp_json + "[]\n42\n{\"method\":\"shutdown\"}\n" +
                        "{\"id\":null,\"method\":\"shutdown\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  EXPECT_EQ(run.exit_code, 0);
  // The shutdown objects without an id, or with a null one, are treated as notifications: nothing
  // is written for them, although the method is known.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("qel-mcp-1c-techlog: invalid JSON: "), std::string::npos);
  // The inner find lands inside the first note, past its start, so the outer search can match a
  // second note at the earliest. Finding none proves that exactly one line was reported as invalid
  // JSON.
  EXPECT_EQ(run.err.find("qel-mcp-1c-techlog: invalid JSON: ", run.err.find("invalid JSON") + 1), std::string::npos);
  const std::string not_object = "qel-mcp-1c-techlog: JSON-RPC request must be an object\n";
  const auto first = run.err.find(not_object);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(run.err.find(not_object, first + 1), std::string::npos);  // the batch and the number
}

TEST(E2eProtocol, RequestWithoutMethodIsInvalidRequestWithItsId) {
  // The first line ends in CR LF and the last has no newline at all, yet both are answered. A
  // method of the wrong type, here 5, gets the same error as an absent one.
  auto run = run_server("{\"id\":7}\r\n{\"id\":\"s\",\"method\":5}");
  EXPECT_EQ(run.out,
            "{\"error\":{\"code\":-32600,\"data\":{\"human_message\":\"JSON-RPC запрос без поля method.\","
            "\"qel_code\":\"QEL_E_INVALID_ARGS\"},\"message\":\"Invalid Request\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32600,\"data\":{\"human_message\":\"JSON-RPC запрос без поля method.\","
            "\"qel_code\":\"QEL_E_INVALID_ARGS\"},\"message\":\"Invalid Request\"},\"id\":\"s\",\"jsonrpc\":\"2.0\"}\n");
}

TEST(E2eProtocol, IdIsEchoedWithItsTypeAndTheLastDuplicateWins) {
  // The id may even be an object; it comes back with its members sorted, so b, a turns into a, b.
  // With id given as 1 and then 2, the reply carries 2.
  auto run = run_server("{\"id\":{\"b\":1,\"a\":2},\"method\":\"shutdown\"}\n{\"id\":1,\"id\":2,\"method\":\"shutdown\"}\n");
  EXPECT_EQ(run.out,
            "{\"id\":{\"a\":2,\"b\":1},\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(E2eProtocol, InvalidUtf8EndsWithExitCodeOneAfterEarlierReplies) {
  // The byte 0xFF cannot occur in UTF-8. The first request still gets its reply, and the third
  // gets none because the program ends at the second.
  auto run = run_server(request(1, "shutdown") + "{\"id\":2,\"method\":\"\xFF\"}\n" + request(3, "shutdown"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.replies().size(), 1U);
  EXPECT_NE(run.err.find("Error: invalid data: stream did not contain valid UTF-8\n"), std::string::npos);
}

TEST(E2eProtocol, UnknownMethodAndShutdownKeepServing) {
  // Method names are case-sensitive: Initialize with a capital is unknown and gives -32601. The
  // answer to the third request shows that shutdown does not end the loop and that tools/list
  // works without initialize.
  auto run = run_server(request(1, "Initialize") + request(2, "shutdown") + request(3, "tools/list"));
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 3U);
  EXPECT_EQ(replies[0].at("error").at("code"), -32601);
  EXPECT_EQ(error_data(replies[0]).at("human_message"), "Метод 'Initialize' не поддерживается сервером 1c-techlog.");
  EXPECT_EQ(replies[1].at("result"), Value::object());
  EXPECT_TRUE(replies[2].contains("result"));
}

TEST(E2eInitialize, EchoesMetaWithoutSecretsAndConfigures) {
  auto run = run_server(initialize_line(1, "/tmp/none"));
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 1U);
  const auto& result = replies[0].at("result");
  // The echo keeps the unknown member extra and drops qel_secrets, so a secret sent in the request
  // must not come back in the reply.
  EXPECT_EQ(result.at("_meta").at("echoed_initialize_meta"),
            *qel_base::json::parse(R"({"extra":[1,2],"qel_config":{"mcp_id":"1c-techlog","version":"0.1","techlog_dir":"/tmp/none","index_db_path":"/tmp/none/techlog.duckdb"}})"));
  EXPECT_EQ(result.at("protocolVersion"), "2024-11-05");
  EXPECT_EQ(result.at("serverInfo"),
            (Value{{"name", "qel-mcp-1c-techlog"}, {"qel_extension_version", "1.0"}, {"version", "0.1.0"}}));
  EXPECT_EQ(result.at("capabilities"), (Value{{"tools", Value::object()}}));
  EXPECT_NE(run.err.find("qel-mcp-1c-techlog: initialize: workload=Conversation\n"), std::string::npos);
}

TEST(E2eInitialize, RefusesBadParamsWithTheirMessages) {
  // Holds the settings other than mcp_id, so a case can vary the id alone. It has no braces
  // because it is pasted in after the id.
  const std::string cfg = R"("version":"1","techlog_dir":"/t","index_db_path":"/i")";
  struct Case {
    std::string params;
    std::string message;
  };
  // The cases go deeper in turn: _meta, then qel_config, then its fields one by one. The fields
  // before the spoilt one are acceptable, so each message names the first fault. techlog_dir is
  // tried empty and index_db_path absent.
  const std::vector<Case> cases = {
      {"{}", "initialize._meta обязателен (см. docs/14-mcp-contract.md)."},
      {R"({"_meta":"x"})", "initialize._meta обязателен (см. docs/14-mcp-contract.md)."},
      {R"({"_meta":{}})", "initialize._meta.qel_config обязателен (см. docs/14-mcp-contract.md)."},
      {R"({"_meta":{"qel_config":[]}})", "initialize._meta.qel_config должен быть object."},
      {R"({"_meta":{"qel_config":{"mcp_id":5,)" + cfg + "}}}", "initialize._meta.qel_config.mcp_id обязателен (string)."},
      {R"({"_meta":{"qel_config":{"mcp_id":"1c","version":1,"techlog_dir":"/t","index_db_path":"/i"}}})",
       "initialize._meta.qel_config.version обязателен (string SemVer)."},
      {R"({"_meta":{"qel_config":{"mcp_id":"1c","version":"1","techlog_dir":"","index_db_path":"/i"}}})",
       "initialize._meta.qel_config.techlog_dir обязателен (непустая string)."},
      {R"({"_meta":{"qel_config":{"mcp_id":"1c","version":"1","techlog_dir":"/t"}}})",
       "initialize._meta.qel_config.index_db_path обязателен (непустая string)."},
  };
  for (const auto& c : cases) {
    auto replies = run_server(request(1, "initialize", c.params)).replies();
    ASSERT_EQ(replies.size(), 1U) << c.params;
    EXPECT_EQ(replies[0].at("error").at("code"), -32602) << c.params;
    EXPECT_EQ(error_data(replies[0]).at("human_message"), c.message) << c.params;
  }
  // These ids are strings, so they pass the type check and fail on their form: a capital letter, a
  // leading hyphen, one character, and 65 characters.
  for (const auto& id : std::vector<std::string>{"1C-techlog", "-techlog", "a", std::string(65, 'a')}) {
    auto replies = run_server(request(1, "initialize", R"({"_meta":{"qel_config":{"mcp_id":")" + id + "\"," + cfg + "}}}")).replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(error_data(replies[0]).at("technical_details"), (Value{{"got", id}})) << id;
    EXPECT_EQ(error_data(replies[0]).at("qel_code"), "QEL_E_INVALID_ARGS");
  }
}

TEST(E2eTools, ListsEightDocumentsInFileNameOrder) {
  auto replies = run_server(request(1, "tools/list")).replies();
  ASSERT_EQ(replies.size(), 1U);
  const auto& tools = replies[0].at("result").at("tools");
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    names.push_back(tool.at("name"));
    EXPECT_EQ(tool.at("$schema"), "https://json-schema.org/draft/2020-12/schema");
    EXPECT_TRUE(tool.at("$id").get<std::string>().ends_with("/mcp/1c-techlog/tools/" + names.back() + ".schema.json"));
    EXPECT_EQ(tool.at("x-qel-destructive"), (Value{{"destructive", false}}));
    EXPECT_EQ(tool.at("x-qel-expected-duration"), names.back() == "index_techlog" ? "long" : "short");
    EXPECT_EQ(tool.at("inputSchema").at("additionalProperties"), false);
    // Each output property needs its x-qel-mask, so one added to a schema without it fails here
    // under its tool and member name.
    for (const auto& [member, schema] : tool.at("outputSchema").at("properties").items()) {
      EXPECT_TRUE(schema.contains("x-qel-mask")) << names.back() << "." << member;
    }
  }
  // Comparing the whole list also catches a missing or additional tool, so a new schema needs its
  // name here at its sorted place.
  EXPECT_EQ(names, (std::vector<std::string>{"aggregate_by_event", "aggregate_by_operation", "correlate_by_id",
                                             "events_around", "index_techlog", "search_events", "suggest_logcfg",
                                             "test.read_techlog"}));
}

TEST(E2eTools, CallChecks) {
  struct Case {
    std::string params;
    int code;
    std::string message;
  };
  const std::string not_ready = "tools/call: сервер не инициализирован (нужен initialize._meta.qel_config).";
  // The cases follow the checks in order: the name's type, whether the tool exists, the type of
  // arguments, and then the tool itself. An explicit null is refused, but absent arguments pass
  // and reach the not_ready error. suggest_logcfg complains about its own argument instead, so it
  // gets that far without initialize.
  const std::vector<Case> cases = {
      {R"({"name":42})", -32602, "tools/call: 'name' обязателен (string)."},
      {R"({"name":"nope"})", -32601, "Такой инструмент не зарегистрирован в 1c-techlog MCP."},
      {R"({"name":"search_events","arguments":null})", -32602, "tools/call: 'arguments' должен быть object."},
      {R"({"name":"search_events","arguments":[]})", -32602, "tools/call: 'arguments' должен быть object."},
      {R"({"name":"search_events"})", -32602, not_ready},
      {R"({"name":"index_techlog","arguments":{}})", -32602, not_ready},
      {R"({"name":"suggest_logcfg"})", -32602, "Аргумент `scenario` обязателен (непустая string)."},
  };
  for (const auto& c : cases) {
    auto replies = run_server(request(1, "tools/call", c.params)).replies();
    ASSERT_EQ(replies.size(), 1U) << c.params;
    EXPECT_EQ(replies[0].at("error").at("code"), c.code) << c.params;
    EXPECT_EQ(error_data(replies[0]).at("human_message"), c.message) << c.params;
  }
  // After initialize the call reaches the tool's own argument check.
  auto after_init =
      run_server(initialize_line(1, "/t") + request(2, "tools/call", R"({"name":"aggregate_by_operation"})")).replies();
  ASSERT_EQ(after_init.size(), 2U);
  EXPECT_EQ(after_init[1].at("error").at("code"), -32602);
  EXPECT_EQ(error_data(after_init[1]).at("human_message"), "Аргумент `from` обязателен (ISO 8601 string).");
  EXPECT_EQ(error_data(after_init[1]).at("qel_code"), "QEL_E_INVALID_ARGS");
}

TEST(E2eHealth, ReportsTheDirectoryCheck) {
  const auto root = std::filesystem::temp_directory_path() / ("techlog-health-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Five of the six files count as record files: three in rphost_1, where the upper-case .LOG
  // counts too, and two in 1cv8_2, where notes.txt does not.
  for (const char* file : {"rphost_1/24010100.log", "rphost_1/24010101.log", "rphost_1/24010102.LOG",
                           "1cv8_2/24010100.log", "1cv8_2/24010101.log", "1cv8_2/notes.txt"}) {
    std::filesystem::create_directories((root / file).parent_path());
    std::ofstream(root / file) << "x";
  }
  // One server answers all five requests, so the health replies are at indexes 0, 2 and 4: before
  // initialize, with a missing directory, and with the real one. The second initialize replaces
  // the directory of the first.
  auto replies = run_server(request(1, "qel/health") + initialize_line(2, (root / "missing").string()) +
                            request(3, "qel/health") + initialize_line(4, root.string()) + request(5, "qel/health"))
                     .replies();
  std::filesystem::remove_all(root);
  ASSERT_EQ(replies.size(), 5U);

  const auto& before = replies[0].at("result");
  const std::string unknown = "initialize не выполнен — путь к технологическому журналу неизвестен";
  EXPECT_EQ(before.at("status"), "degraded");
  EXPECT_EQ(before.at("details").at("checks")[0].at("message"), unknown);
  EXPECT_EQ(before.at("details").at("checks")[0].at("ok"), false);
  EXPECT_EQ(before.at("details").at("summary"), "techlog_dir failed: " + unknown);
  const auto stamp = before.at("last_underlying_check").get<std::string>();
  // Twenty characters fit a UTC time in whole seconds, such as 2024-01-15T09:00:00Z: ten for the
  // date, eight for the time, plus T and Z.
  EXPECT_EQ(stamp.size(), 20U);
  EXPECT_EQ(stamp.back(), 'Z');

  const auto& missing = replies[2].at("result");
  EXPECT_EQ(missing.at("status"), "degraded");
  EXPECT_NE(missing.at("details").at("checks")[0].at("message").get<std::string>().find((root / "missing").string()),
            std::string::npos);

  const auto& ok = replies[4].at("result");
  EXPECT_EQ(ok.at("status"), "ok");
  EXPECT_FALSE(ok.at("details").at("checks")[0].contains("message"));
  EXPECT_EQ(ok.at("details").at("summary"), "techlog_dir ok: процессов: 2, файлов записей: 5");
}

TEST(E2eJobs, UnknownAndMalformedJobIds) {
  struct Case {
    std::string method;
    std::string params;
    std::string qel_code;
    std::string message;
  };
  // A UUID in capitals, in braces or with the urn:uuid: prefix is understood and reported in lower
  // case with hyphens, so it fails as not found. A number or abc fails as an invalid argument.
  // Both kinds share the code -32602, so qel_code is what tells them apart.
  const std::vector<Case> cases = {
      {"qel/job_status", R"({"job_id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF"})", "QEL_E_JOB_NOT_FOUND",
       "qel/job_status: job_id `6f9619ff-8b86-d011-b42d-00cf4fc964ff` не зарегистрирован или истёк."},
      {"qel/job_cancel", R"({"job_id":"{6f9619ff-8b86-d011-b42d-00cf4fc964ff}"})", "QEL_E_JOB_NOT_FOUND",
       "qel/job_cancel: job_id `6f9619ff-8b86-d011-b42d-00cf4fc964ff` не зарегистрирован или истёк."},
      {"qel/job_status", R"({"job_id":"urn:uuid:6f9619ff-8b86-d011-b42d-00cf4fc964ff"})", "QEL_E_JOB_NOT_FOUND",
       "qel/job_status: job_id `6f9619ff-8b86-d011-b42d-00cf4fc964ff` не зарегистрирован или истёк."},
      {"qel/job_status", R"({"job_id":42})", "QEL_E_INVALID_ARGS",
       "qel/job_status: параметр `job_id` обязателен (string UUID)."},
      {"qel/job_cancel", R"({"job_id":"abc"})", "QEL_E_INVALID_ARGS", "qel/job_cancel: `job_id` не парсится как UUID (`abc`)."},
  };
  for (const auto& c : cases) {
    auto replies = run_server(request(1, c.method, c.params)).replies();
    ASSERT_EQ(replies.size(), 1U) << c.params;
    EXPECT_EQ(replies[0].at("error").at("code"), -32602);
    EXPECT_EQ(error_data(replies[0]).at("qel_code"), c.qel_code) << c.params;
    EXPECT_EQ(error_data(replies[0]).at("human_message"), c.message) << c.params;
  }
}

}  // namespace
}  // namespace qel_techlog_server
