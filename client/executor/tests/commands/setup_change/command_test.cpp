// The body of qel/setup.apply, .undo and .verify: the payload and its
// administrator, the step lookup, the reply and the log line.
#include <gmock/gmock.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/setup_change/command.hpp"
#include "commands/setup_change/fixture.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/db/setup_changes.hpp"

namespace qel_executor::testing {
namespace {

using setup_change::Kind;

// Runs the handlers directly on the engine fixture's context, so the scripted caller, the gate and
// the journal are the ones the tests inspect.
class SetupCommand : public SetupEngine {
 protected:
  IpcOutcome send(Kind kind, Value payload) {
    // A new handler for each call shares nothing with the previous one but the context. Handler
    // and request are locals that outlive the coroutine, because run returns only when it has
    // finished.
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
  // An admin of null is malformed, not absent. A login of blanks is refused, while a password is
  // refused only when empty or missing. "query_store" is a known step without an action and so
  // gets another text than an unknown one.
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
  // A missing step_id and a null target both fail while the payload is being read; leaving the
  // target out is allowed.
  EXPECT_THAT(error_of(send(Kind::Verify, {{"target", "b1"}})).text(),
              ::testing::StartsWith("invalid payload for `qel/setup.verify`: payload: "));
  EXPECT_THAT(error_of(send(Kind::Verify, {{"step_id", "techlog"}, {"target", nullptr}})).text(),
              ::testing::StartsWith("invalid payload for `qel/setup.verify`: payload: "));
  // None of the refusals may get as far as a tool.
  EXPECT_TRUE(caller->calls.empty());
}

TEST_F(SetupCommand, ABlankPasswordIsAPasswordAndOnlyStepIdIsNeeded) {
  script_techlog();
  // A password is not trimmed, so a single blank is valid, and a member the command does not know
  // is ignored.
  for (const Value& payload : {Value{{"step_id", "techlog"}, {"admin", {{"login", " a "}, {"password", " "}}}},
                               Value{{"step_id", "techlog"}, {"unknown_member", 1}}}) {
    const auto outcome = send(Kind::Verify, payload);
    EXPECT_EQ(reply_of(outcome).payload["outcome"], "verified") << payload.dump();
  }
}

TEST_F(SetupCommand, ReplyAndLogLine) {
  script_techlog();
  const auto outcome = send(Kind::Verify, {{"step_id", "techlog"}});
  const auto& reply = reply_of(outcome);
  EXPECT_EQ(reply.type, "qel/setup.verify.result");
  // change_id and verified are present as null, not left out, when there is nothing to report.
  EXPECT_EQ(reply.payload, (Value{{"outcome", "verified"},
                                  {"summary", "Проверка прошла: изменение действует."},
                                  {"change_id", nullptr},
                                  {"verified", nullptr}}));
  const auto line = h.logs->find(qel_observability::Level::Info, "qel::ipc", "setup change");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field_text("kind"), "qel/setup.verify");
  // The log has the outcome's name as "Verified", while the reply spells it "verified".
  EXPECT_EQ(line->field_text("outcome"), "Verified");
}

// The typed password reaches the server only as the one-call login; no log
// line and no argument carries it, and a declined consent makes no secret.
TEST_F(SetupCommand, AdministratorPasswordStaysOutOfLogsAndArguments) {
  const std::string password = "Pa$$-typed-7731";
  Value profile = techlog_profile();
  // The profile also has a stored administrator alias, so the typed login is used although another
  // one is at hand.
  profile["onec_password_alias"] = "com.qel.tenant1.onec-password::admin";
  h.put_profile(profile);
  caller->answer("find_1c_paths", paths_answer());
  caller->answer("service_user_status", Value{{"exists", false}});
  // One refusal is scripted for the first apply; the second one below gets its consent.
  gate->outcomes = {confirmation::Declined{}};
  const auto declined = send(Kind::Apply, {{"step_id", "service_user"},
                                           {"target", "b1"},
                                           {"admin", {{"login", " Админ "}, {"password", password}}}});
  EXPECT_EQ(reply_of(declined).payload["outcome"], "declined");
  // The service password is made only after consent, so declining leaves no entry behind.
  EXPECT_TRUE(h.secrets->entries.empty());

  caller->answer("create_service_user", Value{{"user_name", "1С Кел (служебный)"}});
  caller->answer("test.connect_infobase", Value{{"connected", true}, {"auth", "password"}});
  const auto applied = send(Kind::Apply, {{"step_id", "service_user"},
                                          {"target", "b1"},
                                          {"admin", {{"login", " Админ "}, {"password", password}}}});
  EXPECT_EQ(reply_of(applied).payload["outcome"], "applied") << reply_of(applied).payload.dump();
  // The one entry belongs to the new service user; the typed administrator's password is not
  // stored.
  EXPECT_EQ(h.secrets->entries.size(), 1u);
  for (const auto& call : caller->calls) {
    EXPECT_EQ(call.arguments.dump().find(password), std::string::npos) << call.tool;
    EXPECT_EQ(call.settings.dump().find(password), std::string::npos) << call.tool;
    if (call.admin) {
      // The login is trimmed, " Админ " becoming "Админ", and the password travels beside the
      // arguments and settings in this separate member.
      EXPECT_EQ(call.admin->user, "Админ");
    }
  }
  // The status is read before the service password exists, so its settings have no alias for it.
  // The creating call must have the alias, since that is how the new password gets to the server.
  EXPECT_FALSE(caller->last("service_user_status")->settings.contains("onec_service_password_alias"));
  EXPECT_TRUE(caller->last("create_service_user")->settings.contains("onec_service_password_alias"));
  for (const auto& event : h.logs->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find(password), std::string::npos) << event.message;
    }
  }
}

