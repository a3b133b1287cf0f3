// The disk guard's switch-off of the log: its outcomes, its consent mark
// and the claim that lets only one undo call run per change.
#include <gmock/gmock.h>

#include <fstream>

#include "commands/setup_change/emergency.hpp"
#include "commands/setup_change/fixture.hpp"
#include "qel_base/sha256.hpp"
#include "qel_executor/setup/emergency.hpp"

namespace qel_executor::testing {
namespace {

using setup::ChangeOutcome;
using setup_change::Kind;
namespace undo = collector::disk_guard::undo;

// Sets two engines on one journal: the window's context from the base fixture and a second one
// made the way the disk guard has it.
class EmergencyUndo : public SetupEngine {
 protected:
  // Leaves one open change with the saved content "<old/>", which is what an undo needs. A failed
  // apply is reported here and gives the id 0.
  std::int64_t applied_change() {
    script_techlog(Value("<old/>"));
    caller->answer("apply_logcfg",
                   Value{{"previous_content", "<old/>"}, {"written_sha256", qel_base::sha256::hex_digest(kLogcfg)}});
    const auto applied = run(Kind::Apply, "techlog");
    EXPECT_EQ(applied.outcome, ChangeOutcome::Applied) << applied.summary;
    return applied.change_id.value_or(0);
  }
  // The guard's own engine over the same journal and the same server.
  std::shared_ptr<setup_change::SetupChangeContext> guard_engine() {
    // The copy keeps the journal and the tool caller in common; only the members set below differ.
    auto guard = std::make_shared<setup_change::SetupChangeContext>(*ctx);
    // A gate that refuses everything shows that the emergency path asks nobody: if it did, the
    // undo would not go through.
    guard->gate = std::make_shared<confirmation::DenyAllGate>();
    guard->secrets = nullptr;
    // With a lock of its own the guard does not wait for the window's commands, so only the claim
    // in the journal keeps the two from undoing the same change.
    guard->lock = std::make_shared<setup_change::SetupLock>();
    guard->owner = "disk-guard";
    return guard;
  }
  collector::disk_guard::UndoOutcome switch_off(setup_change::SetupChangeContext& engine) {
    return h.run(setup_change::emergency::undo_techlog(engine, "том почти полон"));
  }
};

TEST_F(EmergencyUndo, SwitchesTheLogOffWithTheGuardsMark) {
  const auto id = applied_change();
  caller->answer("revert_logcfg", Value::object());
  auto engine = guard_engine();
  const auto outcome = switch_off(*engine);
  ASSERT_TRUE(std::holds_alternative<undo::Reverted>(outcome));
  EXPECT_EQ(std::get<undo::Reverted>(outcome).change_id, id);
  const auto* call = caller->last("revert_logcfg");
  ASSERT_TRUE(call->consent);
  // The consent mark is made from the engine's owner, "disk-guard", since no person confirmed the
  // call.
  EXPECT_EQ(call->consent->mark()["user_id"], "qel-executor:disk-guard");
  EXPECT_EQ(call->consent->mark()["timestamp"], "2026-03-05T14:07:09Z");
  EXPECT_TRUE(open_rows().empty());
  EXPECT_EQ(moment_titles().front(), "Аварийное выключение: Технологический журнал");
  const auto line = h.logs->find(qel_observability::Level::Info, "qel::setup", "setup change: emergency undo");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field_text("outcome"), "Reverted { change_id: " + std::to_string(id) + " }");
  EXPECT_EQ(line->field_text("reason"), "том почти полон");
  // The change is closed by now, so a second switch-off finds nothing of the program's to undo.
  EXPECT_TRUE(std::holds_alternative<undo::NothingOurs>(switch_off(*engine)));
}

TEST_F(EmergencyUndo, OutcomesOfTheUndoCall) {
  struct Case {
    setup::ToolFailure failure;
    std::size_t open_after;
    std::string outcome;
  };
  // A denied or failed undo leaves the change open, so it can be tried again. A file changed since
  // the apply closes it, because its content is no longer the program's. The code with a trailing
  // underscore shows that codes are compared whole, not by prefix.
  const std::vector<Case> cases = {
      {{"нет прав на каталог", "QEL_E_PERMISSION_DENIED"}, 1, "PermissionDenied"},
      {{"файл меняли", "QEL_E_CHANGED_SINCE_APPLY"}, 0, "ChangedSinceApply"},
      {{"файл меняли", "QEL_E_CHANGED_SINCE_APPLY_"}, 1, "Failed"},
      {{"сервер упал", std::nullopt}, 1, "Failed"},
  };
  for (const auto& c : cases) {
    h.exec("DELETE FROM setup_changes");
    // The answers of the previous case, its failure included, must not be served to the next
    // apply.
    caller->answers.clear();
    applied_change();
    caller->answer("revert_logcfg", std::unexpected(c.failure));
    auto engine = guard_engine();
    const auto outcome = switch_off(*engine);
    // Only the start is compared, because the text form of an outcome can carry fields after its
    // name.
    EXPECT_EQ(setup_change::emergency::debug_form(outcome).substr(0, c.outcome.size()), c.outcome);
    EXPECT_EQ(open_rows().size(), c.open_after) << c.outcome;
  }
}

TEST_F(EmergencyUndo, NothingOursAndNoSavedState) {
  auto engine = guard_engine();
  EXPECT_TRUE(std::holds_alternative<undo::NothingOurs>(switch_off(*engine)));
  script_techlog();
  // A timeout leaves it unknown whether the file was written. The change stays in the journal, but
  // the previous content never arrived.
  caller->answer("apply_logcfg", std::unexpected(setup::ToolFailure{"нет ответа за 60 с", "QEL_E_TIMEOUT"}));
  const auto cut = run(Kind::Apply, "techlog");
  const auto outcome = switch_off(*engine);
  ASSERT_TRUE(std::holds_alternative<undo::NoSavedState>(outcome));
  EXPECT_EQ(std::get<undo::NoSavedState>(outcome).change_id, cut.change_id);
  // Without saved content there is nothing to restore, so the tool must not be called at all.
  EXPECT_EQ(caller->last("revert_logcfg"), nullptr);
}

// The window's «Выключить» and the guard at the same moment: one of them
// runs the undo tool, the other finds the change taken.
TEST_F(EmergencyUndo, RacingTheWindowRevertsOnce) {
  applied_change();
  caller->answer("revert_logcfg", Value::object());
  auto engine = guard_engine();
  std::optional<collector::disk_guard::UndoOutcome> guard_outcome;
  // The hook runs inside the window's undo call, when that undo has already claimed the change;
  // the race is thereby placed at one fixed point.
  caller->on_call = [&](const setup_change::StepCall& call) -> boost::asio::awaitable<void> {
    if (call.tool != "revert_logcfg" || guard_outcome) co_return;
    // Filled before the guard's undo starts, so that a call to revert_logcfg from it would leave
    // the hook at once instead of starting another undo.
    guard_outcome.emplace(undo::Failed{});
    auto racing = setup_change::emergency::undo_techlog(*engine, "том почти полон");
    guard_outcome = co_await std::move(racing);
  };
  const auto window = run(Kind::Undo, "techlog");
  EXPECT_EQ(window.outcome, ChangeOutcome::Reverted) << window.summary;
  ASSERT_TRUE(guard_outcome);
  // To the loser a claimed change looks as if there were nothing to undo, which is not an error.
  EXPECT_TRUE(std::holds_alternative<undo::NothingOurs>(*guard_outcome));
  EXPECT_EQ(std::ranges::count(caller->tools(), std::string("revert_logcfg")), 1);
  EXPECT_TRUE(open_rows().empty());
}

// Until the undo tool has answered the file may still be the program's:
// the change stays listed, and «Настроить» meanwhile writes nothing.
TEST_F(EmergencyUndo, WhileTheGuardUndoesTheChangeStaysOpenAndAnApplyIsBusy) {
  const std::int64_t change = applied_change();
  caller->answer("revert_logcfg", Value::object());
  auto engine = guard_engine();
  std::vector<std::string> open_meanwhile;
  std::optional<setup_change::ChangeAnswer> applied;
  // The roles are turned round here: the guard holds the claim, and the window's apply comes in
  // during its undo call.
  caller->on_call = [&](const setup_change::StepCall& call) -> boost::asio::awaitable<void> {
    if (call.tool != "revert_logcfg") co_return;
    // Claiming must not close the row; it is closed only after the tool has answered.
    open_meanwhile = open_rows();
    const auto step = setup::emergency::find_step("techlog").value();
    auto applying = setup_change::apply(*ctx, step, {.step_id = "techlog", .target = "", .trace_id = "t"});
    applied = co_await std::move(applying);
  };
  EXPECT_TRUE(std::holds_alternative<undo::Reverted>(switch_off(*engine)));
  EXPECT_EQ(open_meanwhile.size(), 1u);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->outcome, ChangeOutcome::Failed);
  // The answer names the change being undone, so the busy reply refers to the existing row and not
  // to a new one.
  EXPECT_EQ(applied->change_id, change);
  EXPECT_EQ(applied->summary,
            "Программа как раз отменяет это изменение — дождитесь конца отмены и нажмите «Настроить» снова.");
  // The single call is the one from applied_change; the busy apply added none.
  EXPECT_EQ(std::ranges::count(caller->tools(), std::string("apply_logcfg")), 1);
  EXPECT_TRUE(open_rows().empty());
}

TEST_F(EmergencyUndo, ContextWithoutAMetricsStoreStillUndoes) {
  applied_change();
  caller->answer("revert_logcfg", Value::object());
  // A file where the data folder should be: the store cannot open.
  std::ofstream(dir.path() / "blocker") << "x";
  // Secrets are passed in, yet the context comes back without them, as in guard_engine.
  const auto guard = setup_change::emergency::open_emergency_context(
      {.data_dir = dir.path() / "blocker", .db = h.db, .secrets = h.secrets, .clock = h.clock, .random = h.random});
  // The store that did not open leaves an empty pointer and a warning; opening the context does
  // not fail because of it.
  EXPECT_FALSE(guard->metrics);
  EXPECT_FALSE(guard->secrets);
  EXPECT_TRUE(h.logs->contains(qel_observability::Level::Warn, "qel::setup",
                               "emergency undo: metrics store not opened, no moments"));
  // Put in place of the context's own caller, so the undo reaches the scripted server and starts
  // no process.
  guard->caller = caller;
  // Without the store only the recorded moment is lost; the change itself is still undone.
  EXPECT_TRUE(std::holds_alternative<undo::Reverted>(switch_off(*guard)));
}

}  // namespace
}  // namespace qel_executor::testing
