// The wire records of a local MCP server, the host's errors and their texts.
#include <gtest/gtest.h>

#include <limits>

#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/mcp_host/host.hpp"
#include "qel_exec_core/mcp_host/messages.hpp"
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A row passes when readability matches and, for a refused line, when `error_part` occurs
// somewhere in the reader's message. The part is not looked at for readable rows.
TEST(McpMessages, AnswerLinesAreReadStrictly) {
  struct Case {
    const char* line;
    bool readable;
    const char* error_part;  // a part of the reader's message
  };
  // Strict does not mean closed: the unknown field `extra` is accepted and `jsonrpc` may be
  // missing. Repeated keys are refused at the top level and inside `result` alike, and so is a
  // second document on the same line. The code 9223372036854775808 is one above the largest signed
  // 64-bit value, so it must be refused rather than wrapped to a negative number.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", true, ""},
      {R"({"id":1,"result":null,"extra":[1,2]})", true, ""},
      {R"({"id":1,"error":{"code":-32602,"message":"bad","data":null}})", true, ""},
      {R"({"id":1,"id":2,"result":{}})", false, "duplicate field `id`"},
      {R"({"id":1,"result":{"a":1,"a":2}})", false, "duplicate"},
      {R"({"id":1,"result":{}} {"id":2,"result":{}})", false, "trailing"},
      {R"({"id":1,"error":{"code":1.5,"message":"x"}})", false, "expected i64"},
      {R"({"id":1,"error":{"code":9223372036854775808,"message":"x"}})", false, "expected i64"},
      {R"({"id":1,"error":{"code":-32000}})", false, "missing field `message`"},
      {R"({"id":1,"error":{"message":"x"}})", false, "missing field `code`"},
      {R"(not json)", false, ""},
      {R"({"jsonrpc":2,"id":1,"result":{}})", false, "expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto response = parse_response_line(c.line);
    EXPECT_EQ(response.has_value(), c.readable);
    if (!response) {
      // An empty `error_part` is found at position 0 of any message, so the `not json` row checks
      // the refusal and leaves its wording open.
      EXPECT_NE(response.error().find(c.error_part), std::string::npos) << response.error();
    }
  }
}

// The kind depends on how the id is written as well as on its value: 1.0 and 1e3 equal whole
// numbers, yet they count as non-numeric. 18446744073709551615 is the largest unsigned 64-bit
// value and must still be numeric, so ids cannot be squeezed through a signed type. An explicit
// null is treated like a missing id.
TEST(McpMessages, OnlyNonNegativeIntegersWrittenAsSuchAreIds) {
  struct Case {
    const char* line;
    IdKind kind;
  };
  const Case cases[] = {
      {R"({"id":1,"result":{}})", IdKind::Numeric},
      {R"({"id":0,"result":{}})", IdKind::Numeric},
      {R"({"id":18446744073709551615,"result":{}})", IdKind::Numeric},
      {R"({"result":{}})", IdKind::Absent},
      {R"({"id":null,"result":{}})", IdKind::Absent},
      {R"({"id":"1","result":{}})", IdKind::NonNumeric},
      {R"({"id":-1,"result":{}})", IdKind::NonNumeric},
      {R"({"id":1.0,"result":{}})", IdKind::NonNumeric},
      {R"({"id":1e3,"result":{}})", IdKind::NonNumeric},
      {R"({"id":true,"result":{}})", IdKind::NonNumeric},
      {R"({"id":[1],"result":{}})", IdKind::NonNumeric},
      {R"({"id":{},"result":{}})", IdKind::NonNumeric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto response = parse_response_line(c.line);
    // An odd id is no reading error: such lines parse and are sorted by kind afterwards. The
    // assertion also ends the test before an empty result could be dereferenced below.
    ASSERT_TRUE(response);
    EXPECT_EQ(id_kind(*response), c.kind);
  }
}

// The id here is as numeric as that of an answer to our own call, so the id kind alone cannot tell
// the two apart; the presence of `method` does.
TEST(McpMessages, AServerRequestCarriesAMethodWhateverItsId) {
  const auto response = parse_response_line(R"({"id":1,"method":"sampling/createMessage","params":{}})");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->method);
  EXPECT_EQ(id_kind(*response), IdKind::Numeric);
}

