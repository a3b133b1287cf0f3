// The loop on this machine: the real host sampler and process register
// under a fake clock, writing into a real metrics.sqlite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "collector_fixture.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_executor/collector/runner/system_sources.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using namespace std::chrono_literals;

std::set<std::string> stored_series(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT s.name FROM series s WHERE s.source = 'os_counters' AND EXISTS "
                     "(SELECT 1 FROM points_raw p WHERE p.series_id = s.id)",
                     -1, &statement, nullptr);
  std::set<std::string> out;
  while (sqlite3_step(statement) == SQLITE_ROW) out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(RunnerOnThisHost, SamplesTheMachineAndWritesItsPoints) {
  testing::TempDir dir;
  auto pacer = std::make_shared<testing::FakePacer>();
  qel_observability::testing::ScopedCapture capture;
  RunnerConfig config;
  config.store_path = dir.path() / "metrics.sqlite";
  config.is_service = true;
  config.lower_priority = false;
  config.pacer = pacer;
  config.open_store = metrics_store_opener(pacer->shared_clock());
  config.make_sources = [clock = pacer->shared_clock()] {
    return Sources{system_host(clock), system_processes(clock), nullptr};
  };
  auto [stop, receiver] = stop_channel();
  const std::int64_t start = qel_platform::unix_seconds(pacer->clock());
  pacer->on_wait = [&](std::chrono::nanoseconds) {
    if (qel_platform::unix_seconds(pacer->clock()) >= start + 75) stop.send();
  };
  run(std::move(config), std::move(receiver));
  const auto series = stored_series(dir.path() / "metrics.sqlite");
  for (const char* key : {"cpu.total", "mem.used", "mem.available", "collector.tick_ms", "collector.cpu"}) {
    EXPECT_TRUE(series.contains(key)) << key;
  }
  EXPECT_TRUE(std::ranges::any_of(series, [](const std::string& s) { return s.starts_with("disk.") && s.ends_with(".free"); }));
  int batches = 0;
  for (const auto& e : capture->with_target("qel::collector")) batches += e.message == "batch written" ? 1 : 0;
  EXPECT_EQ(batches, 2);
  EXPECT_TRUE(capture->contains(qel_observability::Level::Info, "qel::collector", "collector stopped"));
}

}  // namespace
}  // namespace qel_executor::collector::runner
