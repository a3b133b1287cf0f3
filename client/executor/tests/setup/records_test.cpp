// Journal rows as the wizard reads them.
#include <gtest/gtest.h>

#include "qel_base/rfc3339.hpp"
#include "qel_executor/setup/records.hpp"

namespace qel_executor::setup {
namespace {

// Builds a journal row with a fixed apply time. The defaults describe a settled change without a
// saved profile, so a test spells out just what it depends on.
SetupChangeRow row(std::int64_t id, std::string step, std::string target, std::optional<Value> before = std::nullopt,
                   bool unknown = false) {
  SetupChangeRow r;
  r.id = id;
  r.step_id = std::move(step);
  r.target = std::move(target);
  r.applied_at = "2026-03-01T10:00:00Z";
  r.unknown = unknown;
  r.profile_before = std::move(before);
  return r;
}

// The loop turns each number from 0 up to Failed back into an outcome, so Failed has to stay the
// last value. A value inserted in between shifts the list and fails the comparison.
TEST(SetupRecords, OutcomeTextsInOrder) {
  std::vector<std::string_view> texts;
  for (int i = 0; i <= static_cast<int>(ChangeOutcome::Failed); ++i) {
    texts.push_back(outcome_text(static_cast<ChangeOutcome>(i)));
  }
  EXPECT_EQ(texts, (std::vector<std::string_view>{"applied", "already_applied", "reverted", "nothing_to_undo",
                                                  "verified", "not_verified", "declined", "needs_instruction",
                                                  "unknown", "failed"}));
}

TEST(SetupRecords, GuardByLookup) {
  // An empty lookup means the program never made this change, so there is nothing it could undo.
  EXPECT_EQ(guard_unknown(std::optional<SetupChangeRow>{}),
            (SetupRefusal{ChangeOutcome::NothingToUndo,
                          "Программа это не настраивала — отменять нечего. Если меняли вручную — отмена по инструкции.",
                          std::nullopt}));
  // The row id travels with the refusal, so the caller can point to the change in question. An
  // unknown row blocks both a repeat and an undo until a check has settled it.
  EXPECT_EQ(guard_unknown(std::optional{row(7, "techlog", "", std::nullopt, true)}),
            (SetupRefusal{ChangeOutcome::Unknown,
                          "Неизвестно, прошло ли прошлое изменение программы, и прежнего состояния у неё нет. Сначала "
                          "нажмите «Проверить»: до проверки программа не повторит запись и не отменит её.",
                          7}));
  EXPECT_EQ(guard_unknown(std::optional{row(8, "techlog", "")}),
            (SetupRefusal{ChangeOutcome::AlreadyApplied,
                          "Уже настроено программой — сначала «Выключить», если нужно заново.", 8}));
  // A database error is neither an empty result nor a row, so the guard returns no refusal for it;
  // the error remains in the lookup.
  const ChangeLookup failed = std::unexpected(qel_exec_core::db::ClientDbError::migration("broken"));
  EXPECT_FALSE(guard_unknown(failed).has_value());
}

// The limit is inclusive: 299 seconds after applying the row is still fresh, at 300 it has
// expired. A row dated ten seconds after the current time counts as expired, and so does a time
// that cannot be parsed, so a bad timestamp cannot keep a change pending forever.
TEST(SetupRecords, UnknownChangeExpiresAtThreeHundredSeconds) {
  const auto applied = *qel_base::rfc3339::parse_time_point("2026-03-01T10:00:00Z");
  struct Case {
    std::string applied_at;
    std::chrono::seconds after;
    bool expired;
  };
  for (const Case& c : std::vector<Case>{{"2026-03-01T10:00:00Z", std::chrono::seconds(299), false},
                                         {"2026-03-01T10:00:00Z", std::chrono::seconds(300), true},
                                         {"2026-03-01T10:00:00Z", std::chrono::seconds(0), false},
                                         {"2026-03-01T10:00:10Z", std::chrono::seconds(0), true},
                                         {"вчера", std::chrono::seconds(0), true},
                                         {"", std::chrono::seconds(0), true}}) {
    auto r = row(1, "techlog", "");
    r.applied_at = c.applied_at;
    EXPECT_EQ(unknown_change_expired(r, applied + c.after), c.expired) << c.applied_at << " +" << c.after.count();
  }
}

Hooked<Value> null_undo(const StepContext&, const Value&) { return Value(nullptr); }
Hooked<Value> empty_undo(const StepContext&, const Value&) { return Value::object(); }
Hooked<Value> refused_undo(const StepContext&, const Value&) { return std::unexpected("нет"); }

TEST(SetupRecords, UndoArgumentsFromTheHook) {
  StepActions actions;
  const StepContext ctx;
  actions.undo_args = &null_undo;
  // Null is turned into an error, since it would leave the journal with no earlier state to return
  // to. An empty object is accepted below: it means an undo call without arguments.
  EXPECT_EQ(undo_args_from_answer(actions, ctx, Value::object()).error(),
            "правило отмены вернуло пустое прежнее состояние");
  actions.undo_args = &empty_undo;
  EXPECT_EQ(undo_args_from_answer(actions, ctx, Value::object()), Value::object());
  actions.undo_args = &refused_undo;
  // The hook's own refusal text is passed on unchanged.
  EXPECT_EQ(undo_args_from_answer(actions, ctx, Value::object()).error(), "нет");
  const auto fresh = new_row(*find_setup_step("techlog"), "ib", Value{{"a", 1}});
  EXPECT_EQ(fresh.step_id, "techlog");
  EXPECT_EQ(fresh.target, "ib");
  EXPECT_EQ(fresh.undo_args, (Value{{"a", 1}}));
  // A new row starts without a saved profile; the undo arguments are the one piece of earlier
  // state it takes from the caller.
  EXPECT_FALSE(fresh.profile_before.has_value());
}

TEST(SetupRecords, SettingsWithoutSecretKey) {
  const auto secret = find_setup_step("service_user")->secret;
  const Value settings{{"onec_service_password_alias", "a::b"}, {"onec_user", "u"}};
  // The key to remove comes from the step's secret, here onec_service_password_alias, and the
  // remaining settings survive.
  EXPECT_EQ(settings_without_secret_key(settings, secret), (Value{{"onec_user", "u"}}));
  EXPECT_EQ(settings_without_secret_key(settings, std::nullopt), settings);
  // Settings that are not an object have no keys to remove and come back as they were.
  EXPECT_EQ(settings_without_secret_key(Value::array({1}), secret), Value::array({1}));
}

TEST(SetupRecords, OtherOpenChangesOfTheStep) {
  // The rows cover the ways to be left out: another step (2), no saved profile (3) and a saved
  // profile that is not an object (4).
  const std::vector<SetupChangeRow> open = {row(1, "service_user", "A", Value{{"onec_user", "old"}}),
                                            row(2, "techlog", "B"), row(3, "service_user", "B"),
                                            row(4, "service_user", "D", Value("not an object"))};
  auto ids = [](const std::vector<SetupChangeRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  // A row has to belong to the same step and to a different target. For "A" this drops row 1 by
  // target and row 2 by step, leaving 3 and 4 in journal order.
  EXPECT_EQ(ids(other_open_changes(open, "service_user", "A")), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(ids(other_open_changes(open, "service_user", "C")), (std::vector<std::int64_t>{1, 3, 4}));
  // Rows 1, 3 and 4 match for "C", but row 1 alone holds an object, so one profile is returned.
  // For "A" row 1 is excluded as well and the list is empty.
  EXPECT_EQ(other_profile_before(open, "service_user", "C"), (std::vector<Value>{Value{{"onec_user", "old"}}}));
  EXPECT_TRUE(other_profile_before(open, "service_user", "A").empty());
}

}  // namespace
}  // namespace qel_executor::setup
