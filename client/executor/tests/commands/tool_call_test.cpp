// tool_call_local without a confirmation: what the payload may hold, how the
// call reaches the server and what comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_core/tool_args.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_fakes/mcp_server.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::ElementsAre;

// The harness gets one scripted server, registered as `1c-eventlog`. Tests put answers and
// validators into it beforehand and read from its `calls` what got through.
class ToolCall : public ::testing::Test {
 protected:
  IpcOutcome call(Value payload) { return h.send("tool_call_local", std::move(payload)); }

  Harness h;
  // The reference is initialised from `h`, so `h` has to stay declared above it.
  ScriptedServer& server = h.add_server("1c-eventlog");
};

// One refused payload with the end of its error text. The name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct BadCall {
  std::string name;
  Value payload;
  std::string detail;
};

class RefusedCall : public ToolCall, public ::testing::WithParamInterface<BadCall> {};

// A refusal at this stage leaves no trace: no call to the server and no audit row either.
TEST_P(RefusedCall, IsInvalidPayloadAndReachesNoServer) {
  const auto outcome = call(GetParam().payload);
  EXPECT_EQ(error_of(outcome).code(), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(error_of(outcome).text(), "invalid payload for `tool_call_local`: " + GetParam().detail);
  EXPECT_TRUE(server.calls.empty());
  EXPECT_THAT(h.column("SELECT count(*) FROM audit_events"), ElementsAre("0"));
}

// The checks show an order: a payload that is no object gets the same message as a missing mcp_id.
// A null `args` is refused, while a null `meta` counts as absent in
// ArgumentsAndMetaReachTheServerAsGiven.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusedCall,
    ::testing::Values(
        BadCall{"not_object", "text", "payload.mcp_id (non-empty string) is required"},
        BadCall{"empty_id", Value{{"mcp_id", ""}, {"tool_name", "t"}}, "payload.mcp_id (non-empty string) is required"},
        BadCall{"numeric_tool", Value{{"mcp_id", "1c-eventlog"}, {"tool_name", 5}}, "payload.tool_name (non-empty string) is required"},
        BadCall{"null_args", Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "t"}, {"args", nullptr}}, "payload.args must be an object"},
        BadCall{"array_meta", Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "t"}, {"meta", Value::array()}},
                "payload.meta must be an object if provided"}),
    [](const auto& info) { return info.param.name; });

// Only `1c-eventlog` is registered. The payload is well formed, so the error speaks of a failed
// handler and not of an invalid payload.
TEST_F(ToolCall, ServerNotRunningIsAHandlerFailure) {
  const auto outcome = call({{"mcp_id", "1c-techlog"}, {"tool_name", "search_events"}});
  EXPECT_EQ(error_of(outcome).text(), "handler `tool_call_local` failed: mcp_id `1c-techlog` is not registered");
}

TEST_F(ToolCall, ArgumentsCheckedAgainstTheInputSchema) {
  auto validator = qel_exec_core::tool_args::compile_schema(
      Value{{"type", "object"}, {"properties", {{"limit", {{"type", "integer"}}}}}, {"additionalProperties", false}});
  // The result has two layers, the compilation and the validator inside it. Both must hold a value
  // before the double dereference below.
  ASSERT_TRUE(validator && *validator);
  server.validators["search_events"] = **validator;
  // The text "ten" breaks the integer rule for `limit`. The name is an allowed property, so the
  // type alone causes the refusal.
  const auto outcome = call({{"mcp_id", "1c-eventlog"}, {"tool_name", "search_events"}, {"args", {{"limit", "ten"}}}});
  EXPECT_EQ(error_of(outcome).code(), "QEL_E_INVALID_ARGS");
  EXPECT_THAT(error_of(outcome).detail(), ::testing::HasSubstr("limit"));
  EXPECT_TRUE(server.calls.empty());
}

