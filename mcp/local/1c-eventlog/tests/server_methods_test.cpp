// The method dispatcher and the line handling of the request loop, in process.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/temp_dir.hpp"
#include "health.hpp"
#include "main_serve.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "server.hpp"

namespace qel_eventlog_server::server {
namespace {

using qel_base::json::Value;

// value() throws on invalid text, so a slip in a literal ends the test there.
Value json(std::string_view text) { return qel_base::json::parse(text).value(); }

// Lets unique_ptr own a stream. The deleter is not run for a null pointer, and closing a tmpfile
// also removes it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Flush and rewind are needed before reading a stream that was just written. This works for the
// redirected stderr too, because a duplicated descriptor shares its file position with the stream.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

struct Call {
  std::optional<std::string> eventlog_path;
  Value arguments;
};

class ServerTest : public ::testing::Test {
 protected:
  // Sets up a clock that stands still and two tools: echo notes the call and returns its
  // arguments, fails returns an error. tools/list answers from tool_list and tools/call from
  // tool_table, so fails can be called though it is not listed.
  ServerTest() {
    state_.clock = std::make_shared<qel_platform::testing::FakeClock>();
    state_.tool_list = {json(R"({"name":"echo"})")};
    state_.tool_table.emplace("echo", [this](const std::optional<std::string>& path, const Value& arguments) {
      calls_.push_back({path, arguments});
      return tool_table::ToolResult(Value{{"seen", arguments}});
    });
    state_.tool_table.emplace("fails", [](const std::optional<std::string>&, const Value&) {
      return tool_table::ToolResult(std::unexpected(jsonrpc::internal_error("Не удалось распарсить x: y")));
    });
  }

  // Goes straight to the dispatcher, past the line loop, so the result is a value or an error and
  // not yet text.
  std::expected<Value, jsonrpc::RpcError> call(std::string_view method, std::string_view params) {
    return handle_request(state_, method, json(params));
  }

  static Value config(std::string_view eventlog_path) {
    return {{"_meta", {{"qel_config", {{"eventlog_path", eventlog_path}, {"mcp_id", "1c-eventlog"}, {"version", "0.1.0"}}}}}};
  }

  // What the loop makes of one input line: the reply line without its line
  // feed, the diagnostic text after the program prefix, or neither.
  struct LineOutcome {
    std::optional<std::string> reply;
    std::optional<std::string> diagnostic;
  };

  // Runs the request loop over a file holding one line without a line feed, so the loop must also
  // accept a last line that ends with the input. Diagnostics go to descriptor 2, which points at a
  // temporary file meanwhile; the original is saved first and put back before the checks, or later
  // output to stderr would land in that file.
  LineOutcome serve_line(const std::string& line) {
    File in(std::tmpfile());
    std::fwrite(line.data(), 1, line.size(), in.get());
    std::rewind(in.get());
    File out(std::tmpfile());
    File err(std::tmpfile());
    const int saved = ::dup(2);
    ::dup2(::fileno(err.get()), 2);
    const auto served = main::serve_lines(state_, in.get(), out.get());
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_TRUE(served.has_value());
    LineOutcome outcome;
    // No output leaves the reply unset; otherwise the final line feed is dropped so that cases can
    // be written without it.
    if (auto text = contents(out.get()); !text.empty()) outcome.reply = text.substr(0, text.size() - 1);
    constexpr std::string_view kPrefix = "qel-mcp-1c-eventlog: ";
    if (auto text = contents(err.get()); !text.empty()) {
      outcome.diagnostic = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    }
    return outcome;
  }

