// The handshake, the tool list, tool calls and the routing of answers, against
// the fake MCP server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/detached.hpp>

#include "mcp_host_support.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using namespace testing;
using qel_observability::Level;

constexpr std::string_view kTarget = "qel_exec_core::mcp_host";

// The expected lines are compared as text, so key order and spacing count as well as values. The
// fake keeps what it was sent, and the test reads it back through the same host, which is why the
// list ends with the reading request itself. That request has id 2: initialize took 1, and the
// notification between them has no id and uses up no number.
TEST(McpHostCalls, HandshakeSendsTheConfigurationAndThenTheNotification) {
  struct Case {
    const char* name;
    // nullopt must leave the qel_secrets key out of _meta, not send it as null; the two expected
    // texts differ in just that key.
    std::optional<Json> secrets;
    std::string meta;
  };
  const Case cases[] = {
      {"no secrets", std::nullopt, R"({"qel_config":{"mcp_id":"fake","version":"0.1.0"}})"},
      {"secrets", Json{{"cluster_password", "Kl4st3rPassw0rd"}},
       R"({"qel_config":{"mcp_id":"fake","version":"0.1.0"},"qel_secrets":{"cluster_password":"Kl4st3rPassw0rd"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_observability::testing::ScopedCapture capture;
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      McpHostConfig config = fake_server();
      config.qel_secrets = c.secrets;
      auto host = McpHost::spawn(ex, std::move(config));
      EXPECT_TRUE(host);
      // The gtest ASSERT macros expand to a plain return, which a coroutine body cannot contain.
      // Inside run_task a check that must stop the test is therefore an EXPECT followed by
      // co_return.
      if (!host) co_return;
      const Result result = co_await host->initialize();
      EXPECT_TRUE(result);
      if (!result) co_return;
      EXPECT_EQ(result->at("serverInfo").at("name"), "qel-fake-generic") << "the server's result comes back unchanged";
      const auto lines = co_await received(*host);
      EXPECT_EQ(lines, (std::vector<std::string>{
                           R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"_meta":)" + c.meta +
                               R"(,"capabilities":{},"clientInfo":{"name":"qel-executor","qel_extension_version":"1.0","version":"0.3.8"},"protocolVersion":"2024-11-05"}})",
                           R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})",
                           R"({"id":2,"jsonrpc":"2.0","method":"fake/received","params":{}})"}));
    });
    // The log is read once run_task has returned, so what the host wrote during its whole life is
    // in the capture.
    EXPECT_TRUE(capture->contains(Level::Info, kTarget, "spawned MCP subprocess"));
    EXPECT_TRUE(capture->contains(Level::Debug, kTarget, "MCP initialize handshake complete"));
  }
}

TEST(McpHostCalls, HandshakeRefusedByTheServerIsItsError) {
  // The fake also writes a line to stderr at its start that looks like a Python import failure.
  // The error the caller gets must still be the JSON-RPC answer with its code, message and data,
  // not something made from stderr.
  const Json script = {{"methods", {{"initialize", {{"error", {{"code", -32602}, {"message", "bad config"}, {"data", {{"qel_code", "QEL_E_INVALID_ARGS"}}}}}}}}},
                       {"on_start", {{{"stderr", "ModuleNotFoundError: No module named 'ignored'"}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(script));
    const Result result = co_await host->initialize();
    EXPECT_EQ(result.error(), McpError::json_rpc(-32602, "bad config", Json{{"qel_code", "QEL_E_INVALID_ARGS"}}));
  });
}

// list_tools is strict about the envelope and lenient about the entries. A result without a tools
// array is an error, whatever else it is, while entries of the wrong shape still become
// descriptors. In the malformed case a bare string and an object with the number 5 as its name
// count as 2 tools, and nextCursor next to them changes nothing.
TEST(McpHostCalls, ToolListsBecomeDescriptors) {
  struct Case {
    const char* name;
    Json answer;  // null: the fake's own list
    // The number of descriptors expected; nullopt means that list_tools must fail with the
    // missing-array error. An empty list is a success with 0 tools, so the two must stay apart.
    std::optional<std::size_t> tools;
  };
  const Case cases[] = {
      {"the fake's tools", nullptr, 5},
      {"empty", Json{{"tools", Json::array()}}, 0},
      {"malformed entries are kept", Json{{"tools", {"a text", {{"name", 5}}}}, {"nextCursor", "c2"}}, 2},
      {"tools not an array", Json{{"tools", Json::object()}}, std::nullopt},
      {"no tools", Json::object(), std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null answer becomes an empty script, which leaves the fake to answer tools/list with its
    // own tools.
    const Json script = c.answer.is_null() ? Json::object() : Json{{"methods", {{"tools/list", {{"result", c.answer}}}}}};
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto host = McpHost::spawn(ex, fake_server(script));
      const auto tools = co_await host->list_tools();
      EXPECT_EQ(tools.has_value(), c.tools.has_value());
      if (!tools) {
        EXPECT_EQ(to_string(tools.error()), "invalid MCP response: tools/list: missing 'tools' array");
        co_return;
      }
      EXPECT_EQ(tools->size(), *c.tools);
      // Only the fake's own list has the tools looked at below. The size is tested again because
      // EXPECT_EQ does not stop the coroutine, and at(1) or at(3) on a shorter list would throw
      // instead of showing the wrong count.
      if (!c.answer.is_null() || tools->size() != 5) co_return;
      const ToolDescriptor& search = tools->at(1);
      EXPECT_EQ(search.name, "search_events");
      EXPECT_EQ(search.input_schema.at("required"), Json::array({"query"}));
      // raw keeps the entry as the server sent it, so extension keys stay readable there,
      // including ones deep inside outputSchema, although the descriptor's name and input_schema
      // do not carry them.
      EXPECT_EQ(search.raw.at("x-qel-expected-duration"), "long");
      EXPECT_EQ(search.raw.at("outputSchema").at("properties").at("events").at("items").at("properties").at("host").at("x-qel-mask"),
                "pii.hostname");
      EXPECT_EQ(tools->at(3).raw.at("x-qel-destructive").at("destructive"), true);
    });
  }
}

