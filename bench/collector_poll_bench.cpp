// One activity poll cycle of the collector against a real PostgreSQL on
// loopback (poll, counts, series points) next to a bare SELECT 1 round trip
// on the same connection, and the points produced per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "collector_db_pg_fixture.hpp"
#include "qel_exec_history/collector/db/pg.hpp"
#include "qel_exec_history/collector/db/tick.hpp"
#include "qel_platform/clock.hpp"

namespace {

namespace db = qel_exec_history::collector::db;
using Clock = std::chrono::steady_clock;

// Times a poll cycle and a SELECT 1 in turn on one server session and adds up the two times
// separately. The session is opened once and lent to the poll state through a connector that can
// give it away a single time, while the benchmark keeps a plain pointer for the bare query. The
// time passed to the poll moves on a minute per cycle, so no cycle waits for the next. The
// counters are built from the two sums, as the framework's own time covers both parts.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Hands the poll state the connection the benchmark also times SELECT 1 on.
class LentConnector final : public db::DbConnector {
 public:
  explicit LentConnector(std::unique_ptr<db::DbPoller> poller) : poller_(std::move(poller)) {}
  db::DbResult<std::unique_ptr<db::DbPoller>> connect() override {
    // The move below leaves the pointer null, so a second connect gets an error and not an empty
    // poller.
    if (!poller_) return std::unexpected(db::DbError::connect("lent once"));
    return std::move(poller_);
  }

 private:
  std::unique_ptr<db::DbPoller> poller_;
};

void BM_PollCycle(benchmark::State& state) {
  auto& server = db::testing::PgServer::shared();
  if (!server.running()) {
    state.SkipWithError("PostgreSQL 15 could not be started on loopback");
    return;
  }
  db::pg::PgConnector connector(server.settings());
  auto connected = connector.connect();
  if (!connected) {
    state.SkipWithError(connected.error().display().c_str());
    return;
  }
  // Taken before the move: ownership passes on, but the object stays where it is. The pointer is
  // valid only as long as the poll state keeps this session.
  auto* session = static_cast<db::pg::PgPoller*>(connected->get());
  auto poll = db::DbPollState::with(std::make_unique<LentConnector>(std::move(*connected)), qel_platform::system_clock());
  const db::BaseLabels labels{.labels = {{"postgres", "Main"}, {"erp", "Erp"}}, .ignore_case = false};

  double cycle_seconds = 0;
  double select_seconds = 0;
  std::size_t points = 0;
  std::uint64_t now_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto counts = db::db_tick(poll, now_ms);
    if (!counts) {
      state.SkipWithError("poll failed");
      return;
    }
    const auto produced = counts->to_points(labels);
    cycle_seconds += seconds_since(start);
    points += produced.size();
    now_ms += 60'000;

    start = Clock::now();
    const auto one = session->round_trip("SELECT 1");
    select_seconds += seconds_since(start);
    if (!one) {
      state.SkipWithError(one.error().display().c_str());
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["cycle_us"] = 1e6 * cycle_seconds / n;
  state.counters["select1_us"] = 1e6 * select_seconds / n;
  state.counters["cycle_over_select1"] = cycle_seconds / select_seconds;
  // Divided by the cycle time alone, without the SELECT 1: 50 points in 2 ms make 25,000 per
  // second.
  state.counters["points_per_s"] = static_cast<double>(points) / cycle_seconds;
}
BENCHMARK(BM_PollCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