  // Kept across calls within a test, so an initialize changes what later tools/call and qel/health
  // requests work with.
  ServerState state_;
  std::vector<Call> calls_;
};

TEST_F(ServerTest, InitializeRefusesBadConfigurationsInOrder) {
  const std::string meta = "initialize._meta обязателен (см. docs/14-mcp-contract.md).";
  const std::string config = "initialize._meta.qel_config обязателен (см. docs/14-mcp-contract.md).";
  const std::string object = "initialize._meta.qel_config должен быть object.";
  const std::string id = "initialize._meta.qel_config.mcp_id обязателен (string).";
  const std::string pattern = "initialize._meta.qel_config.mcp_id не соответствует паттерну ^[a-z0-9][a-z0-9-]*$ (2..64).";
  const std::string version = "initialize._meta.qel_config.version обязателен (string SemVer).";
  const std::string path = "initialize._meta.qel_config.eventlog_path обязателен (непустая string).";
  // Takes the id as raw JSON, quotes included. Version and path are valid here, which leaves the
  // id as the one thing to refuse.
  const auto with_id = [](std::string_view mcp_id) {
    return R"({"_meta":{"qel_config":{"mcp_id":)" + std::string(mcp_id) + R"(,"version":"1","eventlog_path":"/x"}}})";
  };
  struct Case {
    std::string params, human;
    bool has_got = false;
  };
  // The cases follow the order of the checks: _meta, qel_config, its type, mcp_id, its pattern,
  // version, path. If several are wrong, the first in that order is named: an empty qel_config
  // lacks three fields and is refused for mcp_id. The pattern cases try 1 and 65 characters where
  // 2 to 64 are allowed, then a leading hyphen, a capital, an underscore and letters outside a-z.
  const std::vector<Case> cases = {
      {"{}", meta},
      {"null", meta},
      {"[]", meta},
      {R"({"_meta":null})", meta},
      {R"({"_meta":"x"})", meta},
      {R"({"_meta":{}})", config},
      {R"({"_meta":{"qel_config":[]}})", object},
      {R"({"_meta":{"qel_config":null}})", object},
      {R"({"_meta":{"qel_config":{}}})", id},
      {R"({"_meta":{"qel_config":{"mcp_id":5}}})", id},
      {with_id(R"("a")"), pattern, true},
      {with_id('"' + std::string(65, 'a') + '"'), pattern, true},
      {with_id(R"("-ab")"), pattern, true},
      {with_id(R"("Ab")"), pattern, true},
      {with_id(R"("a_b")"), pattern, true},
      {with_id(R"("яя")"), pattern, true},
      {R"({"_meta":{"qel_config":{"mcp_id":"ab","version":1,"eventlog_path":"/x"}}})", version},
      {R"({"_meta":{"qel_config":{"mcp_id":"ab","eventlog_path":"/x"}}})", version},
      {R"({"_meta":{"qel_config":{"mcp_id":"ab","version":"x"}}})", path},
      {R"({"_meta":{"qel_config":{"mcp_id":"ab","version":"x","eventlog_path":""}}})", path},
      {R"({"_meta":{"qel_config":{"mcp_id":"ab","version":"x","eventlog_path":7}}})", path},
  };
  for (const auto& c : cases) {
    auto answer = call("initialize", c.params);
    ASSERT_FALSE(answer) << c.params;
    EXPECT_EQ(answer.error().code, -32602) << c.params;
    EXPECT_EQ(answer.error().message, "Invalid params");
    EXPECT_EQ(answer.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(answer.error().human_message, c.human) << c.params;
    // A pattern refusal returns the offending id as got, rebuilt here from the params that were
    // sent. The other refusals carry no details, which value_or below turns into null for the
    // comparison.
    const Value got = c.has_got ? Value{{"got", json(c.params)["_meta"]["qel_config"]["mcp_id"]}} : Value();
    EXPECT_EQ(answer.error().technical_details.value_or(Value()), got) << c.params;
  }
  // None of the refused requests may leave a path behind.
  EXPECT_FALSE(state_.eventlog_path);
}

TEST_F(ServerTest, InitializeAcceptsEdgeIdsAndEchoesMetaWithoutSecrets) {
  // The ids include the shortest and longest allowed, 2 and 64 characters, and 9-, where a digit
  // leads and a hyphen ends. The path is a single blank: it is not empty, so it passes and is
  // stored untrimmed.
  for (const std::string& mcp_id : std::vector<std::string>{"1c-eventlog", "ab", "9-", std::string(64, 'z')}) {
    Value params = config(" ");
    params["_meta"]["qel_config"]["mcp_id"] = mcp_id;
    EXPECT_TRUE(handle_request(state_, "initialize", params)) << mcp_id;
  }
  EXPECT_EQ(state_.eventlog_path, " ");

  Value params = config("/logs/a");
  // qel_secrets must not come back in the echoed _meta, while an unknown key such as trace does.
  // The protocol version asked for below has no effect on the answer, which names 2024-11-05.
  params["_meta"]["qel_secrets"] = {{"password", "s3cret"}};
  params["_meta"]["trace"] = 1;
  params["protocolVersion"] = "2099-01-01";
  auto answer = handle_request(state_, "initialize", params);
  ASSERT_TRUE(answer);
  const Value expected = json(R"({"_meta":{"echoed_initialize_meta":{"qel_config":{"eventlog_path":"/logs/a",
      "mcp_id":"1c-eventlog","version":"0.1.0"},"trace":1}},"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",
      "serverInfo":{"name":"qel-mcp-1c-eventlog","qel_extension_version":"1.0","version":"0.1.0"}})");
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(state_.eventlog_path, "/logs/a");

  // A failing repeat keeps the earlier path.
  EXPECT_FALSE(call("initialize", R"({"_meta":{}})"));
  EXPECT_EQ(state_.eventlog_path, "/logs/a");
}

