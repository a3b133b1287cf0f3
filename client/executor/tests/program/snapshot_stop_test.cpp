// qel-executor --collector stopped by SIGTERM right after its first DBMS
// snapshot, "activity_snapshot" answered or failed. The server that the
// snapshot started still runs when the stop comes; every run must end with
// 0 within the stop budget.
#include <memory>
#include <string>
#include <vector>

#include "snapshot_run.hpp"

namespace qel_executor::main {
namespace {

namespace process = qel_platform::process;
using Json = nlohmann::json;
using testing::kStopBudget;
using testing::SnapshotCase;
using testing::SnapshotRun;

constexpr int kRounds = 20;

TEST(CollectorSnapshotStop, EndsWellAfterTheFirstSnapshotEveryTime) {
  const SnapshotCase cases[] = {
      {"answered", {{"structured", {{"sessions", Json::array()}}}}, "db snapshot written"},
      {"failed", {{"tool_error", "permission denied for view pg_stat_activity"}}, "db snapshot failed"},
  };
  for (int round = 1; round <= kRounds; ++round) {
    // The cases of a round run side by side, as collectors of several
    // machines would.
    std::vector<std::unique_ptr<SnapshotRun>> runs;
    for (const auto& c : cases) runs.push_back(std::make_unique<SnapshotRun>(c));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(cases[i].name + ", round " + std::to_string(round));
      auto& run = *runs[i];
      ASSERT_TRUE(run.read_until(cases[i].logged)) << run.log();
      const auto status = run.stop();
      ASSERT_TRUE(status.has_value()) << "still running " << kStopBudget.count() << " s after SIGTERM\n" << run.log();
      ASSERT_EQ(status->code, 0) << process::to_string(*status) << "\n" << run.log();
      EXPECT_NE(run.log().find("qel-executor --collector: stopped"), std::string::npos) << run.log();
    }
  }
}

}  // namespace
}  // namespace qel_executor::main
