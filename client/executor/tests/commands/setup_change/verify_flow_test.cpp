// «Проверить» of the service user and the export: verdicts without a change
// of the program's, a change of unknown result settled by time and answer,
// and the export judged by its last export mark.
#include <gmock/gmock.h>

#include "commands/setup_change/fixture.hpp"
#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_exec_history/infobase.hpp"

namespace qel_executor::testing {
namespace {

using setup::ChangeOutcome;
using setup_change::Kind;

// The profile counts as signed in as the service user when onec_user holds this name. The tests
// rely on that: the same Windows answer is judged differently under this login and under any
// other.
constexpr const char* kVerifiedServiceUser = "1С Кел (служебный)";
constexpr const char* kWindowsOnly =
    "Пароль служебного пользователя не подтверждён. Доступ есть через учётную запись Windows.";
constexpr const char* kNotSeen = "Проверка не прошла: изменения пока не видно.";
constexpr const char* kPassed = "Проверка прошла: изменение действует.";

class VerifyFlow : public SetupEngine {
 protected:
  // A Windows server whose platform the profile names; `service`: the
  // profile signs in as the service user.
  void put_service_profile(bool service) {
    // Starts from the profile of the technological-log fixtures and overrides only what these
    // tests depend on. The alias is set for both logins, so onec_user is the one difference
    // between the two profiles.
    Value profile = techlog_profile();
    profile["platform_path"] = kPlatformPath;
    profile["onec_user"] = service ? kVerifiedServiceUser : "Администратор";
    profile["onec_password_alias"] = "com.qel.tenant1.onec-service-password::service";
    h.put_profile(profile);
  }

  // Writes the row straight to the database, past the commands, with both optional members empty;
  // Verify then treats it as a change whose result is unknown. The row's time comes from the
  // harness clock, so set the clock before calling. The step id is passed by value and therefore
  // lives in the coroutine frame across the wait for the lock.
  std::int64_t record_unknown(const std::string& step) {
    return h.run([](Harness& hh, std::string id) -> boost::asio::awaitable<std::int64_t> {
      auto guard = co_await hh.db->lock();
      co_return qel_exec_core::db::setup_changes::record(guard.connection(), *hh.clock, {id, "b1", std::nullopt, std::nullopt})
          .value()
          .id;
    }(h, step));
  }

