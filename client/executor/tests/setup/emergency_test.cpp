// The disk guard's lookup and consent mark.
#include <gtest/gtest.h>

#include "qel_executor/setup/emergency.hpp"

namespace qel_executor::setup::emergency {
namespace {

// The two refusals differ on purpose: query_store exists but has no action to run, whereas nope is
// not in the catalogue.
TEST(SetupEmergency, FindStep) {
  EXPECT_EQ(find_step("techlog")->title, "Технологический журнал");
  EXPECT_EQ(find_step("query_store").error(), "у шага `query_store` нет действия — только инструкция");
  EXPECT_EQ(find_step("nope").error(), "шага `nope` нет");
}

TEST(SetupEmergency, ConsentOnlyForTheTechlogUndo) {
  const auto techlog = *find_setup_step("techlog");
  // The time is in Unix seconds: 1700000000 comes out as 2023-11-14T22:13:20Z in the mark.
  const auto mark = guard_consent(techlog, "revert_logcfg", "", "t-1", 1'700'000'000);
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(qel_base::json::write_compact(mark->mark()),
            R"({"confirmed":true,"timestamp":"2023-11-14T22:13:20Z","user_id":"qel-executor:disk-guard"})");
  // Both step and tool have to match, so the same step's apply tool gets no consent, nor does
  // another step's undo.
  EXPECT_FALSE(guard_consent(techlog, "apply_logcfg", "", "t-1", 1).has_value());
  const auto service = *find_setup_step("service_user");
  EXPECT_FALSE(guard_consent(service, "delete_service_user", "ib", "t-1", 1).has_value());
}

}  // namespace
}  // namespace qel_executor::setup::emergency