// The name is appended for `tools/call` when the parameters are an object with a string `name`. A
// number, a missing name or an array falls back to the bare method, and for `tools/list` a name is
// ignored.
TEST(McpMessages, RequestLabelsNameTheCalledTool) {
  EXPECT_EQ(request_label("tools/call", json{{"name", "search_events"}}), "tools/call search_events");
  EXPECT_EQ(request_label("tools/call", json{{"name", 5}}), "tools/call");
  EXPECT_EQ(request_label("tools/call", json::object()), "tools/call");
  EXPECT_EQ(request_label("tools/call", json::array({"search_events"})), "tools/call");
  EXPECT_EQ(request_label("tools/list", json{{"name", "x"}}), "tools/list");
}

TEST(McpMessages, AnAnswerBecomesItsResultOrItsError) {
  // The parsed line is dereferenced unchecked, so lines given to this helper must be readable
  // ones.
  const auto value_of = [](const char* line) { return response_into_result(*parse_response_line(line)); };
  EXPECT_EQ(value_of(R"({"id":1,"result":{"a":1}})"), json({{"a", 1}}));
  // When both members are present the error wins, even over a non-null result, and its `data` is
  // carried along unchanged.
  EXPECT_EQ(value_of(R"({"id":1,"result":{},"error":{"code":-1,"message":"m","data":[1]}})").error(),
            McpError::json_rpc(-1, "m", json::array({1})));
  // A null result counts as no result. The line itself parses, so this failure arises in the
  // conversion and not in the reader.
  EXPECT_EQ(to_string(value_of(R"({"id":1,"result":null})").error()),
            "invalid MCP response: response has neither result nor error");
}