TEST_F(ToolCall, ArgumentsAndMetaReachTheServerAsGiven) {
  struct Case {
    Value payload;
    Value args;
    // An empty optional means that no meta reached the server, which is not the same as an empty
    // object.
    std::optional<Value> meta;
  };
  // Missing arguments arrive as an empty object, while a missing or null meta arrives as none. In
  // the last case the meta held nothing but the mark, so an empty object is left of it, not none.
  const std::vector<Case> cases = {
      {Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}}, Value::object(), std::nullopt},
      {Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}, {"meta", nullptr}}, Value::object(), std::nullopt},
      {Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}, {"meta", Value::object()}}, Value::object(), Value::object()},
      // The page's consent marks go, from the arguments as from the meta, in any letter case.
      {Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"},
             {"args", {{"qel_user_confirmed", true}, {"from", "2024-01-01T00:00:00"}}},
             {"meta", {{"QEL_USER_CONFIRMED", {{"confirmed", true}}}}}},
       Value{{"from", "2024-01-01T00:00:00"}}, Value::object()},
  };
  for (const auto& c : cases) {
    // Calls pile up in the server, so they are cleared for each case to keep index 0 the call just
    // made.
    server.calls.clear();
    EXPECT_EQ(reply_of(call(c.payload)).type, "tool_result_local");
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].arguments, c.args) << c.payload.dump();
    EXPECT_EQ(server.calls[0].meta, c.meta) << c.payload.dump();
  }
  const auto events = h.logs->events();
  // Only the last case carries marks, one in the arguments and one in the meta, and the two
  // together give one log message.
  EXPECT_EQ(std::ranges::count(events, "confirmation mark from IPC dropped", &qel_observability::testing::CapturedEvent::message), 1);
}

TEST_F(ToolCall, ReplyCarriesTheResultAndTheCallIdWhenGiven) {
  server.answers["timeline"] = Value{{"structuredContent", {{"events", 3}}}};
  // `auto` copies the payload out while the temporary outcome is still alive; a reference could be
  // left dangling after this statement.
  const auto with_id = reply_of(call({{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}, {"tool_call_id", 17}})).payload;
  // The whole payload is compared, so a new field breaks this line. The id comes back as the
  // number 17, not as text, and the duration must be exactly 0, which needs a clock that stands
  // still during the call.
  EXPECT_EQ(with_id, (Value{{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}, {"tool_call_id", 17},
                            {"result", {{"structuredContent", {{"events", 3}}}}}, {"duration_ms", 0}}));
  const auto without = reply_of(call({{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}})).payload;
  EXPECT_FALSE(without.contains("tool_call_id"));
  // SQLite yields 1 for a true comparison, and a NULL in any joined part would turn the whole row
  // into NULL. Two calls were made, with and without an id, so there are two rows.
  EXPECT_THAT(h.column("SELECT status || ' ' || mcp_server || ' ' || (result_hash IS NOT NULL) FROM audit_events"),
              ElementsAre("ok 1c-eventlog 1", "ok 1c-eventlog 1"));
}

TEST_F(ToolCall, ServerFailureIsAHandlerFailureWithItsText) {
  // The same error is built again for the expected detail below, so the test checks that the text
  // is passed on unchanged and does not fix its wording.
  server.answers["timeline"] = std::unexpected(qel_exec_core::mcp_host::McpError::timeout(std::chrono::seconds(30)));
  const auto outcome = call({{"mcp_id", "1c-eventlog"}, {"tool_name", "timeline"}});
  EXPECT_EQ(error_of(outcome).code(), "QEL_E_INTERNAL");
  EXPECT_EQ(error_of(outcome).detail(), qel_exec_core::mcp_host::to_string(qel_exec_core::mcp_host::McpError::timeout(std::chrono::seconds(30))));
  // The failed call is audited too, but without a hash, as it has no result.
  EXPECT_THAT(h.column("SELECT status || ' ' || (result_hash IS NULL) FROM audit_events"), ElementsAre("error 1"));
}

// A cluster server's own failures, from the fake server's process with the
// password it was handed: an answer marked "isError" fails the call as a
// JSON-RPC error does, in the server's words with the password hidden, and
// its audit row is no success.
class ToolCallFailure : public ::testing::Test {
 protected:
  static constexpr std::string_view kPassword = "TcPw-Quoted-7x";
  // The braces mark where the fake server puts the secrets it was handed. In the expected details
  // the mask stands there instead, between the angle brackets.
  static constexpr std::string_view kQuoting = "cluster refused: pw=<{qel_secret_values}>";