// A missing _meta and a null _meta are different on the wire. call_tool leaves the key out, while
// call_tool_with_meta sends what it is given, even null. Both come back from echo with meta null,
// so has_meta is what tells them apart.
TEST(McpHostCalls, ToolCallsSendMetaOnlyWhenGiven) {
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server());
    // The text is not ASCII, so the comparison also checks that it survives the way to the server
    // and back.
    const Json arguments = {{"text", "привет"}};
    const Result plain = co_await host->call_tool("echo", arguments);
    const Result null_meta = co_await host->call_tool_with_meta("echo", arguments, nullptr);
    const Json admin = {{"qel_infobase_admin", {{"user", "a"}}}};
    const Result meta = co_await host->call_tool_with_meta("echo", arguments, admin);
    // A failed call turns into a null value here, so the comparison reports a mismatch instead of
    // reading a result that is not there.
    const auto echoed = [](const Result& r) { return r ? r->at("structuredContent") : Json(); };
    EXPECT_EQ(echoed(plain), Json({{"arguments", arguments}, {"has_meta", false}, {"meta", nullptr}}));
    EXPECT_EQ(echoed(null_meta), Json({{"arguments", arguments}, {"has_meta", true}, {"meta", nullptr}}));
    EXPECT_EQ(echoed(meta).at("meta"), admin);
    EXPECT_EQ(plain->at("isError"), false) << "the tool answer comes back whole";
  });
}

// Raw requests and tool calls draw their ids from one counter per host. The two calls and the
// reading request make three lines, with the ids 1, 2 and 3, which is i + 1 for each index.
TEST(McpHostCalls, RequestsAreNumberedFromOne) {
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server());
    co_await host->request("qel/health", Json::object());
    co_await host->call_tool("echo", Json::object());
    const auto lines = co_await received(*host);
    EXPECT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Json::parse(lines[i]).at("id"), i + 1);
  });
}

TEST(McpHostCalls, AnswersInAnyOrderReachTheirOwnCalls) {
  // The answer to first is held back until second is called, so both calls are pending at once and
  // arrival order cannot be used to match them. Each result names its own tool, which would show a
  // swap.
  const Json script = {{"tools",
                        {{"first", {{"defer", true}, {"result", {{"which", "first"}}}}},
                         {"second", {{"release_deferred", true}, {"result", {{"which", "second"}}}}}}},
                       {"extra_tools", {{{"name", "first"}}, {{"name", "second"}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(script));
    // start launches a call without waiting for it. Awaiting first directly would hang, since its
    // answer is released by the second call, which would then not be made.
    auto first = start(ex, host->call_tool("first", Json::object()));
    auto second = start(ex, host->call_tool("second", Json::object()));
    co_await until([&] { return first->has_value() && second->has_value(); });
    // The outer value() is the call having ended, the inner one its having succeeded.
    EXPECT_EQ(first->value().value().at("which"), "first");
    EXPECT_EQ(second->value().value().at("which"), "second");
  });
}

TEST(McpHostCalls, ManyCallsAtOnceOnManyThreadsEachGetTheirOwnAnswer) {
  constexpr int kCalls = 200;
  asio::io_context io;
  // The completion handlers run on whichever of the four threads is free, so the counters are
  // atomic.
  std::atomic<int> right = 0;
  std::atomic<int> done = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto host = McpHost::spawn(io.get_executor(), fake_server());
    for (int i = 0; i < kCalls; ++i) {
      // The loop variable is copied into the handler because the handler runs after the loop has
      // moved on; the counters are taken by reference and outlive the threads. A failed or swapped
      // answer still raises done, so it ends in a wrong count and not in a hang.
      asio::co_spawn(io, host->call_tool("echo", Json{{"n", i}}), [&, i](std::exception_ptr, Result answer) {
        if (answer && answer->at("structuredContent").at("arguments").at("n") == i) ++right;
        ++done;
      });
    }
    // The host belongs to this coroutine, so the coroutine must stay until the last call is done;
    // returning earlier would destroy the host under its calls.
    co_await until([&] { return done == kCalls; });
  }, asio::detached);
  std::vector<std::thread> threads;
  // The coroutine was queued before the threads start, so run() finds work and does not return at
  // once. It returns on each thread when nothing is left to do.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, kCalls);
}