  // SQLite's json_extract gives 0 for JSON false, so a "0" here is an advisory row saying
  // verified: false. Rows come in order of insertion.
  std::vector<std::string> verified_marks() {
    return h.column("SELECT json_extract(context, '$.verified') FROM advisory_log WHERE capability = 'service_user' ORDER BY id");
  }
};

TEST_F(VerifyFlow, ServiceUserWithoutAChangeOfTheProgram) {
  struct Case {
    std::string name;
    bool service_profile;
    setup_change::CallResult answer;
    ChangeOutcome outcome;
    std::string summary;
    std::vector<std::string> marks;
  };
  // The first and last cases get the same answer, connected through Windows. Under the service
  // login this proves nothing about the service user's password and is refused; under another
  // login it passes with a note added to the summary.
  const std::vector<Case> cases = {
      {"windows only", true, Value{{"connected", true}, {"auth", "windows"}, {"password_rejected", false}}, ChangeOutcome::NotVerified, kWindowsOnly, {"0"}},
      {"not connected", true, Value{{"connected", false}}, ChangeOutcome::NotVerified, kNotSeen, {"0"}},
      {"not set up there", true,
       std::unexpected(setup::ToolFailure{"login refused", "QEL_E_INFOBASE_AUTH_FAILED"}), ChangeOutcome::NotVerified,
       "На этой базе служебный пользователь не настроен — нажмите «Настроить».", {"0"}},
      {"passed", true, Value{{"connected", true}, {"auth", "password"}, {"password_rejected", false}}, ChangeOutcome::Verified, kPassed, {}},
      {"windows account of another login", false, Value{{"connected", true}, {"auth", "windows"}, {"password_rejected", false}}, ChangeOutcome::Verified,
       std::string(kPassed) + " Доступ есть через учётную запись Windows.", {}},
  };
  for (const auto& c : cases) {
    // Rows left by the previous case would otherwise be read as marks of this one.
    h.exec("DELETE FROM advisory_log");
    put_service_profile(c.service_profile);
    caller->answers.clear();
    caller->answer("test.connect_infobase", c.answer);
    const auto verified = run(Kind::Verify, "service_user");
    EXPECT_EQ(verified.outcome, c.outcome) << c.name;
    EXPECT_EQ(verified.summary, c.summary) << c.name;
    // No row was recorded in setup_changes, so the verdict has no change to point to.
    EXPECT_EQ(verified.change_id, std::nullopt) << c.name;
    EXPECT_EQ(caller->last("test.connect_infobase")->arguments["infobase_id"], "b1") << c.name;
    // A failed check is expected to leave exactly one advisory row even though there is no change
    // to attach it to.
    if (c.outcome == ChangeOutcome::NotVerified) {
      EXPECT_EQ(verified_marks(), c.marks) << c.name;
    }
  }
}

TEST_F(VerifyFlow, AChangeOfUnknownResultSettledByTimeAndAnswer) {
  struct Case {
    std::string name;
    bool service_profile;
    // Age of the recorded row at the moment of the check, made by moving the fake clock between
    // recording and verifying.
    std::int64_t seconds_later;
    Value answer;
    ChangeOutcome outcome;
    std::string summary;
    bool row_stays;
  };
  // The row was recorded without a previous state, so the passing text also says that a return is
  // possible only by hand. The Windows sentence comes last because the "seen" case uses a login
  // other than the service user.
  const std::string confirmed = std::string(kPassed) +
                                " Прежнего состояния у программы нет — вернуть как было можно только по инструкции «Как "
                                "отменить». Доступ есть через учётную запись Windows.";
  // The same negative answer leaves the change open at 120 seconds and settles it as failed at
  // exactly 300, so the limit is inclusive. A positive answer settles it at once, here after 10
  // seconds.
  const std::vector<Case> cases = {
      {"not seen yet", true, 120, Value{{"connected", false}}, ChangeOutcome::Unknown,
       "Изменения пока не видно — проверьте через пару минут.", true},
      {"not seen after five minutes", true, 300, Value{{"connected", false}}, ChangeOutcome::NotVerified,
       "Проверка не видит изменения — оно не прошло. Можно снова «Настроить».", false},
      {"seen", false, 10, Value{{"connected", true}, {"auth", "windows"}, {"password_rejected", false}}, ChangeOutcome::Verified, confirmed, false},
  };
  for (const auto& c : cases) {
    // The first case leaves its row open on purpose; without this delete the next case would count
    // two rows or settle the wrong one.
    h.exec("DELETE FROM setup_changes");
    h.exec("DELETE FROM advisory_log");
    // The clock goes back to the base before recording, so that each row's age is exactly
    // seconds_later and does not build up from case to case.
    h.clock->set_unix_seconds(1'772'719'629);
    put_service_profile(c.service_profile);
    const auto id = record_unknown("service_user");
    h.clock->set_unix_seconds(1'772'719'629 + c.seconds_later);
    caller->answers.clear();
    caller->answer("test.connect_infobase", c.answer);
    // Moments are not cleared between cases, so the test compares growth from this count and not
    // the total.
    const auto moments = moment_titles().size();
    const auto verified = run(Kind::Verify, "service_user");
    EXPECT_EQ(verified.outcome, c.outcome) << c.name;
    EXPECT_EQ(verified.summary, c.summary) << c.name;
    EXPECT_EQ(verified.change_id, id) << c.name;
    // A settled change, passed or failed, leaves the open rows; only one still unknown stays there
    // to be checked again.
    EXPECT_EQ(open_rows().size(), c.row_stays ? 1u : 0u) << c.name;
    if (c.outcome == ChangeOutcome::Verified) {
      EXPECT_EQ(moment_titles().size(), moments + 1) << c.name;
      // A second check finds no change and records no second moment.
      EXPECT_EQ(run(Kind::Verify, "service_user").outcome, ChangeOutcome::Verified);
      EXPECT_EQ(moment_titles().size(), moments + 1) << c.name;
    }
  }
}

TEST_F(VerifyFlow, ExportIsJudgedByItsLastExportMarkWithoutACall) {
  struct Case {
    std::string name;
    std::optional<std::string> mark;  // seconds before now, or a text as stored
    ChangeOutcome outcome;
  };
  // The limit is two hours and includes its last second: an age of 7200 passes and 7201 does not.
  // Text that is not a number is judged like a missing mark.
  const std::vector<Case> cases = {
      {"fresh mark", "100", ChangeOutcome::Verified},
      {"mark at the limit", "7200", ChangeOutcome::Verified},
      {"stale mark", "7201", ChangeOutcome::NotVerified},
      {"mark not a number", "abc", ChangeOutcome::NotVerified},
      {"no mark", std::nullopt, ChangeOutcome::NotVerified},
  };
  h.put_profile(techlog_profile());
  // The label is derived from the same profile that was stored, so the key built below is the one
  // the command looks up.
  const auto label = qel_exec_history::infobase_label_of(techlog_profile(), "b1");
  ASSERT_TRUE(label);
  const std::string key = "bsp.history." + label->label + ".last_export";
  // The test does not move the clock, so the ages in the table hold only while the fixture's clock
  // stands at this second.
  const std::int64_t now = 1'772'719'629;
  for (const auto& c : cases) {
    // Without this the "no mark" case would still find the text stored by the case before it.
    ASSERT_TRUE(ctx->metrics->store.meta_delete(key));
    if (c.mark) {
      // Only all-digit entries are ages: "100" is stored as 1772719529, while "abc" goes into the
      // store unchanged.
      const bool digits = c.mark->find_first_not_of("0123456789") == std::string::npos;
      const std::string stored = digits ? std::to_string(now - std::stoll(*c.mark)) : *c.mark;
      ASSERT_TRUE(ctx->metrics->store.meta_set(key, stored));
    }
    caller->calls.clear();
    const auto verified = run(Kind::Verify, "bsp_export");
    EXPECT_EQ(verified.outcome, c.outcome) << c.name;
    if (c.outcome == ChangeOutcome::Verified) {
      EXPECT_EQ(verified.summary, kPassed) << c.name;
    } else {
      EXPECT_THAT(verified.summary, ::testing::StartsWith("Проверка не прошла — пока файлов нет")) << c.name;
    }
    // The verdict comes from the stored mark alone; no tool is called for the export, whatever the
    // mark holds.
    EXPECT_TRUE(caller->calls.empty()) << c.name;
  }
  // The text mark "abc" counts as read and judged, so it must not be logged as a failed read.
  EXPECT_FALSE(h.logs->find(qel_observability::Level::Warn, "qel::setup", "setup change: bsp last export mark not read"));
}

TEST_F(VerifyFlow, UndoOfAStepThatAsksForTheAdministratorRefusesWithoutOne) {
  put_service_profile(true);
  // Unlike record_unknown, this row carries a previous state, so the undo has something to return
  // to and the refusal can come only from the missing administrator.
  const bool recorded = h.run([](Harness& hh) -> boost::asio::awaitable<bool> {
    auto guard = co_await hh.db->lock();
    co_return qel_exec_core::db::setup_changes::record(guard.connection(), *hh.clock,
                                                       {"service_user", "b1", Value{{"infobase_id", "b1"}}, std::nullopt})
        .has_value();
  }(h));
  ASSERT_TRUE(recorded);
  const auto undone = run(Kind::Undo, "service_user");
  EXPECT_EQ(undone.outcome, ChangeOutcome::Failed);
  EXPECT_EQ(undone.summary, "Нужны имя и пароль администратора — введите их в окне; ничего не меняли.");
  // The refusal must come before any tool call or confirmation request, and the row must stay open
  // so that the undo can be repeated with the name and password.
  EXPECT_TRUE(caller->calls.empty());
  EXPECT_TRUE(gate->requests.empty());
  EXPECT_EQ(open_rows().size(), 1u);
}

}  // namespace
}  // namespace qel_executor::testing
