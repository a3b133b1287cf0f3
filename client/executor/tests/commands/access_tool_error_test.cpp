// Each outside server through the real probe and the scripted servers: a
// tool's own failure ("isError" true) is never a sign-in and never a stored
// `ok`; a server that hangs ends at the check's outer limit.
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_fakes/mcp_server.hpp"

namespace qel_executor::testing {
namespace {

namespace probe_mcp = qel_exec_launcher::autodetect::mcp;

const std::string kErrIb = "d4e5f6a7-0000-4000-8000-000000000003";
constexpr std::string_view kRefusalText = "Ошибка: неверное имя или пароль";

// Holds a saved account for the cluster, the infobase and the DBMS, so that no check stops early
// for lack of settings and each one reaches its server. The two Windows settings send the
// administrator's check through the external connection.
Value error_profile(bool windows) {
  Value extra{{"cluster_id", "cl-1"},
              {"cluster_address", "srv-1c:1545"},
              {"cluster_admin_user", "root"},
              {"cluster_password_alias", "com.qel.t1.cluster-password::root"},
              {"infobase_admin_user", "admin"},
              {"infobase_password_alias", "com.qel.t1.infobase-password::admin"},
              {"dbms_kind", "PostgreSQL"},
              {"db_host", "127.0.0.1"},
              {"infobases", Value::array({Value{{"id", kErrIb}, {"name", "Бухгалтерия"}, {"db_name", "buh"}, {"db_user_alias", "owner"},
                                               {"db_password_alias", "com.qel.t1.base-" + kErrIb + "-db::owner"}}})}};
  if (windows) {
    extra["server_os"] = "windows";
    extra["platform_path"] = R"(C:\Program Files\1cv8\8.3.24.1467\bin\1cv8.exe)";
  }
  return extra;
}

// Every tool of every server answers with its own failure; the one of the
// DBMS server says it connected all the same.
Value failing_tools() {
  const Value failure{{"tool_error", kRefusalText}};
  // The hard case: the structured content claims connected with a password, while isError is true.
  // Code that read the content first would take this for a sign-in.
  const Value connected_failure{
      {"result", {{"structuredContent", {{"connected", true}, {"auth", "password"}}}, {"content", Value::array()}, {"isError", true}}}};
  // Keyed by tool name, so one script can serve all the outside servers, whichever of the tools a
  // check calls.
  return {{"tools",
           {{"infobase_list", failure}, {"infobase_info", failure}, {"test.connect_infobase", failure}, {"test.connect_db", connected_failure}}}};
}

// Uses the real probe instead of ScriptedProbe, so starting a server process, the protocol
// exchange and the reading of isError are all part of what is tested.
class AccessToolError : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each call builds a new probe with the limit the check asked for, unlike the shared probe in
    // the scripted tests.
    h.context.probes = [](std::chrono::nanoseconds limit) {
      auto probe = std::make_shared<probe_mcp::LocalMcpProbe>(limit);
      // A real process ends in real time.
      probe->timer = std::make_shared<qel_exec_proto::SteadyTimer>();
      // Each identifier is pointed at the fake server program, and the script reaches it through
      // the environment. A route to a server that is not listed here would not get the fake one.
      for (const char* id : {"1c-rac", "1d-er", "1c-db-pg"}) {
        probe->overrides[id] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(failing_tools())}};
      }
      return std::shared_ptr<const probe_mcp::McpProbe>(probe);
    };
    // The pairs mirror the aliases in error_profile(). A missing entry would end a saved check
    // before its server was asked.
    h.secrets->entries[{"com.qel.t1.cluster-password", "root"}] = "saved-Pw";
    h.secrets->entries[{"com.qel.t1.infobase-password", "admin"}] = "saved-Pw";
    h.secrets->entries[{"com.qel.t1.base-" + kErrIb + "-db", "owner"}] = "saved-Pw";
    h.register_table();
  }

  Harness h;
};

// Runs seven routes, saved and typed, against servers whose every tool fails. The verdict must be
// "unverified": a tool's failure proves neither a good password nor a bad one.
TEST_F(AccessToolError, IsNeverASignIn) {
  struct Case {
    const char* name;
    bool windows;
    Value payload;
  };
  const Case cases[] = {
      {"saved cluster administrator", false, {{"target", "cluster"}, {"login", "root"}}},
      {"typed cluster administrator", false, {{"target", "cluster"}, {"login", "root"}, {"password", "typed-Pw"}}},
      {"saved infobase administrator through the cluster", false, {{"target", "infobase_admin"}, {"infobase_id", kErrIb}}},
      {"typed infobase administrator through the cluster", false,
       {{"target", "infobase_admin"}, {"infobase_id", kErrIb}, {"login", "admin"}, {"password", "typed-Pw"}}},
      {"saved infobase administrator through the external connection", true, {{"target", "infobase_admin"}, {"infobase_id", kErrIb}}},
      {"saved DBMS account", false, {{"target", "infobase_db"}, {"infobase_id", kErrIb}}},
      {"typed DBMS account", false, {{"target", "infobase_db"}, {"infobase_id", kErrIb}, {"login", "owner"}, {"password", "typed-Pw"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case because the windows flag changes the route.
    h.put_profile(error_profile(c.windows), "t1");
    const Value answer = reply_of(h.send("qel/access.check", c.payload)).payload;
    EXPECT_EQ(answer["verdict"], "unverified") << answer.dump();
    // Value() is null, so the answer has to give some reason; its wording is left open.
    EXPECT_NE(answer["detail"], Value()) << answer.dump();
    // Looks for "ok" rows alone, because a failed check of a saved account may still leave a row
    // with another state.
    EXPECT_EQ(h.column("SELECT COUNT(*) FROM access_checks WHERE state = 'ok'"), std::vector<std::string>{"0"});
    EXPECT_TRUE(h.logs->find(qel_observability::Level::Warn, "qel::autodetect", "MCP probe tool answered with an error"));
  }
}

// The probe and the check both work with time limits. The text expected here is the one of the
// check, so the user reads the same words whichever server hangs.
TEST(AccessHang, AHangingClusterGivesTheOuterLimitsText) {
  Harness h;
  h.context.probes = [&h](std::chrono::nanoseconds limit) {
    auto probe = std::make_shared<probe_mcp::LocalMcpProbe>(limit);
    // The harness's timer, not a real one as in the fixture above, so the 20 seconds need not pass
    // in real time.
    probe->timer = h.timer;
    // The server starts but stays silent at initialize, the first request of the protocol, so the
    // hang comes before any tool is called.
    const Value script{{"methods", {{"initialize", {{"silent", true}}}}}};
    probe->overrides["1c-rac"] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(script)}};
    return std::shared_ptr<const probe_mcp::McpProbe>(probe);
  };
  h.register_table();
  h.put_profile(error_profile(false), "t1");
  const IpcOutcome outcome =
      h.send_and_wait("qel/access.check", {{"target", "cluster"}, {"login", "root"}, {"password", "typed-Pw"}}, std::chrono::seconds(20));
  EXPECT_EQ(reply_of(outcome).payload, (Value{{"verdict", "unverified"}, {"detail", "сервер не ответил за 20 секунд"}}));
}

}  // namespace
}  // namespace qel_executor::testing
