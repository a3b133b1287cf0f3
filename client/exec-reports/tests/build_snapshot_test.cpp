// A report build reads on a connection of its own: while it holds its
// snapshot a chart query on the commands' store answers, a second build
// runs and a writer commits, and both documents are the one built alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <thread>

#include "commands/build_command.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document_json.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace build = reports::build;
constexpr std::int64_t kSnapshotFrom = kNow - 30 * 86400;

const Value kSnapshotProfile = {{"os_hostname", "srv"}, {"infobases", {{{"id", "b1"}, {"name", "Бух"}}, {{"id", "b2"}, {"name", "ЗУП"}}}}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

TEST(ReportBuildSnapshot, ChartQueryAnswersWhileABuildHoldsItsSnapshot) {
  Rig rig(true, 10800);
  rig.set_profile(kSnapshotProfile);
  const auto ids = fill_month(*rig.store, kSnapshotFrom);
  auto deps = rig.deps();
  // The commands' store: work that finds it held fails at once instead of
  // waiting for the build.
  deps.store = [&rig](StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    std::unique_lock lock(rig.mutex, std::try_to_lock);
    if (!lock) co_return std::unexpected(std::string("the store is held"));
    work(*rig.store);
    co_return std::expected<void, std::string>{};
  };
  auto reader = must(qel_metrics_store::MetricsStore::open(rig.dir.path() / "metrics.sqlite", Rig::config(10800), rig.clock));
  deps.build_store = [&reader](StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    work(reader);
    co_return std::expected<void, std::string>{};
  };
  const build::ReportBuildRequest request{"all", {kSnapshotFrom, kNow}, std::nullopt};
  const auto alone = rig.run(build::build(commands::build_context(deps), request, false, std::nullopt));
  ASSERT_TRUE(alone) << alone.error();

  std::promise<void> held;
  std::promise<void> release;
  auto context = commands::build_context(deps);
  context.on_snapshot = [&held, released = release.get_future().share()] {
    held.set_value();
    released.wait();
  };
  std::optional<std::expected<reports::ReportDocument, std::string>> during;
  std::thread builder([&] {
    boost::asio::io_context io;
    during = qel_exec_proto::testing::run_to_end(io, build::build(context, request, false, std::nullopt));
  });
  held.get_future().wait();
  // A second build at once, on a connection of its own.
  auto second_reader = must(qel_metrics_store::MetricsStore::open(rig.dir.path() / "metrics.sqlite", Rig::config(10800), rig.clock));
  auto second_deps = deps;
  second_deps.build_store = [&second_reader](StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    work(second_reader);
    co_return std::expected<void, std::string>{};
  };
  const auto second = rig.run(build::build(commands::build_context(second_deps), request, false, std::nullopt));
  const auto chart = rig.send(metrics_entries(deps), "qel/metrics.query",
                              Value{{"series_id", std::to_string(ids.cpu)}, {"from", kSnapshotFrom}, {"to", kNow}});
  // A new operation the build's snapshot does not see.
  qel_metrics_store::Sketch sketch;
  sketch.add(1000);
  qel_metrics_store::OperationHour hour{"techlog", "Бух", "r9", {}, kSnapshotFrom};
  hour.operations.push_back({"Новая", "posting", 1, 1000, 1000, 1000, sketch.encode()});
  const auto wrote = qel_metrics_store::ops_write::write_operation_hour(*rig.store, hour);
  release.set_value();
  builder.join();

  EXPECT_EQ(payload_of(chart)["step_s"], 3600);
  ASSERT_TRUE(wrote) << qel_metrics_store::to_string(wrote.error());

  ASSERT_TRUE(during && *during) << (during ? during->error() : "no result");
  EXPECT_EQ(reports::document::write(**during), reports::document::write(*alone));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(reports::document::write(*second), reports::document::write(*alone));
  const auto after = rig.run(build::build(commands::build_context(deps), request, false, std::nullopt));
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(reports::document::write(*after), reports::document::write(*alone));
}

// A writer holding the store's write lock when the build begins: the
// build reads on its own connection alone instead of waiting, and its
// document is the one read in parts on several.
TEST(ReportBuildSnapshot, ABuildThatFindsTheWriteLockHeldReadsAloneAndGivesTheSameDocument) {
  Rig rig(true, 10800);
  rig.set_profile(kSnapshotProfile);
  fill_month(*rig.store, kSnapshotFrom);
  const auto deps = rig.deps();
  const build::ReportBuildRequest request{"all", {kSnapshotFrom, kNow}, std::nullopt};
  const auto in_parts = rig.run(build::build(commands::build_context(deps), request, false, std::nullopt));
  ASSERT_TRUE(in_parts) << in_parts.error();

  auto writer = must(qel_metrics_store::MetricsStore::open(rig.dir.path() / "metrics.sqlite", Rig::config(10800), rig.clock));
  ASSERT_EQ(sqlite3_exec(writer.connection(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto alone = rig.run(build::build(commands::build_context(deps), request, false, std::nullopt));
  sqlite3_exec(writer.connection(), "ROLLBACK", nullptr, nullptr, nullptr);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(reports::document::write(*alone), reports::document::write(*in_parts));
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace qel_exec_reports::testing