TEST(McpError, DisplayTexts) {
  struct Case {
    McpError error;
    const char* text;
  };
  // Null `data` prints as None, just like absent `data`, while an object prints as compact JSON
  // inside Some(...). A timeout is shown in the largest unit that gives at least one: 1500ms
  // becomes 1.5s, but 500ms stays in milliseconds and 2500ns becomes 2.5µs.
  const Case cases[] = {
      {McpError::spawn("No such file or directory (os error 2)"),
       "failed to spawn MCP subprocess: No such file or directory (os error 2)"},
      {McpError::transport("child stdout not piped"), "MCP transport error: child stdout not piped"},
      {McpError::io("Broken pipe (os error 32)"), "MCP I/O error: Broken pipe (os error 32)"},
      {McpError::json("bad"), "JSON serialization error: bad"},
      {McpError::json_rpc(-32602, "invalid params"), "JSON-RPC server error: code=-32602, message=invalid params, data=None"},
      {McpError::json_rpc(-32602, "invalid params", json(nullptr)),
       "JSON-RPC server error: code=-32602, message=invalid params, data=None"},
      {McpError::json_rpc(7, "m", json{{"qel_code", "QEL_E_X"}}),
       R"(JSON-RPC server error: code=7, message=m, data=Some({"qel_code":"QEL_E_X"}))"},
      {McpError::terminated(), "MCP host already terminated"},
      {McpError::timeout(30s), "MCP request timed out after 30s"},
      {McpError::timeout(1500ms), "MCP request timed out after 1.5s"},
      {McpError::timeout(500ms), "MCP request timed out after 500ms"},
      {McpError::timeout(2500ns), "MCP request timed out after 2.5µs"},
      {McpError::timeout(7ns), "MCP request timed out after 7ns"},
      {McpError::exited(), "MCP subprocess exited unexpectedly"},
      {McpError::invalid_response("tools/list: missing 'tools' array"),
       "invalid MCP response: tools/list: missing 'tools' array"},
      {McpError::package_not_installed("qel_mcp_1c_rac"), "MCP package `qel_mcp_1c_rac` is not installed"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

// A timeout or a server's JSON-RPC error concerns a single request, so neither marks the transport
// as broken. A failed spawn does not count as broken either.
TEST(McpError, OnlyADeadChildOrItsPipesBreakTheTransport) {
  const std::pair<McpError, bool> cases[] = {
      {McpError::spawn("x"), false},          {McpError::transport("x"), true}, {McpError::io("x"), true},
      {McpError::json("x"), false},           {McpError::json_rpc(-32000, "x"), false},
      {McpError::terminated(), true},         {McpError::timeout(30s), false},  {McpError::exited(), true},
      {McpError::invalid_response("x"), false}, {McpError::package_not_installed("x"), false},
  };
  for (const auto& [error, broken] : cases) EXPECT_EQ(error.is_transport_broken(), broken) << to_string(error);
}

// The first argument is the fallback message, used when `human_message` is missing or not a
// string. Data that is not an object yields no body at all, whereas an empty object yields one
// holding just the fallback.
TEST(McpError, ErrorBodyComesFromAnObjectData) {
  struct Case {
    const char* name;
    std::optional<json> data;
    std::optional<ErrorBody> body;
  };
  // A null `technical_details` is kept as a JSON null, distinct from the empty optional of a
  // missing one. A `qel_code` of 3 is dropped without spoiling the other fields.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"text", json("boom"), std::nullopt},
      {"array", json::array({1}), std::nullopt},
      {"empty object", json::object(), ErrorBody{"msg", std::nullopt, std::nullopt}},
      {"number as human message", json{{"human_message", 5}}, ErrorBody{"msg", std::nullopt, std::nullopt}},
      {"code and null details", json{{"qel_code", "QEL_E_INVALID_ARGS"}, {"technical_details", nullptr}},
       ErrorBody{"msg", "QEL_E_INVALID_ARGS", json(nullptr)}},
      {"all three", json{{"human_message", "Нет связи"}, {"qel_code", 3}, {"technical_details", {{"host", "h"}}}},
       ErrorBody{"Нет связи", std::nullopt, json{{"host", "h"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error_body("msg", c.data), c.body);
  }
}

// The parser returns a plain descriptor with no error channel, so wrongly typed fields turn into
// defaults: an empty name, no description.
TEST(ToolDescriptor, EntriesNeverFailToRead) {
  struct Case {
    json entry;
    std::string name;
    std::optional<std::string> description;
    json input_schema;
  };
  // The default schema `{"type":"object"}` replaces a missing `inputSchema`, not a null one, which
  // is passed through as null.
  const Case cases[] = {
      {json{{"name", "a"}}, "a", std::nullopt, json{{"type", "object"}}},
      {json{{"name", "a"}, {"description", "d"}, {"inputSchema", {{"type", "object"}, {"required", {"q"}}}}}, "a", "d",
       json{{"type", "object"}, {"required", {"q"}}}},
      {json{{"name", 5}, {"inputSchema", nullptr}}, "", std::nullopt, json(nullptr)},
      {json{{"description", 7}}, "", std::nullopt, json{{"type", "object"}}},
      {json::object(), "", std::nullopt, json{{"type", "object"}}},
      {json("a tool"), "", std::nullopt, json{{"type", "object"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    const ToolDescriptor tool = parse_tool_entry(c.entry);
    EXPECT_EQ(tool.name, c.name);
    EXPECT_EQ(tool.description, c.description);
    EXPECT_EQ(tool.input_schema, c.input_schema);
    // The raw entry survives untouched even when it is a bare string, so whatever the defaults
    // hide can still be seen there.
    EXPECT_EQ(tool.raw, c.entry);
  }
}

// Without secrets the `qel_secrets` key must be absent altogether, not null; the exact comparison
// of the whole object would fail on an extra key.
TEST(McpHandshake, MetaCarriesSecretsOnlyWhenTheLaunchHasThem) {
  McpHostConfig config;
  config.qel_config = {{"mcp_id", "1c-rac"}, {"version", "0.0.0"}};
  EXPECT_EQ(build_init_meta(config), json({{"qel_config", config.qel_config}}));
  // The same config is reused, so the second comparison also shows that adding secrets leaves
  // `qel_config` as it was and puts them under a key of their own.
  config.qel_secrets = json{{"cluster_password", "p"}};
  EXPECT_EQ(build_init_meta(config), json({{"qel_config", config.qel_config}, {"qel_secrets", {{"cluster_password", "p"}}}}));
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
