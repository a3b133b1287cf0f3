// qel/profile.move_techlog_index of a 1 GiB index between two folders, as the
// window sends it, against `cp` of the same file into the same folder in the
// same loop; the ratio is what the held copy, the flush to the disk, the
// profile write and the deletion add to a plain copy. A second reference,
// cp followed by sync of the copy, shows how much of that is the flush.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "commands/techlog_index/commands.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace db = qel_exec_core::db;
namespace techlog_index = qel_executor::commands::techlog_index;
using Clock = std::chrono::steady_clock;
using Path = std::filesystem::path;
using Json = nlohmann::json;

constexpr std::uint64_t kIndexBytes = 1ULL << 30;

class NoService final : public techlog_index::ServiceControl {
 public:
  asio::awaitable<techlog_index::Refusable<bool>> stop(std::uint64_t, qel_executor::collector::update::StopHolder) override {
    co_return false;
  }
  asio::awaitable<void> resume(bool) override { co_return; }
};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  // The watch of the old place stays parked on its timer.
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.restart();
    io.run_one();
  }
  return done.get();
}

void write_index(const Path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
  std::copy_n("12345678DUCK", 12, block.begin());
  for (std::uint64_t written = 0; written < kIndexBytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    block[0] = static_cast<char>(written);
  }
}

void BM_MoveIndexAgainstCp(benchmark::State& state) {
  qel_platform::testing::TempDir dir("qel-move-bench-");
  asio::io_context io;
  auto clock = qel_platform::system_clock();
  auto random = qel_platform::system_random();
  auto handle = db::open_client_db(db::open_connection((dir.path() / "qel.db").string()).value()).value();
  if (!db::migrate(handle.connection.get())) state.SkipWithError("client database not migrated");
  auto shared = std::make_shared<db::SharedDbHandle>(std::move(handle));
  const std::array<Path, 2> folders{dir.path() / "a", dir.path() / "b"};
  write_index(folders[0] / "techlog.duckdb");
  run(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await shared->lock();
    (void)db::profile::upsert_profile(lock.connection(), *clock, {"t", "wss://x/ws", "", Json{{"index_db_path", (folders[0] / "techlog.duckdb").string()}}});
  }());
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  const auto handlers = techlog_index::entries(techlog_index::TechlogIndexContext{
      .service = std::make_shared<NoService>(),
      .db = shared,
      .registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
      .metrics = nullptr,
      .volume_space = techlog_index::system_volume_space(),
      .copy_to_new_file = techlog_index::mover::copy_to_new_file(),
      .gate = std::make_shared<techlog_index::IndexGate>(),
      // The watch ends at once, so the next move may start.
      .watch = {.first_wait = {}, .limit = {}, .interval = {}},
      .timer = timer,
      .pacing = {.clock = clock, .sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }},
      .place = techlog_index::host_place(),
      .blocking = {},
      .stamp = {clock, random},
  });
  const auto& move = handlers.back().second;
  double move_seconds = 0;
  double cp_seconds = 0;
  double synced_seconds = 0;
  std::size_t at = 0;
  const auto trace = qel_base::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  for (auto _ : state) {
    const Path to = folders[1 - at];
    const auto request = qel_exec_proto::new_message(*clock, *random, "qel/profile.move_techlog_index", trace, std::nullopt,
                                                     Json{{"path", to.string()}});
    const auto started = Clock::now();
    const auto outcome = run(io, move->handle(request));
    const double moved = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(moved);
    move_seconds += moved;
    const auto* reply = std::get_if<qel_exec_proto::IpcOutcome::Reply>(&outcome.value);
    if (reply == nullptr || reply->envelope.payload["updated"] != true) {
      state.SkipWithError("the move was refused");
      break;
    }
    at = 1 - at;
    // The reference: the same file into the folder it just left.
    const Path copy = folders[1 - at] / "cp-reference.duckdb";
    const auto command = fmt::format("cp '{}' '{}'", (to / "techlog.duckdb").string(), copy.string());
    const auto cp_started = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    cp_seconds += std::chrono::duration<double>(Clock::now() - cp_started).count();
    std::filesystem::remove(copy);
    // The move flushes its copies to the disk before the profile names them.
    const auto synced_started = Clock::now();
    if (std::system((command + fmt::format(" && sync '{}'", copy.string())).c_str()) != 0) state.SkipWithError("cp failed");
    synced_seconds += std::chrono::duration<double>(Clock::now() - synced_started).count();
    std::filesystem::remove(copy);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["move_ms"] = 1000 * move_seconds / n;
  state.counters["cp_ms"] = 1000 * cp_seconds / n;
  state.counters["move_over_cp"] = move_seconds / cp_seconds;
  state.counters["move_over_cp_sync"] = move_seconds / synced_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kIndexBytes));
}
BENCHMARK(BM_MoveIndexAgainstCp)->Unit(benchmark::kMillisecond)->Iterations(4)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