// Lines that are no answer to a waiting call are logged and skipped, and the
// call still gets its own answer; a server request that carries our pending
// id is never taken for the answer.
TEST(McpHostCalls, LinesThatAreNoAnswerAreSkipped) {
  // The noisy call is the host's first, so its pending id is 1, and several of these lines use
  // that id to tempt the host into taking them. The text "1", the fraction 1.0 and the negative -1
  // must not be taken for the number 1, nor may an object that repeats its id key.
  const Json noise = Json::array({
      {{"stdout", "garbage"}},
      {{"stdout", R"({"id":1,"result":{}} {"id":1,"result":{}})"}},
      {{"stdout", R"({"id":1,"id":1,"result":{"dup":true}})"}},
      {{"stdout", "   "}},
      {{"stdout", ""}},
      {{"send", {{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", Json::object()}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "sampling/createMessage"}, {"params", Json::object()}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", {{"null_id", true}}}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", "1"}, {"result", {{"text_id", true}}}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", 1.0}, {"result", {{"fraction_id", true}}}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", -1}, {"result", {{"negative_id", true}}}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", 99}, {"result", {{"unknown_id", true}}}}}},
  });
  // The real answer ends with a carriage return, which the host must tolerate. It stands in a
  // separate literal because a raw string would keep the backslash and the r as two characters.
  const Json script = {{"tools", {{"noisy", {{"before", noise}, {"raw", R"({"id":1,"jsonrpc":"2.0","result":{"mine":true}})" "\r"}}}}},
                       {"extra_tools", {{{"name", "noisy"}}}}};
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(script));
    const Result answer = co_await host->call_tool("noisy", Json::object());
    EXPECT_EQ(answer.value_or(Json()), Json({{"mine", true}}));
  });
  const auto events = capture->with_target(kTarget);
  const auto count = [&](std::string_view message) {
    return std::ranges::count_if(events, [&](const auto& e) { return e.message == message; });
  };
  // The three are the garbage, the two objects on one line and the repeated key. The blank and the
  // empty line are not counted, so they are skipped without this warning.
  EXPECT_EQ(count("failed to parse MCP stdout line"), 3);
  // One is the progress notification. The other is the result whose id is null, which is treated
  // as having no id.
  EXPECT_EQ(count("ignoring server-initiated notification"), 2);
  EXPECT_EQ(count("ignoring server-initiated request"), 1);
  // The text id, the fraction and the negative number fall here. 99 is a proper id that nobody
  // waits for, so it gets its own message below.
  EXPECT_EQ(count("MCP response with non-numeric id, ignoring"), 3);
  const auto unknown = capture->find(Level::Warn, kTarget, "received MCP response for unknown request id");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->field_text("id"), "99");
  const auto parse_failure = capture->find(Level::Warn, kTarget, "failed to parse MCP stdout line");
  // The warning carries the line itself, and the one found here belongs to the first noise line.
  EXPECT_EQ(parse_failure->field_text("line"), "garbage");
  EXPECT_TRUE(parse_failure->field_text("error").has_value());
}

TEST(McpHostCalls, AnErrorAnswerIsTheServersError) {
  const Json script = {{"tools", {{"broken", {{"error", {{"code", -32000}, {"message", "сломалось"}, {"data", {{"human_message", "Не удалось"}}}}}}}}},
                       {"extra_tools", {{{"name", "broken"}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(script));
    const Result answer = co_await host->call_tool("broken", Json::object());
    EXPECT_EQ(answer.error(), McpError::json_rpc(-32000, "сломалось", Json{{"human_message", "Не удалось"}}));
    // The host is still usable after an error answer. The fake does not know this method and
    // answers with the JSON-RPC code for method not found.
    const Result unknown = co_await host->request("qel/job_status", Json::object());
    EXPECT_EQ(unknown.error().json_rpc_error()->code, -32601);
  });
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