TEST_F(ServerTest, ToolsCallChecksNameThenToolThenArguments) {
  struct Case {
    std::string params;
    std::int64_t code;
    std::string human;
  };
  // nope comes with bad arguments as well, yet the unknown tool is reported, so the tool is looked
  // up before the arguments are checked. Tool names are case-sensitive, hence Echo is unknown. A
  // null arguments is refused, whereas leaving the field out counts as {}.
  const std::vector<Case> cases = {
      {"{}", -32602, "tools/call: 'name' обязателен (string)."},
      {"null", -32602, "tools/call: 'name' обязателен (string)."},
      {R"({"name":5})", -32602, "tools/call: 'name' обязателен (string)."},
      {R"({"name":"nope","arguments":"x"})", -32601, "Такой инструмент не зарегистрирован в 1c-eventlog MCP."},
      {R"({"name":"Echo"})", -32601, "Такой инструмент не зарегистрирован в 1c-eventlog MCP."},
      {R"({"name":"echo","arguments":null})", -32602, "tools/call: 'arguments' должен быть object."},
      {R"({"name":"echo","arguments":[1]})", -32602, "tools/call: 'arguments' должен быть object."},
  };
  for (const auto& c : cases) {
    auto answer = call("tools/call", c.params);
    ASSERT_FALSE(answer) << c.params;
    EXPECT_EQ(answer.error().code, c.code) << c.params;
    EXPECT_EQ(answer.error().message, c.code == -32601 ? "Method not found" : "Invalid params");
    EXPECT_EQ(answer.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(answer.error().human_message, c.human);
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ServerTest, ToolsCallHandsPathAndArgumentsAndWrapsTheAnswer) {
  // A call before initialize still reaches the tool, which then gets no path.
  auto before = call("tools/call", R"({"name":"echo"})");
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, json(R"({"structuredContent":{"seen":{}}})"));

  ASSERT_TRUE(handle_request(state_, "initialize", config("/logs")));
  auto after = call("tools/call", R"({"name":"echo","arguments":{"limit":3},"_meta":{"x":1}})");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, json(R"({"structuredContent":{"seen":{"limit":3}}})"));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_FALSE(calls_[0].eventlog_path);
  EXPECT_EQ(calls_[1].eventlog_path, "/logs");

  // A tool's error becomes the error of the request and is not wrapped in structuredContent.
  auto failed = call("tools/call", R"({"name":"fails"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, -32603);
  EXPECT_EQ(failed.error().qel_code, "QEL_E_PARSE");
  EXPECT_EQ(failed.error().human_message, "Не удалось распарсить x: y");
}

TEST_F(ServerTest, ListShutdownAndUnknownMethods) {
  EXPECT_EQ(call("tools/list", R"("ignored")").value(), json(R"({"tools":[{"name":"echo"}]})"));
  EXPECT_EQ(call("shutdown", "{}").value(), Value::object());
  EXPECT_EQ(call("tools/list", "{}").value()["tools"].size(), 1u);  // still served after shutdown
  // Names must match exactly, so a capital or a leading blank makes a method unknown. The
  // dispatcher refuses notifications/initialized as well; it is the line loop that keeps lines
  // without an id quiet.
  for (const std::string method : {"Initialize", "TOOLS/LIST", "qel/Health", "jobs/status", "jobs/cancel",
                                   "notifications/initialized", "", " shutdown"}) {
    auto answer = call(method, "{}");
    ASSERT_FALSE(answer) << method;
    EXPECT_EQ(answer.error().code, -32601);
    EXPECT_EQ(answer.error().message, "Method not found");
    EXPECT_EQ(answer.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(answer.error().human_message, "Метод '" + method + "' не поддерживается сервером 1c-eventlog.");
  }
}

TEST_F(ServerTest, HealthReportsTheDirectoryCheck) {
  testing::TempDir dir;
  // Empty files are enough: the check below reports the two .lgp files without objecting to their
  // content.
  for (const char* name : {"1Cv8.lgf", "20240101000000.lgp", "20240102000000.lgp"}) dir.write(name, "");
  const auto health = [&] { return call("qel/health", "{}").value(); };

  // The clock stands still, which gives latency 0.0 and a fixed check time. A missing path is
  // reported as degraded inside a normal answer, not as an error.
  EXPECT_EQ(health(), json(R"({"details":{"checks":[{"latency_ms":0.0,"message":"initialize не выполнен — путь к журналу неизвестен",
      "name":"eventlog_dir","ok":false}],"summary":"eventlog_dir failed: initialize не выполнен — путь к журналу неизвестен"},
      "last_underlying_check":"2024-01-01T00:00:00Z","status":"degraded"})"));

  ASSERT_TRUE(handle_request(state_, "initialize", config(dir.str())));
  EXPECT_EQ(health(), json(R"({"details":{"checks":[{"latency_ms":0.0,"name":"eventlog_dir","ok":true}],
      "summary":"eventlog_dir ok: текстовый формат, файлов событий: 2"},"last_underlying_check":"2024-01-01T00:00:00Z",
      "status":"ok"})"));

  const std::string missing = dir.str() + "/missing";
  // initialize accepts a directory that does not exist; the health check is where it shows up.
  ASSERT_TRUE(handle_request(state_, "initialize", config(missing)));
  const Value degraded = health();
  const std::string message = missing + ": eventlog directory not found: " + missing;
  EXPECT_EQ(degraded["status"], "degraded");
  EXPECT_EQ(degraded["details"]["checks"][0]["message"], message);
  EXPECT_EQ(degraded["details"]["summary"], "eventlog_dir failed: " + message);
}