  void SetUp() override {
    namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
    // Three ways to fail: a tool error quoting the password, a JSON-RPC error quoting it too, and
    // a raw result with both structured content and `isError`.
    const Value script{
        {"extra_tools", Value::array({{{"name", "cluster_note"}, {"inputSchema", {{"type", "object"}}}}})},
        {"tools",
         {{"infobase_list", {{"quote_secrets", true}, {"tool_error", kQuoting}}},
          {"infobase_info", {{"quote_secrets", true}, {"error", {{"code", -32000}, {"message", kQuoting}}}}},
          // The first text restates the structured content, as servers write it for clients that read only text.
          {"cluster_note",
           {{"result",
             {{"structuredContent", {{"code", 7}}},
              {"content", Value::array({{{"type", "text"}, {"text", "{\"code\": 7}"}}, {{"type", "text"}, {"text", "denied"}}})},
              {"isError", true}}}}}}}};
    launcher::LaunchSpec plan;
    plan.entry = qel_exec_core::local_catalog::find_catalog_entry("1c-rac").value();
    // The catalog entry is the real one and only its program is swapped, so the launch runs with
    // the entry's own settings and secrets. The script reaches the fake through the environment.
    plan.entry.program = qel_fakes::mcp_server::program_path();
    plan.env.push_back(qel_fakes::mcp_server::script_env(script));
    plan.config = plan.entry.default_config;
    plan.secrets = Value{{"cluster_password", kPassword}};
    auto started = h.run(launcher::launch(std::move(plan), h.timer));
    // A fatal failure in SetUp keeps the test body from running, so no test calls a server that
    // did not start.
    ASSERT_TRUE(started.has_value());
    auto& registry = *h.context.launcher.registry;
    // Registration is tied to a generation, which is read right here; nothing comes between the
    // two, so it has to succeed.
    ASSERT_TRUE(registry.register_if_current("1c-rac", "1c-rac", registry.current_generation("1c-rac"), {}, *started));
  }

  IpcOutcome call(const std::string& tool) {
    return h.send("tool_call_local", {{"mcp_id", "1c-rac"}, {"tool_name", tool}, {"args", {{"cluster_id", "cl-1"}}}});
  }

  Harness h;
};

TEST_F(ToolCallFailure, IsAFailedCallInTheServersWordsWithThePasswordHidden) {
  struct Case {
    const char* name;
    const char* tool;
    std::string detail;
  };
  // In the last case the first text, {"code": 7}, only restates the structured content and is left
  // out. The detail therefore holds "denied" and then the content once, in compact form.
  const Case cases[] = {
      {"an answer marked isError", "infobase_list", "infobase_list: cluster refused: pw=<[скрыто: секрет]>"},
      {"a JSON-RPC error", "infobase_info",
       "JSON-RPC server error: code=-32000, message=cluster refused: pw=<[скрыто: секрет]>, data=None"},
      {"isError beside a structured content", "cluster_note", "cluster_note: denied\n{\"code\":7}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IpcOutcome outcome = call(c.tool);
    // A success is reported with its payload and skipped, so error_of is not asked about an
    // outcome without an error and the remaining cases still run.
    if (!std::holds_alternative<IpcOutcome::Failure>(outcome.value)) {
      ADD_FAILURE() << "taken for a success: " << reply_of(outcome).payload.dump();
      continue;
    }
    EXPECT_EQ(error_of(outcome).code(), "QEL_E_INTERNAL");
    EXPECT_EQ(error_of(outcome).detail(), c.detail);
    // The detail was compared above; this looks at the full text, where the password could also
    // turn up.
    EXPECT_EQ(error_of(outcome).text().find(kPassword), std::string::npos);
  }
  // Rows are ordered by id, which puts them in the order of the calls. Each has the status error
  // and no result hash.
  EXPECT_THAT(h.column("SELECT tool_name || ' ' || status || ' ' || (result_hash IS NULL) FROM audit_events ORDER BY id"),
              ElementsAre("infobase_list error 1", "infobase_info error 1", "cluster_note error 1"));
}

}  // namespace
}  // namespace qel_executor::testing
