// The store runner of the report build, with the work really run on another
// thread: what the work holds is let go exactly once, so that repeated
// builds neither crash nor leak.
#include <gtest/gtest.h>

#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "commands/reports.hpp"
#include "metrics_mcp/rig.hpp"

namespace qel_executor::reports_mcp::testing {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

TEST(ReportStoreRunner, WorkOffTheRuntimeLetsGoOfWhatItHoldsOnce) {
  struct Case {
    const char* name;
    bool pool;
  };
  for (const Case& c : {Case{"the blocking pool", true}, Case{"a thread of its own", false}}) {
    SCOPED_TRACE(c.name);
    metrics_mcp::testing::MetricsRig rig;
    boost::asio::thread_pool pool(1);
    const auto sources = commands::reports::deps(commands::reports::ReportSources{
        .db = nullptr,
        .metrics = rig.holder,
        .blocking = c.pool ? boost::asio::any_io_executor(pool.get_executor()) : boost::asio::any_io_executor(),
        .launcher = {},
        .clock = rig.clock,
        .random = nullptr});
    const long store_users = rig.shared.use_count();
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
      qel_exec_reports::StoreWork work = [held](qel_metrics_store::MetricsStore&) {
        ++*held;
        return std::optional<std::string>();
      };
      ASSERT_TRUE(rig.run(sources.store(std::move(work))));
    }
    EXPECT_EQ(*held, 3);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(rig.shared.use_count(), store_users);
    pool.join();
  }
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace qel_executor::reports_mcp::testing
