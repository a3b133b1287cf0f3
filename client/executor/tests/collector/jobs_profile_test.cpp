// The background jobs take the cluster and its infobases from the profile:
// the collector polls the scripted rac and writes the per-infobase series.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "collector_fixture.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_fake_rac/program_path.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::service {
namespace {

using qel_observability::Level;

// Reads the stored cluster series back through plain SQLite, past the store's own code. There is
// one row per stored point, so comparing the whole list also proves that no series got a second
// point. The order by name makes the result comparable with a fixed list.
std::vector<std::pair<std::string, double>> cluster_points(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT s.name, p.value FROM points_raw p JOIN series s ON s.id = p.series_id "
                     "WHERE s.name LIKE 'cluster.%' ORDER BY s.name",
                     -1, &statement, nullptr);
  std::vector<std::pair<std::string, double>> out;
  // If the open or the prepare failed, statement is still null, the step does not return
  // SQLITE_ROW and the list stays empty, which the caller's comparison then shows.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                     sqlite3_column_double(statement, 1));
  }
  // The statement has to go first: sqlite3_close refuses a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(JobsFromProfile, ClusterOfTheProfileIsPolledAndItsInfobasesGetSeries) {
  testing::TempDir dir;
  const auto bin = dir.path() / "platform" / "8.3.24.1467" / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(qel_fake_rac::program_path(), bin / "rac");
  // Three sessions in two infobases: two in ib-a, one in ib-b. The profile below names ib-a and
  // ib-c, so ib-b has sessions but no name, and ib-c has a name but no sessions.
  const nlohmann::json rules = {
      {{"has", {"cluster", "list"}}, {"stdout", "cluster : c-1\nhost : srv\nport : 1541\n"}},
      {{"has", {"session", "list", "--cluster="}},
       {"stdout", "session : s1\ninfobase : ib-a\n\nsession : s2\ninfobase : ib-a\n\nsession : s3\ninfobase : ib-b\n"}},
      {{"has", {"connection", "list", "--cluster="}}, {"stdout", "connection : k1\n"}},
  };
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the jobs can run the program.
  std::ofstream(bin / "rac-script.json") << nlohmann::json{{"rules", rules}}.dump();

  auto pacer = std::make_shared<testing::FakePacer>();
  auto config = jobs::BackgroundJobsConfig::new_config(dir.path(), true);
  config.pacer = pacer;
  // The store gets the pacer's clock, so point times and the collector's loop move on the same
  // fake time.
  config.open_store = runner::metrics_store_opener(pacer->shared_clock());
  config.make_sources = nullptr;
  config.secrets = std::make_shared<qel_keyring::testing::NoSecrets>();
  config.read_profile = [&]() -> std::optional<nlohmann::json> {
    return nlohmann::json{{"cluster_address", "srv:1545"},
                          {"rac_path", (bin / "rac").string()},
                          {"infobases", {{{"id", "ib-a"}, {"name", "buh"}}, {{"id", "ib-c"}, {"name", "zup"}}}}};
  };
  // The collector idles once the rac period has passed, until it is stopped.
  std::promise<void> polled;
  const std::int64_t start = qel_platform::unix_seconds(pacer->clock());
  // Called on the waits of the pacer. The once flag matters because a second set_value on the
  // promise would throw.
  pacer->on_wait = [&, once = false](std::chrono::nanoseconds) mutable {
    // 65 seconds lies just past the default rac_period of 60, so a poll has come due by then; from
    // here on the waits hold and fake time brings no further poll.
    if (!once && qel_platform::unix_seconds(pacer->clock()) >= start + 65) {
      once = true;
      pacer->hold_waits = true;
      polled.set_value();
    }
  };
  qel_observability::testing::ScopedCapture capture;
  auto jobs = start_background_jobs(config);
  ASSERT_TRUE(jobs);
  // Blocks until the callback above has fired. The database is read after the stop, when the
  // collector no longer adds rows.
  polled.get_future().wait();
  std::move(*jobs).stop();

  const auto started = capture->find(Level::Info, "qel::collector", "collector started");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->field_text("rac"), "true");
  // The profile lists two infobases, and the store ceiling for two is 681'574'400 bytes, which is
  // 650 MiB.
  EXPECT_EQ(started->field_text("size_limit_mb"), "650");
  // buh is ib-a with its 2 sessions; zup is ib-c, which gets a 0 rather than no point. The session
  // of ib-b has no series of its own and counts just in the total of 3.
  const std::vector<std::pair<std::string, double>> expected{
      {"cluster.buh.sessions", 2}, {"cluster.connections", 1}, {"cluster.licenses", 0},
      {"cluster.sessions", 3},     {"cluster.zup.sessions", 0}};
  EXPECT_EQ(cluster_points(dir.path() / "metrics.sqlite"), expected);
}

TEST(JobsFromProfile, WithoutACommittedProfileTheDbmsSeriesAreOffForWantOfAKind) {
  testing::TempDir dir;
  auto pacer = std::make_shared<testing::FakePacer>();
  // Set before the start, so the collector idles from its first wait and the test sees just what
  // the start logs.
  pacer->hold_waits = true;
  auto config = jobs::BackgroundJobsConfig::new_config(dir.path(), true);
  config.pacer = pacer;
  config.open_store = runner::metrics_store_opener(pacer->shared_clock());
  config.make_sources = nullptr;
  config.secrets = std::make_shared<qel_keyring::testing::NoSecrets>();
  // What the reading of a fresh data folder gives.
  config.read_profile = nullptr;
  qel_observability::testing::ScopedCapture capture;
  auto jobs = start_background_jobs(config);
  ASSERT_TRUE(jobs);
  std::move(*jobs).stop();
  const auto disabled = capture->find(Level::Info, "qel::collector", "db snapshots disabled: no db connection from profile");
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->field_text("reason"), "Показатели СУБД не собираются: в профиле среды не указан вид СУБД.");
  EXPECT_TRUE(capture->find(Level::Info, "qel::collector", "no known dbms_kind in profile; db series disabled"));
  EXPECT_TRUE(capture->find(Level::Info, "qel::collector", "no cluster_address in profile; cluster series disabled"));
  // A profile that is absent must not be reported as a client database that was too busy to be
  // read.
  EXPECT_FALSE(capture->find(Level::Warn, "qel::collector", "client db is busy at startup; collector starts without cluster series"));
}

}  // namespace
}  // namespace qel_executor::collector::service
