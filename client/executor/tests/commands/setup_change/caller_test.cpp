// The program's setup tool caller over the real launcher and the fake
// "1d-er": a process of its own for every call, and the typed administrator
// in place of the profile's stored 1C password.
#include <gmock/gmock.h>

#include "commands/harness.hpp"
#include "commands/setup_change/engine.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/testing/no_secrets.hpp"

namespace qel_executor::testing {
namespace {

namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
namespace setup_change = commands::setup_change;

// A copy of what the launcher decided for one process: its configuration, its secrets and the
// aliases still to be resolved.
struct Started {
  Value config;
  Value secrets;
  std::vector<std::string> aliases;
};

class SetupCaller : public ::testing::Test {
 protected:
  // The spawner is the seam: the plan comes from the real launcher, is recorded, and is then
  // started with the fake server's program. The lambda copies the shared pointer instead of
  // capturing this, so the record lives as long as any copy of the spawner.
  SetupCaller() {
    auto base = launcher::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
                                       std::make_shared<qel_keyring::testing::NoSecrets>());
    base.spawner = [started = started_](launcher::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      // Recorded first, because the plan is moved into launch below.
      started->push_back({plan.config, plan.secrets.value_or(Value::object()), plan.secret_aliases});
      plan.entry.program = qel_fakes::mcp_server::program_path();
      // The two failing tools differ in their data member: "refused" carries a code and a message
      // for people, "broken" has just the plain protocol error.
      plan.env.push_back(qel_fakes::mcp_server::script_env(Value{
          {"extra_tools", Value::array({Value{{"name", "probe"}}, Value{{"name", "refused"}}, Value{{"name", "broken"}}})},
          {"tools",
           {{"refused", {{"error", {{"code", -32000},
                                     {"message", "access denied"},
                                     {"data", {{"qel_code", "QEL_E_PERMISSION_DENIED"}, {"human_message", "Нет прав администратора"}}}}}}},
            {"broken", {{"error", {{"code", -32000}, {"message", "internal trouble"}}}}}}}}));
      return launcher::launch(std::move(plan), std::move(timer));
    };
    caller_ = std::make_shared<setup_change::LauncherToolCaller>(base);
  }

  setup_change::CallResult call(Value arguments, std::optional<setup::AdminLogin> admin, std::string tool = "probe") {
    // The settings hold a stored user with a password alias, so a call with a typed administrator
    // has something to replace.
    const Value settings{{"server_os", "windows"},
                         {"onec_user", "stored"},
                         {"onec_password_alias", "com.qel.t1.infobase-password::stored"}};
    return h.run(caller_->call_step_tool(setup_change::StepCall{.mcp_id = "1d-er",
                                                                .tool = std::move(tool),
                                                                .arguments = std::move(arguments),
                                                                .settings = settings,
                                                                .admin = std::move(admin)}));
  }

  Harness h;
  // The default initializer runs before the constructor's body, so the pointer is already set when
  // the spawner captures it.
  std::shared_ptr<std::vector<Started>> started_ = std::make_shared<std::vector<Started>>();
  std::shared_ptr<setup_change::LauncherToolCaller> caller_;
};

TEST_F(SetupCaller, TheTypedAdministratorReplacesTheStoredPasswordAndEveryCallHasItsOwnProcess) {
  struct Case {
    std::string name;
    std::optional<setup::AdminLogin> admin;
    bool alias_kept;
  };
  const std::vector<Case> cases = {
      {"typed administrator", setup::AdminLogin{"Админ", "typed-secret"}, false},
      {"profile login", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the size checked below is the number of processes of that one
    // call.
    started_->clear();
    // The alias is put into the arguments too, since it has to disappear there as well as from the
    // launch plan. "keep" shows that the other arguments pass through.
    const auto answer = call(Value{{"onec_password_alias", "com.qel.t1.infobase-password::stored"}, {"keep", 1}}, c.admin);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    // The fake's probe tool returns the arguments it received, so this is what reached the server
    // and not what was handed to the caller.
    const Value& echoed = (*answer)["arguments"];
    EXPECT_EQ(echoed["keep"], 1) << c.name;
    EXPECT_EQ(echoed.contains("onec_password_alias"), c.alias_kept) << c.name << echoed.dump();
    ASSERT_EQ(started_->size(), 1u) << c.name;
    const Started& plan = started_->front();
    EXPECT_EQ(std::ranges::count(plan.aliases, "com.qel.t1.infobase-password::stored") > 0, c.alias_kept) << c.name;
    // The typed login changes both halves together: its user goes into the config and its password
    // into the secrets. Without it the stored user stays, and the password is left to the alias.
    EXPECT_EQ(plan.config["onec_user"], c.admin ? "Админ" : "stored") << c.name;
    EXPECT_EQ(plan.secrets.value("onec_password", ""), c.admin ? "typed-secret" : "") << c.name;
  }
  // A second call starts a server of its own again.
  ASSERT_TRUE(call(Value::object(), std::nullopt));
  // One start remains from the last case, as the list is cleared only at the top of the loop, and
  // the call above adds the second.
  EXPECT_EQ(started_->size(), 2u);
}

TEST_F(SetupCaller, ServerErrorsBecomeOneFailureWithTheProgramsCodeWhenTheyCarryIt) {
  struct Case {
    std::string tool;
    std::string message;
    std::optional<std::string> code;
  };
  // For "refused" the human_message wins over "access denied", and the code comes from qel_code.
  // For "broken" the plain message is used and the code stays empty; the numeric protocol code
  // does not take its place.
  for (const auto& c : {Case{"refused", "Нет прав администратора", "QEL_E_PERMISSION_DENIED"},
                        Case{"broken", "internal trouble", std::nullopt}}) {
    const auto failed = call(Value::object(), std::nullopt, c.tool);
    ASSERT_FALSE(failed) << c.tool;
    EXPECT_EQ(failed.error().message, c.message) << c.tool;
    EXPECT_EQ(failed.error().code, c.code) << c.tool;
  }
}

}  // namespace
}  // namespace qel_executor::testing
