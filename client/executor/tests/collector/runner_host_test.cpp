// The loop on this machine: the real host sampler and process register,
// and the real rac poller against the scripted rac, under a fake clock,
// writing into a real metrics.sqlite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "collector_fixture.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_executor/collector/runner/system_sources.hpp"
#include "qel_fake_rac/program_path.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using namespace std::chrono_literals;

// Lists the series that have at least one stored point; a series that was registered but never
// written does not count.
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

// The scripted rac in a platform folder of its own: one cluster, three
// sessions (two of them in one infobase), two connections.
profile::ClusterPollConfig scripted_cluster(const std::filesystem::path& root) {
  const auto bin = root / "8.3.24.1467" / "bin";
  std::filesystem::create_directories(bin);
  // The link gives the fake the name and the versioned folder of a real rac, and the script lies
  // beside it, so each test's folder carries its own answers.
  std::filesystem::create_symlink(qel_fake_rac::program_path(), bin / "rac");
  // A blank line separates the records. The sessions are two in ib-a and one in ib-b, which the
  // expected values further down are counted from.
  const nlohmann::json rules = {
      {{"has", {"cluster", "list"}}, {"stdout", "cluster : c-1\nhost : srv\nport : 1541\n"}},
      {{"has", {"session", "list", "--cluster="}},
       {"stdout", "session : s1\ninfobase : ib-a\n\nsession : s2\ninfobase : ib-a\n\nsession : s3\ninfobase : ib-b\n"}},
      {{"has", {"connection", "list", "--cluster="}}, {"stdout", "connection : k1\n\nconnection : k2\n"}},
  };
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before rac is first started.
  std::ofstream(bin / "rac-script.json") << nlohmann::json{{"rules", rules}}.dump();
  profile::ClusterPollConfig config;
  config.rac_path = bin / "rac";
  config.host = "srv";
  return config;
}

// Newest point by time, or nothing if the series is unknown or has no points. An empty result
// equals no number, so a missing series fails the comparison.
std::optional<double> last_value(const std::filesystem::path& path, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT p.value FROM points_raw p JOIN series s ON s.id = p.series_id WHERE s.name = ?1 "
                     "ORDER BY p.ts DESC LIMIT 1",
                     -1, &statement, nullptr);
  // SQLite makes its own copy of the name, and its parameters count from 1.
  sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<double> out;
  if (sqlite3_step(statement) == SQLITE_ROW) out = sqlite3_column_double(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(RunnerOnThisHost, SamplesTheMachineAndTheClusterAndWritesTheirPoints) {
  testing::TempDir dir;
  const auto cluster = scripted_cluster(dir.path() / "platform");
  auto pacer = std::make_shared<testing::FakePacer>();
  qel_observability::testing::ScopedCapture capture;
  RunnerConfig config;
  config.store_path = dir.path() / "metrics.sqlite";
  config.is_service = true;
  config.lower_priority = false;
  config.pacer = pacer;
  config.open_store = metrics_store_opener(pacer->shared_clock());
  // The labels are chosen to differ from the script: ib-a has sessions, ib-c has none, and ib-b
  // has sessions but no label.
  config.cluster_session_labels = {{"ib-a", "buh"}, {"ib-c", "zup"}};
  // The clock and the cluster settings are captured by value, since the factory is called inside
  // run, after the config has been moved away.
  config.make_sources = [clock = pacer->shared_clock(), cluster] {
    return Sources{system_host(clock), system_processes(clock),
                   rac_cluster(cluster, 10s, nullptr, qel_platform::system_clock())};
  };
  auto [stop, receiver] = stop_channel();
  const std::int64_t start = qel_platform::unix_seconds(pacer->clock());
  // Ends the run from within its own waits after 75 fake seconds; run does not return before that.
  pacer->on_wait = [&](std::chrono::nanoseconds) {
    if (qel_platform::unix_seconds(pacer->clock()) >= start + 75) stop.send();
  };
  run(std::move(config), std::move(receiver));
  const auto series = stored_series(dir.path() / "metrics.sqlite");
  for (const char* key : {"cpu.total", "mem.used", "mem.available", "collector.tick_ms", "collector.cpu", "collector.mem",
                          "cluster.sessions", "cluster.connections", "cluster.buh.sessions", "cluster.zup.sessions"}) {
    EXPECT_TRUE(series.contains(key)) << key;
  }
  // Which volumes exist depends on the machine, so only the shape of the key is checked.
  EXPECT_TRUE(std::ranges::any_of(series, [](const std::string& s) { return s.starts_with("disk.") && s.ends_with(".free"); }));
  const auto store = dir.path() / "metrics.sqlite";
  // The first tick stored the facts of the day.
  auto facts = qel_metrics_store::MetricsStore::open(store, {}, pacer->shared_clock()).value().meta_get("server_facts");
  // Two layers: the read must succeed, and the entry must exist.
  ASSERT_TRUE(facts && *facts);
  EXPECT_NE(facts->value().find("\"cores\""), std::string::npos);
  // All sessions count, labelled or not: 2 in ib-a plus 1 in ib-b.
  EXPECT_EQ(last_value(store, "cluster.sessions"), 3.0);
  EXPECT_EQ(last_value(store, "cluster.connections"), 2.0);
  EXPECT_EQ(last_value(store, "cluster.buh.sessions"), 2.0);
  // A labelled infobase without sessions is written as a real zero; leaving its point out would
  // give an empty value here and fail.
  EXPECT_EQ(last_value(store, "cluster.zup.sessions"), 0.0);
  int batches = 0;
  for (const auto& e : capture->with_target("qel::collector")) batches += e.message == "batch written" ? 1 : 0;
  // The exact number ties the test to how often the runner writes: a change in that rhythm or in
  // the 75 seconds shows up here.
  EXPECT_EQ(batches, 2);
  EXPECT_TRUE(capture->contains(qel_observability::Level::Info, "qel::collector", "collector stopped"));
}

}  // namespace
}  // namespace qel_executor::collector::runner