// While the user is asked, something else runs on the same engine; the
// answer comes once it has ended, or after many turns of the loop if it
// cannot end while the question is open.
class GateWithWorkMeanwhile final : public confirmation::ConfirmationGate {
 public:
  std::function<boost::asio::awaitable<void>()> meanwhile;
  // Tells a test whether the other work ended while the question was open, or the waiting was
  // given up.
  bool finished_meanwhile = false;

  boost::asio::awaitable<confirmation::GateResult> confirm(confirmation::ConfirmationRequest) override {
    namespace asio = boost::asio;
    // Shared because the spawned work is detached: if the loop below gives up, the work may still
    // set the flag after confirm has returned.
    auto done = std::make_shared<bool>(false);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        [work = meanwhile, done]() -> asio::awaitable<void> {
          co_await work();
          *done = true;
        },
        asio::detached);
    // Each post gives the event loop one turn, in which the other work can advance. The limit
    // turns a lock held during the question into a failed expectation instead of a hang.
    for (int turn = 0; turn < 20000 && !*done; ++turn) co_await asio::post(executor, asio::use_awaitable);
    finished_meanwhile = *done;
    co_return confirmation::Confirmed{"2026-03-05T14:07:09Z"};
  }
};

TEST_F(SetupCommand, TheConsentWaitLetsOtherSetupCommandsRunAndTheApplyLooksAgainAfterIt) {
  struct Case {
    std::string name;
    bool row_meanwhile;  // else a «Проверить» runs meanwhile
    std::string outcome;
    bool apply_called;
  };
  // A check alone must not disturb the waiting apply. A change recorded during the wait must be
  // noticed after consent, although the apply had found none before asking.
  const std::vector<Case> cases = {
      {"a check meanwhile", false, "applied", true},
      {"a change recorded meanwhile", true, "already_applied", false},
  };
  for (const auto& c : cases) {
    h.exec("DELETE FROM setup_changes");
    caller->calls.clear();
    // The file starts with other content than the step wants, so the apply has something to change
    // and asks for consent.
    script_techlog(Value("<old/>"));
    caller->answer("apply_logcfg", Value{{"previous_content", "<old/>"},
                                         {"written_sha256", qel_base::sha256::hex_digest(kLogcfg)}});
    auto waiting = std::make_shared<GateWithWorkMeanwhile>();
    ctx->gate = waiting;
    // Built on the same context as the apply, so both contend for the same setup lock.
    const auto verify = setup_change::handler(ctx, Kind::Verify, {h.clock, h.random});
    const Envelope check = h.request("qel/setup.verify", {{"step_id", "techlog"}});
    // Same step and empty target as the waiting apply, as if another one had finished in between.
    const qel_exec_core::db::setup_changes::NewSetupChange row{"techlog", "", Value{{"conf_dir", kConfDir}}, std::nullopt};
    waiting->meanwhile = [this, verify, check, row, record = c.row_meanwhile]() -> boost::asio::awaitable<void> {
      if (record) {
        // The guard is released at co_return, before the waiting apply looks into the journal
        // again.
        auto guard = co_await h.db->lock();
        EXPECT_TRUE(qel_exec_core::db::setup_changes::record(guard.connection(), *h.clock, row).has_value());
        co_return;
      }
      co_await verify->handle(check);
    };
    const auto outcome = send(Kind::Apply, {{"step_id", "techlog"}});
    EXPECT_TRUE(waiting->finished_meanwhile) << c.name;
    EXPECT_EQ(reply_of(outcome).payload["outcome"], c.outcome) << c.name << reply_of(outcome).payload.dump();
    // In the second case the user has already agreed, and the tool must still not be called.
    EXPECT_EQ(caller->last("apply_logcfg") != nullptr, c.apply_called) << c.name;
  }
}

}  // namespace
}  // namespace qel_executor::testing
