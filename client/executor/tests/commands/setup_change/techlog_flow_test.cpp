// «Настроить», «Проверить» and «Выключить» of the technological log over a
// scripted server: the journal, the profile, the consent and the records.
#include <gmock/gmock.h>

#include "commands/setup_change/command.hpp"
#include "commands/setup_change/fixture.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/db/profile.hpp"

namespace qel_executor::testing {
namespace {

using setup::ChangeOutcome;
using setup_change::Kind;
using ::testing::ElementsAre;

// Digest of the same text that suggest_logcfg returns, so the scripted write reports the hash of
// what it was given.
const std::string kSha = qel_base::sha256::hex_digest(kLogcfg);

// previous holds the file's text before the write; by default it is null, which the tests use
// where no earlier text is at stake.
Value applied_answer(Value previous = nullptr) {
  return Value{{"previous_content", std::move(previous)}, {"written_sha256", kSha}};
}

// Loads the profile from the database under its lock, so each call sees the latest saved state.
Value profile_extra(Harness& h) {
  return h.run([](Harness& hh) -> boost::asio::awaitable<Value> {
    auto guard = co_await hh.db->lock();
    co_return qel_exec_core::db::profile::load_profile(guard.connection()).value()->extra;
  }(h));
}

using TechlogFlow = SetupEngine;

// Follows one change through its whole life: applied, refused a second time as already applied,
// undone, and then nothing left to undo. At each stage the journal, the profile and the meta marks
// must agree.
TEST_F(TechlogFlow, ApplyThenUndoPutsTheFileAndTheProfileBack) {
  script_techlog(Value("<old/>"));
  caller->answer("apply_logcfg", applied_answer("<old/>"));
  const auto applied = run(Kind::Apply, "techlog");
  EXPECT_EQ(applied.outcome, ChangeOutcome::Applied) << applied.summary;
  EXPECT_EQ(applied.summary, "Настроено, проверка прошла.");
  EXPECT_EQ(applied.verified, true);
  ASSERT_TRUE(applied.change_id);
  // The profile's directory was used: no disk question, no directory write.
  EXPECT_THAT(caller->tools(), ElementsAre("find_1c_paths", "suggest_logcfg", "apply_logcfg", "find_1c_paths"));
  const auto* apply_call = caller->last("apply_logcfg");
  EXPECT_EQ(apply_call->arguments, (Value{{"conf_dir", kConfDir}, {"content", kLogcfg}}));
  ASSERT_TRUE(apply_call->consent);
  // The consent sent with the write carries the timestamp given by the gate, not one made on the
  // way.
  EXPECT_EQ(apply_call->consent->mark(), (Value{{"confirmed", true}, {"timestamp", "2026-03-05T14:07:09Z"}}));
  ASSERT_EQ(gate->requests.size(), 1u);
  EXPECT_EQ(gate->requests[0].techlog_dir, kLogDir);
  EXPECT_EQ(gate->requests[0].tool_name, "apply_logcfg");
  // The row keeps what an undo needs: the folder from the call, and the old text and the hash from
  // the answer. The two spaces stand around the empty target. The backslashes are doubled once by
  // JSON and once more by the C++ literal.
  EXPECT_THAT(open_rows(), ElementsAre(std::to_string(*applied.change_id) +
                                       " techlog  applied {\"conf_dir\":\"" + "C:\\\\Program Files\\\\1cv8\\\\8.3.24.1467\\\\bin\\\\conf" +
                                       "\",\"previous_content\":\"<old/>\",\"written_sha256\":\"" + kSha + "\"}"));
  EXPECT_EQ(profile_extra(h)["techlog_configured"], true);
  EXPECT_EQ(meta("disk_guard.reopened_at"), "1772719629");
  EXPECT_EQ(meta("techlog.setup.verified_at"), "1772719629");
  EXPECT_THAT(caller->evicted, ElementsAre("1d-er"));

  // The open row answers for the second attempt, which returns the id of the first change and adds
  // no row.
  const auto again = run(Kind::Apply, "techlog");
  EXPECT_EQ(again.outcome, ChangeOutcome::AlreadyApplied);
  EXPECT_EQ(again.change_id, applied.change_id);

  caller->answer("revert_logcfg", Value::object());
  const auto undone = run(Kind::Undo, "techlog");
  EXPECT_EQ(undone.outcome, ChangeOutcome::Reverted) << undone.summary;
  EXPECT_EQ(undone.summary, "Выключено: возвращено как было до нас.");
  const auto* revert_call = caller->last("revert_logcfg");
  EXPECT_EQ(revert_call->arguments["previous_content"], "<old/>");
  ASSERT_TRUE(revert_call->consent);
  EXPECT_EQ(gate->requests.back().title, "Вернуть настройку как было");
  EXPECT_TRUE(open_rows().empty());
  // The key was absent before apply, so it must be absent again, not false.
  EXPECT_FALSE(profile_extra(h).contains("techlog_configured"));
  EXPECT_EQ(meta("techlog.setup.verified_at"), std::nullopt);
  // Newest first. The repeated apply in between left no moment, so there are only two.
  EXPECT_THAT(moment_titles(), ElementsAre("Отмена изменения настроек: Технологический журнал",
                                           "Изменение настроек: Технологический журнал"));
  EXPECT_EQ(run(Kind::Undo, "techlog").outcome, ChangeOutcome::NothingToUndo);
}

// A refusal and a timeout both count as no consent, while a closed channel is a failure to ask and
// reports its reason. In none of the cases is the file written or a row left open.
TEST_F(TechlogFlow, ConsentNotGivenChangesNothing) {
  struct Case {
    confirmation::GateResult answer;
    ChangeOutcome outcome;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {confirmation::Declined{}, ChangeOutcome::Declined, "Без согласия ничего не меняли."},
      {confirmation::TimedOut{}, ChangeOutcome::Declined, "Без согласия ничего не меняли."},
      {std::unexpected(confirmation::ConfirmationGateError::channel_closed()), ChangeOutcome::Failed,
       "Не удалось спросить согласие — ничего не меняли: confirmation channel closed"},
  };
  script_techlog();
  for (const auto& c : cases) {
    // An empty queue would confirm by default, so each case must put in its own answer.
    gate->outcomes = {c.answer};
    const auto answer = run(Kind::Apply, "techlog");
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.summary, c.summary);
    EXPECT_EQ(caller->last("apply_logcfg"), nullptr);
    EXPECT_TRUE(open_rows().empty());
  }
  EXPECT_EQ(meta("disk_guard.reopened_at"), std::nullopt);
}

// The consent window may answer with another folder, and that starts a new round. "logs" is not
// accepted and is asked again with a reason; "E:\new logs" has its disk queried and the
// configuration text built again before the third question, which gets the consent.
TEST_F(TechlogFlow, AnotherDirectoryIsCheckedAndPreparedAgain) {
  script_techlog();
  caller->answer("apply_logcfg", applied_answer());
  gate->outcomes = {confirmation::TechlogDirectory{"logs"}, confirmation::TechlogDirectory{"E:\\new logs"},
                    confirmation::Confirmed{"2026-03-05T14:07:10Z"}};
  const auto answer = run(Kind::Apply, "techlog");
  EXPECT_EQ(answer.outcome, ChangeOutcome::Applied) << answer.summary;
  ASSERT_EQ(gate->requests.size(), 3u);
  // The refused folder comes back with its reason; nothing was called again.
  EXPECT_EQ(gate->requests[1].techlog_dir, "logs");
  EXPECT_TRUE(gate->requests[1].techlog_dir_error);
  EXPECT_EQ(gate->requests[2].techlog_dir, "E:\\new logs");
  EXPECT_THAT(caller->tools(), ElementsAre("find_1c_paths", "suggest_logcfg", "system_metrics", "find_1c_paths",
                                           "suggest_logcfg", "apply_logcfg", "find_1c_paths"));
  // Index 2 is the disk question for the new folder and index 4 the second suggest_logcfg, which
  // must build the text for the new folder and not for the old one.
  EXPECT_EQ(caller->calls[2].arguments, (Value{{"path", "E:\\new logs"}}));
  EXPECT_EQ(caller->calls[4].arguments["log_location"], "E:\\new logs");
  EXPECT_EQ(profile_extra(h)["techlog_dir"], "E:\\new logs");
}

// By the time the write is refused, the new folder has been accepted, so the refusal has to bring
// the profile back to its former folder.
TEST_F(TechlogFlow, RefusedWriteTakesTheNewDirectoryBackAndLeavesNoRow) {
  script_techlog();
  caller->answer("apply_logcfg", std::unexpected(setup::ToolFailure{"нет доступа к каталогу", "QEL_E_PERMISSION_DENIED"}));
  // Only the folder is queued; the next question finds the queue empty and gets the default
  // consent, which lets the flow reach the write.
  gate->outcomes = {confirmation::TechlogDirectory{"E:\\tj"}};
  const auto answer = run(Kind::Apply, "techlog");
  EXPECT_EQ(answer.outcome, ChangeOutcome::NeedsInstruction);
  EXPECT_TRUE(open_rows().empty());
  // open_rows would also hide a row that was closed, so the count over the whole table shows that
  // none was kept.
  EXPECT_EQ(h.column("SELECT count(*) FROM setup_changes"), std::vector<std::string>{"0"});
  EXPECT_EQ(profile_extra(h)["techlog_dir"], kLogDir);
}

// A write cut off midway leaves its row: it blocks a second write, and the
// check tells from the file whether the program's text is there.
TEST_F(TechlogFlow, WriteWithoutAnswerIsSettledByTheFile) {
  // Three findings settle the cut-off write. The program's text in the file means that it went
  // through, and the row stays open for an undo. The old text with a working log is Verified, but
  // the row closes, since the change is not there. No text and no events is NotVerified, and the
  // row closes too.
  struct Case {
    Value file_now;
    ChangeOutcome outcome;
    bool still_open;
  };
  const std::vector<Case> cases = {
      {Value(kLogcfg), ChangeOutcome::Verified, true},
      {Value("<old/>"), ChangeOutcome::Verified, false},
      {Value(nullptr), ChangeOutcome::NotVerified, false},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so the row and the scripts of the case before must go; a
    // leftover row would block this apply.
    h.exec("DELETE FROM setup_changes");
    caller->answers.clear();
    script_techlog(Value("<old/>"));
    caller->answer("apply_logcfg", std::unexpected(setup::ToolFailure{"нет ответа за 60 с", "QEL_E_TIMEOUT"}));
    const auto cut = run(Kind::Apply, "techlog");
    EXPECT_EQ(cut.outcome, ChangeOutcome::Unknown);
    ASSERT_TRUE(cut.change_id);
    // Neither a new write nor an undo may go ahead while it is unknown whether the first write
    // happened.
    const auto blocked = run(Kind::Apply, "techlog");
    EXPECT_EQ(blocked.outcome, ChangeOutcome::Unknown);
    EXPECT_EQ(blocked.change_id, cut.change_id);
    EXPECT_EQ(run(Kind::Undo, "techlog").outcome, ChangeOutcome::Unknown);

    Value now = paths_answer(c.file_now);
    if (c.file_now.is_null()) now["techlog_events"] = Value::array();
    // Replaces the script instead of adding to it: an added answer would wait behind the old one,
    // and the check would read the state from before the write.
    caller->answers["find_1c_paths"] = {now};
    const auto checked = run(Kind::Verify, "techlog");
    EXPECT_EQ(checked.outcome, c.outcome) << checked.summary;
    EXPECT_EQ(open_rows().size(), c.still_open ? 1u : 0u) << checked.summary;
    if (c.still_open) {
      caller->answer("revert_logcfg", Value::object());
      EXPECT_EQ(run(Kind::Undo, "techlog").outcome, ChangeOutcome::Reverted);
      // The write never answered, so this text can only come from the paths answer read before it.
      EXPECT_EQ(caller->last("revert_logcfg")->arguments["previous_content"], "<old/>");
    }
  }
}

// Without the file's text before the write nothing was saved: a check that
// does not see the write closes the row once its time is up.
TEST_F(TechlogFlow, WriteWithoutAnswerAndNothingSavedGoesAfterFiveMinutes) {
  // At 120 seconds the check still says Unknown and keeps the row; at 300 seconds, the full five
  // minutes, it gives up and closes it.
  struct Case {
    std::int64_t seconds_later;
    ChangeOutcome outcome;
    bool still_open;
  };
  for (const Case c : {Case{120, ChangeOutcome::Unknown, true}, Case{300, ChangeOutcome::NotVerified, false}}) {
    h.exec("DELETE FROM setup_changes");
    // The previous case moved the clock forward, so it is set back before the write gets its time.
    h.clock->set_unix_seconds(1'772'719'629);
    caller->answers.clear();
    script_techlog();
    Value unread = paths_answer();
    // The key is removed, not set to null: the text of the file is unknown, so the row has nothing
    // saved to compare with.
    unread.erase("logcfg_content");
    caller->answers["find_1c_paths"] = {unread};
    caller->answer("apply_logcfg", std::unexpected(setup::ToolFailure{"нет ответа за 60 с", "QEL_E_TIMEOUT"}));
    ASSERT_EQ(run(Kind::Apply, "techlog").outcome, ChangeOutcome::Unknown);
    h.clock->set_unix_seconds(1'772'719'629 + c.seconds_later);
    Value elsewhere = paths_answer();
    // The log now goes to a folder other than the profile's, so the check does not see the
    // expected result.
    elsewhere["techlog_dir"] = "E:\\other";
    caller->answers["find_1c_paths"] = {elsewhere};
    const auto checked = run(Kind::Verify, "techlog");
    EXPECT_EQ(checked.outcome, c.outcome) << c.seconds_later << ": " << checked.summary;
    EXPECT_EQ(open_rows().size(), c.still_open ? 1u : 0u) << c.seconds_later;
  }
}

// When the server refuses to overwrite a file edited after the apply, the undo ends in an
// instruction that carries the server's reason. The row is closed all the same, because the change
// no longer belongs to the program.
TEST_F(TechlogFlow, ChangedSinceApplyIsNoLongerOurs) {
  script_techlog();
  caller->answer("apply_logcfg", applied_answer());
  ASSERT_EQ(run(Kind::Apply, "techlog").outcome, ChangeOutcome::Applied);
  caller->answer("revert_logcfg",
                 std::unexpected(setup::ToolFailure{"logcfg.xml изменили после нас", "QEL_E_CHANGED_SINCE_APPLY"}));
  const auto answer = run(Kind::Undo, "techlog");
  EXPECT_EQ(answer.outcome, ChangeOutcome::NeedsInstruction);
  EXPECT_THAT(answer.summary, ::testing::EndsWith("Ответ программы на этом компьютере: logcfg.xml изменили после нас"));
  EXPECT_TRUE(open_rows().empty());
}

// An undo accepts nothing but a plain yes. A folder, which starts a new round in apply, is a
// refusal here, and so is a closed channel, which apply reports as Failed. The row stays open, so
// the undo can be tried again.
TEST_F(TechlogFlow, UndoConsentOtherThanYesDeclines) {
  script_techlog();
  caller->answer("apply_logcfg", applied_answer());
  ASSERT_EQ(run(Kind::Apply, "techlog").outcome, ChangeOutcome::Applied);
  for (confirmation::GateResult answer : std::vector<confirmation::GateResult>{
           confirmation::TechlogDirectory{"E:\\tj"}, confirmation::TimedOut{},
           std::unexpected(confirmation::ConfirmationGateError::channel_closed())}) {
    gate->outcomes = {answer};
    const auto undone = run(Kind::Undo, "techlog");
    EXPECT_EQ(undone.outcome, ChangeOutcome::Declined);
    EXPECT_EQ(undone.summary, "Без согласия ничего не меняли.");
  }
  EXPECT_EQ(caller->last("revert_logcfg"), nullptr);
  EXPECT_EQ(open_rows().size(), 1u);
}

}  // namespace
}  // namespace qel_executor::testing
