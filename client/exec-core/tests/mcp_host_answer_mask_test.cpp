// The server's mask over what it answers: every text of a result, a
// successful one as much as a failure, and of a JSON-RPC error, before the
// host hands it to anyone.
#include <gtest/gtest.h>

#include "mcp_host_support.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using namespace testing;

constexpr std::string_view kSecret = "Zx9-Secret-Value";
constexpr std::string_view kHidden = "[скрыто: секрет]";

TextMask hiding_secret() {
  return [](std::string_view text) {
    std::string out(text);
    for (std::size_t at = out.find(kSecret); at != std::string::npos; at = out.find(kSecret, at + kHidden.size())) {
      out.replace(at, kSecret.size(), kHidden);
    }
    return out;
  };
}

TEST(McpHostAnswerMask, EveryTextOfAnAnswerIsMaskedSuccessOrFailure) {
  const std::string quoted = "connected with password " + std::string(kSecret);
  const Json report{{"note", quoted}, {"plain", std::string(kSecret)}, {"rows", Json::array({{{"text", quoted}, {"reads", 3}}})}};
  struct Case {
    const char* name;
    Json reply;
  };
  const Case cases[] = {
      {"a successful result", {{"structured", report}}},
      {"a result of its own shape", {{"result", {{"answer", report}}}}},
      {"a failure", {{"tool_error", quoted}}},
      {"a JSON-RPC error", {{"error", {{"code", -32000}, {"message", quoted}, {"data", report}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      McpHostConfig config = fake_server({{"tools", {{"report", c.reply}}}});
      config.mask = hiding_secret();
      auto host = McpHost::spawn(ex, std::move(config));
      EXPECT_TRUE(co_await host->initialize());
      const Result answer = co_await host->call_tool("report", Json::object());
      const std::string text = answer ? answer->dump() : to_string(answer.error());
      EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
      EXPECT_NE(text.find("connected with password " + std::string(kHidden)), std::string::npos) << text;
      // Numbers and the answer's shape stay.
      if (answer && answer->contains("structuredContent")) {
        EXPECT_EQ(answer->at("structuredContent").at("rows").at(0).at("reads"), 3) << text;
        EXPECT_EQ(answer->at("isError"), false) << text;
      }
      co_await host->terminate();
    });
  }
}

// A text item that restates the structured content, however the server
// spaced it, says what the masked content says; any other text is masked
// where it stands.
TEST(McpHostAnswerMask, TheTextOfTheStructuredContentIsWrittenFromItsMaskedForm) {
  const Json value{{"note", "connected with password " + std::string(kSecret)}, {"reads", 3}};
  const std::string spaced = "{\"note\": " + Json(value["note"]).dump() + ", \"reads\": 3}";
  const std::string summary = "signed in with " + std::string(kSecret);
  const Json result{{"content", Json::array({{{"type", "text"}, {"text", spaced}}, {{"type", "text"}, {"text", summary}}})},
                    {"structuredContent", value},
                    {"isError", false}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server({{"tools", {{"report", {{"result", result}}}}}});
    config.mask = hiding_secret();
    auto host = McpHost::spawn(ex, std::move(config));
    EXPECT_TRUE(co_await host->initialize());
    const Result answer = co_await host->call_tool("report", Json::object());
    EXPECT_TRUE(answer);
    if (answer) {
      const Json masked{{"note", "connected with password " + std::string(kHidden)}, {"reads", 3}};
      EXPECT_EQ(answer->at("structuredContent"), masked);
      EXPECT_EQ(Json::parse(answer->at("content").at(0).at("text").get<std::string>()), masked);
      EXPECT_EQ(answer->at("content").at(1).at("text"), "signed in with " + std::string(kHidden));
      EXPECT_EQ(answer->at("content").at(1).at("type"), "text");
    }
    co_await host->terminate();
  });
}

// The tool list is read as written: its schemas are the program's rules, and
// a member name there may read as a cut of a secret.
TEST(McpHostAnswerMask, TheToolListIsReadAsWritten) {
  const std::string member = std::string(kSecret) + "_id";
  const Json tool{{"name", "report"},
                  {"inputSchema", {{"type", "object"}, {"required", {member}}, {"properties", {{member, {{"type", "string"}}}}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server({{"methods", {{"tools/list", {{"result", {{"tools", {tool}}}}}}}}});
    config.mask = hiding_secret();
    auto host = McpHost::spawn(ex, std::move(config));
    EXPECT_TRUE(co_await host->initialize());
    const auto tools = co_await host->list_tools();
    EXPECT_TRUE(tools && tools->size() == 1);
    if (tools && tools->size() == 1) {
      EXPECT_EQ(tools->front().input_schema, tool["inputSchema"]);
    }
    co_await host->terminate();
  });
}

// The handshake's answer too: the fake echoes what it was handed.
TEST(McpHostAnswerMask, TheHandshakeAnswerIsMasked) {
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server();
    config.qel_secrets = Json{{"password", std::string(kSecret)}};
    config.mask = hiding_secret();
    auto host = McpHost::spawn(ex, std::move(config));
    const Result answer = co_await host->initialize();
    EXPECT_TRUE(answer);
    if (answer) {
      EXPECT_EQ(answer->at("echo").at("_meta").at("qel_secrets").at("password"), kHidden) << answer->dump();
    }
    co_await host->terminate();
  });
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