TEST(HealthLatency, RoundsToHundredthsOfAMillisecond) {
  using std::chrono::nanoseconds;
  // Compared exactly, so the rounding must give the same double as the literal. 1'234'567 ns is
  // 1.234567 ms and becomes 1.23; 4'000 ns is 0.004 ms and becomes 0.0, while 6'000 ns is 0.006 ms
  // and becomes 0.01.
  EXPECT_EQ(health::latency_ms(nanoseconds(0)), 0.0);
  EXPECT_EQ(health::latency_ms(nanoseconds(1'234'567)), 1.23);
  EXPECT_EQ(health::latency_ms(nanoseconds(1'236'000)), 1.24);
  EXPECT_EQ(health::latency_ms(nanoseconds(4'000)), 0.0);
  EXPECT_EQ(health::latency_ms(nanoseconds(6'000)), 0.01);
}

TEST_F(ServerTest, LinesBecomeRepliesDiagnosticsOrNothing) {
  struct Case {
    std::string line;
    std::optional<std::string> reply;
    std::optional<std::string> diagnostic_start;
  };
  // Breaks off after the id key, so a case adds its own id and the closing part.
  const std::string no_method =
      R"({"error":{"code":-32600,"data":{"human_message":"JSON-RPC запрос без поля method.","qel_code":"QEL_E_INVALID_ARGS"},"message":"Invalid Request"},"id":)";
  // A line without an id, or with a null one, is a notification and gets no reply, even if its
  // method is missing. Broken JSON, repeated keys included, and JSON that is not an object end as
  // diagnostics. An id of another type, even an object, is returned as it came, and a request's
  // jsonrpc value of 1.0 is not refused.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {" \t \u00a0", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
      {R"({"method":"tools/call","params":{"name":"echo"}})", std::nullopt, std::nullopt},
      {R"({"id":null,"method":"tools/call","params":{"name":"echo"}})", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, "JSON-RPC request must be an object"},
      {"5", std::nullopt, "JSON-RPC request must be an object"},
      {"{", std::nullopt, "invalid JSON: "},
      {R"({"id":1,"method":"shutdown"} x)", std::nullopt, "invalid JSON: "},
      {R"({"id":1,"id":2,"method":"shutdown"})", std::nullopt, "invalid JSON: "},
      {std::string(128, '[') + std::string(128, ']'), std::nullopt, "invalid JSON: "},
      {R"({"id":7})", no_method + R"(7,"jsonrpc":"2.0"})", std::nullopt},
      {R"({"id":"a","method":5})", no_method + R"("a","jsonrpc":"2.0"})", std::nullopt},
      {R"({"id":{"k":[1]},"method":"shutdown","jsonrpc":"1.0"})", R"({"id":{"k":[1]},"jsonrpc":"2.0","result":{}})",
       std::nullopt},
      {R"( {"id":2,"method":"tools/call","params":{"name":"echo"}} )",
       R"({"id":2,"jsonrpc":"2.0","result":{"structuredContent":{"seen":{}}}})", std::nullopt},
      {R"({"id":3,"method":"tools/call","params":null})",
       R"({"error":{"code":-32602,"data":{"human_message":"tools/call: 'name' обязателен (string).","qel_code":"QEL_E_INVALID_ARGS"},"message":"Invalid params"},"id":3,"jsonrpc":"2.0"})",
       std::nullopt},
      {R"({"id":4,"method":"initialize","params":{"_meta":{"qel_config":{"mcp_id":"a","version":"1","eventlog_path":"/x"}}}})",
       R"({"error":{"code":-32602,"data":{"human_message":"initialize._meta.qel_config.mcp_id не соответствует паттерну ^[a-z0-9][a-z0-9-]*$ (2..64).","qel_code":"QEL_E_INVALID_ARGS","technical_details":{"got":"a"}},"message":"Invalid params"},"id":4,"jsonrpc":"2.0"})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto outcome = serve_line(c.line);
    EXPECT_EQ(outcome.reply, c.reply) << c.line;
    // Must end the test on a mismatch, since the check below reads the diagnostic.
    ASSERT_EQ(outcome.diagnostic.has_value(), c.diagnostic_start.has_value()) << c.line;
    if (c.diagnostic_start) {
      EXPECT_TRUE(outcome.diagnostic->starts_with(*c.diagnostic_start)) << *outcome.diagnostic;
    }
  }
  // The nesting limit lies between 127 and 128: the 128 brackets above fail as invalid JSON, while
  // 127 parse and are refused for not being an object.
  EXPECT_TRUE(serve_line(std::string(127, '[') + std::string(127, ']')).diagnostic->starts_with(
      "JSON-RPC request must be an object"));
  // The one call belongs to the line with id 2.
  EXPECT_EQ(calls_.size(), 1u);  // notifications ran nothing
}

}  // namespace
}  // namespace qel_eventlog_server::server
