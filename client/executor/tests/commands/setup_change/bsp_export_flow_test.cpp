// «Настроить» of the export over a scripted server: which refusals of the
// preparatory calls it goes on after, and which stop it before anything
// is changed.
#include <gmock/gmock.h>

#include "commands/setup_change/fixture.hpp"

namespace qel_executor::testing {
namespace {

using setup::ChangeOutcome;
using setup::ToolFailure;
using setup_change::Kind;

using ExportFlow = SetupEngine;

// Each case scripts a complete successful export and then replaces the answers of one tool with a
// failure. The outcome therefore depends on which call failed and with which code, not on the code
// alone.
TEST_F(ExportFlow, ApplyGoesOnOnlyAfterADeniedClusterReading) {
  struct Case {
    std::string name;
    std::string failing_tool;
    ToolFailure failure;
    ChangeOutcome outcome;
    std::string summary_start;
  };
  // The same QEL_E_PERMISSION_DENIED is passed over for infobase_info but ends in an instruction
  // for bsp_export_status. The empty summary_start of the last row matches any summary.
  const std::vector<Case> cases = {
      {"cluster reading denied", "infobase_info", {"нет прав на кластер", "QEL_E_PERMISSION_DENIED"}, ChangeOutcome::Applied,
       "Настроено"},
      {"cluster unreachable", "infobase_info", {"rac: connection refused", "QEL_E_NETWORK_REFUSED"}, ChangeOutcome::Failed,
       "Не удалось подготовить изменение — ничего не меняли: rac: connection refused"},
      {"export state denied", "bsp_export_status", {"нет прав", "QEL_E_PERMISSION_DENIED"},
       ChangeOutcome::NeedsInstruction, ""},
  };
  const Value ready{{"job_enabled", false}, {"local_dir_enabled", false}, {"local_dir", nullptr},
                    {"external_resources_blocked", false}};
  const Value configured{{"job_enabled", true}, {"local_dir_enabled", true},
                         {"local_dir", R"(C:\qel_bsp_export\Бухгалтерия)"}};
  for (const auto& c : cases) {
    // The harness is shared by the cases; a row left by the applied one would spoil the later
    // counts of open changes.
    h.exec("DELETE FROM setup_changes");
    Value profile = techlog_profile();
    profile["platform_path"] = kPlatformPath;
    profile["cluster_id"] = "c1";
    h.put_profile(profile);
    caller->answers.clear();
    caller->calls.clear();
    caller->answer("infobase_info", Value{{"scheduled_jobs_deny", false}});
    // Two states are queued: the one found before the change and the one the check after it has to
    // see.
    caller->answer("bsp_export_status", ready);
    caller->answer("bsp_export_status", configured);
    caller->answer("configure_bsp_export", Value{{"previous", ready}});
    // The successful answers must go first, or the tool would give them before the failure.
    caller->answers[c.failing_tool].clear();
    caller->answer(c.failing_tool, std::unexpected(c.failure));
    // The status tool normally has two answers queued, so its failure is queued twice as well.
    if (c.failing_tool == "bsp_export_status") caller->answer("bsp_export_status", std::unexpected(c.failure));
    const auto applied = run(Kind::Apply, "bsp_export", Value::object(), setup::AdminLogin{"Админ", "typed"});
    EXPECT_EQ(applied.outcome, c.outcome) << c.name << ": " << applied.summary;
    EXPECT_THAT(applied.summary, ::testing::StartsWith(c.summary_start)) << c.name;
    const bool changed = c.outcome == ChangeOutcome::Applied;
    // Stopping in time means two things: the changing tool was not called and no change is left
    // open in the journal.
    EXPECT_EQ(caller->last("configure_bsp_export") != nullptr, changed) << c.name;
    EXPECT_EQ(open_rows().size(), changed ? 1u : 0u) << c.name;
    if (changed) {
      EXPECT_EQ(caller->last("configure_bsp_export")->arguments["export_dir"], R"(C:\qel_bsp_export\Бухгалтерия)");
      // The consent text has to name the same directory that the tool is given, so that the user
      // agrees to what is really done.
      EXPECT_NE(gate->requests.back().human_summary.find(R"(Каталог выгрузки: C:\qel_bsp_export\Бухгалтерия)"),
                std::string::npos)
          << gate->requests.back().human_summary;
    }
  }
}

}  // namespace
}  // namespace qel_executor::testing
