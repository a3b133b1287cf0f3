// The body of qel/setup.apply, .undo and .verify: the payload and its
// administrator, the step lookup, the reply and the log line.
#include <gmock/gmock.h>

#include "commands/setup_change/command.hpp"
#include "commands/setup_change/fixture.hpp"

namespace qel_executor::testing {
namespace {

using setup_change::Kind;

class SetupCommand : public SetupEngine {
 protected:
  IpcOutcome send(Kind kind, Value payload) {
    const auto handler = setup_change::handler(ctx, kind, {h.clock, h.random});
    const std::string type = kind == Kind::Apply ? "qel/setup.apply" : kind == Kind::Undo ? "qel/setup.undo" : "qel/setup.verify";
    const Envelope request = h.request(type, std::move(payload));
    return h.run(handler->handle(request));
  }
};

TEST_F(SetupCommand, PayloadRefusals) {
  struct Case {
    Value payload;
    std::string detail;
  };
  const std::string admin = "admin: нужны login и password — непустые строки";
  const std::vector<Case> cases = {
      {{{"step_id", "techlog"}, {"admin", nullptr}}, admin},
      {{{"admin", {{"login", "  "}, {"password", "x"}}}}, admin},  // before the missing step_id
      {{{"step_id", "techlog"}, {"admin", {{"login", "a"}, {"password", ""}}}}, admin},
      {{{"step_id", "techlog"}, {"admin", {{"login", "a"}}}}, admin},
      {{{"step_id", "query_store"}}, "у шага `query_store` нет действия — только инструкция"},
      {{{"step_id", "nope"}}, "шага `nope` нет"},
  };
  for (const auto& c : cases) {
    const auto outcome = send(Kind::Apply, c.payload);
    EXPECT_EQ(error_of(outcome).text(), "invalid payload for `qel/setup.apply`: " + c.detail) << c.payload.dump();
  }
  EXPECT_THAT(error_of(send(Kind::Verify, {{"target", "b1"}})).text(),
              ::testing::StartsWith("invalid payload for `qel/setup.verify`: payload: "));
  EXPECT_THAT(error_of(send(Kind::Verify, {{"step_id", "techlog"}, {"target", nullptr}})).text(),
              ::testing::StartsWith("invalid payload for `qel/setup.verify`: payload: "));
  EXPECT_TRUE(caller->calls.empty());
}

TEST_F(SetupCommand, ReplyAndLogLine) {
  script_techlog();
  const auto outcome = send(Kind::Verify, {{"step_id", "techlog"}});
  const auto& reply = reply_of(outcome);
  EXPECT_EQ(reply.type, "qel/setup.verify.result");
  EXPECT_EQ(reply.payload, (Value{{"outcome", "verified"},
                                  {"summary", "Проверка прошла: изменение действует."},
                                  {"change_id", nullptr},
                                  {"verified", nullptr}}));
  const auto line = h.logs->find(qel_observability::Level::Info, "qel::ipc", "setup change");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field_text("kind"), "qel/setup.verify");
  EXPECT_EQ(line->field_text("outcome"), "Verified");
}

// The typed password reaches the server only as the one-call login; no log
// line and no argument carries it, and a declined consent makes no secret.
TEST_F(SetupCommand, AdministratorPasswordStaysOutOfLogsAndArguments) {
  const std::string password = "Pa$$-typed-7731";
  Value profile = techlog_profile();
  profile["onec_password_alias"] = "com.qel.tenant1.onec-password::admin";
  h.put_profile(profile);
  caller->answer("find_1c_paths", paths_answer());
  caller->answer("service_user_status", Value{{"exists", false}});
  gate->outcomes = {confirmation::Declined{}};
  const auto declined = send(Kind::Apply, {{"step_id", "service_user"},
                                           {"target", "b1"},
                                           {"admin", {{"login", " Админ "}, {"password", password}}}});
  EXPECT_EQ(reply_of(declined).payload["outcome"], "declined");
  EXPECT_TRUE(h.secrets->entries.empty());

  caller->answer("create_service_user", Value{{"user_name", "1С Кел (служебный)"}});
  caller->answer("test.connect_infobase", Value{{"connected", true}, {"auth", "password"}});
  const auto applied = send(Kind::Apply, {{"step_id", "service_user"},
                                          {"target", "b1"},
                                          {"admin", {{"login", " Админ "}, {"password", password}}}});
  EXPECT_EQ(reply_of(applied).payload["outcome"], "applied") << reply_of(applied).payload.dump();
  EXPECT_EQ(h.secrets->entries.size(), 1u);
  for (const auto& call : caller->calls) {
    EXPECT_EQ(call.arguments.dump().find(password), std::string::npos) << call.tool;
    EXPECT_EQ(call.settings.dump().find(password), std::string::npos) << call.tool;
    if (call.admin) {
      EXPECT_EQ(call.admin->user, "Админ");
    }
  }
  EXPECT_FALSE(caller->last("service_user_status")->settings.contains("onec_service_password_alias"));
  EXPECT_TRUE(caller->last("create_service_user")->settings.contains("onec_service_password_alias"));
  for (const auto& event : h.logs->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find(password), std::string::npos) << event.message;
    }
  }
}

}  // namespace
}  // namespace qel_executor::testing
