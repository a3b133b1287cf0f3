// The log form of the command outcomes and the collector update state's JSON.
#include <gtest/gtest.h>

#include "qel_executor/commands/outcomes.hpp"

namespace qel_executor::commands::outcomes {
namespace {

using qel_base::json::Value;

// A plain enum value is logged as its bare name, a struct as its name with members in braces.
// Texts are quoted and their inner quotes escaped, so a detail containing quotes stays
// distinguishable from the surrounding form; numbers stay bare.
TEST(Outcomes, LogTextNamesTheVariantAndItsMembersInOrder) {
  EXPECT_EQ(log_text(StepOutcome::NeedsInstruction), "NeedsInstruction");
  EXPECT_EQ(log_text(ServiceRestartOutcome::Restarted), "Restarted");
  EXPECT_EQ(log_text(UndoOutcome(undo::PermissionDenied{4, "нет \"прав\""})),
            R"(PermissionDenied { change_id: 4, detail: "нет \"прав\"" })");
  EXPECT_EQ(log_text(LockState(lock::LockWait{1500})), "LockWait { ms: 1500 }");
  EXPECT_EQ(log_text(CompactRequestOutcome(compact::Refused{"busy", "x"})), R"(Refused { code: "busy", detail: "x" })");
  EXPECT_EQ(log_text(ClusterCounts{3, 4, 5, {{"buh", 2}, {"zup", 1}}}),
            R"(ClusterCounts { sessions: 3, connections: 4, licenses: 5, sessions_by_infobase: {"buh": 2, "zup": 1} })");
}

// The object form is accepted only with null as the member's value, so {"replace": 1} is refused.
// Names match by exact case: "Replace" fails, and the error repeats it as sent along with the five
// accepted spellings.
TEST(Outcomes, UpdateStateFromTextOrObjectNamingIt) {
  EXPECT_EQ(decode_update_state("replace"), CollectorUpdateState::Replace);
  EXPECT_EQ(decode_update_state(Value{{"replace", nullptr}}), CollectorUpdateState::Replace);
  EXPECT_FALSE(decode_update_state(Value{{"replace", 1}}).has_value());
  const auto capital = decode_update_state("Replace");
  ASSERT_FALSE(capital.has_value());
  EXPECT_EQ(capital.error().message,
            "unknown variant `Replace`, expected one of `not_installed`, `up_to_date`, `replace`, `service_newer`, `needs_reinstall`");
}

}  // namespace
}  // namespace qel_executor::commands::outcomes
