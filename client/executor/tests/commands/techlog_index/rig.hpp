// The index commands over one context of their own: a temporary folder for
// the index and the metrics store, a service pause that records its calls,
// a volume of a set size, a fake clock for the hold waits and a manual
// timer for the watch of the old place.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commands/harness.hpp"
#include "commands/techlog_index/commands.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {

namespace techlog_index = commands::techlog_index;
namespace update = ::qel_executor::collector::update;
using Path = std::filesystem::path;

// Writes a file of DuckDB's header followed by `body`.
inline void write_index(const Path& path, std::string_view body = "rows") {
  // Missing parent folders are created here, so a test can name a path in a folder that does not
  // exist yet.
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary: it is flushed and closed at the end of the statement, before a
  // caller opens the file. With the default body the file has 8 + 4 + 4 = 16 bytes.
  std::ofstream(path, std::ios::binary) << "12345678DUCK" << body;
}
// The parent folder must exist already, because a file stream creates none.
inline void write_text(const Path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so `present` is what tells a missing file
// from an empty one.
inline std::string read_text(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The status is that of the link itself, so a symbolic link whose target is gone still counts as
// present.
inline bool present(const Path& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

class RecordingService final : public techlog_index::ServiceControl {
 public:
  boost::asio::awaitable<techlog_index::Refusable<bool>> stop(std::uint64_t hold_secs,
                                                             collector::update::StopHolder) override {
    // The call is recorded before the refusal is looked at, so refused stops show up in `calls`
    // too.
    calls.push_back("stop " + std::to_string(hold_secs));
    if (refusal) co_return std::unexpected(*refusal);
    co_return running;
  }
  boost::asio::awaitable<void> resume(bool was_running) override {
    calls.push_back(std::string("resume ") + (was_running ? "true" : "false"));
    co_return;
  }
  bool running = true;
  std::optional<techlog_index::CommandRefusal> refusal;
  std::vector<std::string> calls;
};

// The context holds lambdas that capture `this`, so a rig has to stay where it was built and is
// not to be copied or moved.
class IndexRig {
 public:
  IndexRig() {
    auto opened = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", {}, h.clock);
    // An ASSERT returns from its function and does not compile in a constructor, hence the EXPECT.
    EXPECT_TRUE(opened);
    metrics = std::make_shared<update::SharedStore>(std::move(*opened));
    context = techlog_index::TechlogIndexContext{
        .service = service,
        .db = h.db,
        .registry = h.context.launcher.registry,
        .metrics = metrics,
        .volume_space = [this](const Path& folder) -> std::optional<techlog_index::VolumeSpace> {
          // `volume` is read at each question, so a test may change it at any time after
          // construction.
          asked_volumes.push_back(folder);
          return volume;
        },
        .copy_to_new_file = techlog_index::mover::copy_to_new_file(),
        .gate = std::make_shared<techlog_index::IndexGate>(),
        .watch = {},
        .timer = h.timer,
        .pacing = pacing(),
        .place = {.rules = techlog_index::PathRules::Posix, .default_index = dir.path() / "data" / "techlog.duckdb"},
        .blocking = {},
        .stamp = {h.clock, h.random},
    };
  }

  // Sleeping takes no real time: it counts one sleep and moves the fake clock on, so waits that
  // watch the clock still reach their end.
  update::Pacing pacing() {
    return {.clock = h.clock, .sleep = [this](std::chrono::nanoseconds d) {
              ++sleeps;
              h.clock->advance(d);
            }};
  }

  // Builds the handlers from the context as it is now.
  Value send(const std::string& type, Value payload) {
    // The handlers are built at the first send and then kept, so a test that changes `context`
    // does it before that.
    if (!handlers) handlers = techlog_index::entries(context);
    for (const auto& [name, handler] : *handlers) {
      if (name != type) continue;
      // The payload is moved once at most, since the matching handler returns out of the loop.
      const auto outcome = h.run(handler->handle(h.request(type, std::move(payload))));
      const auto& reply = reply_of(outcome);
      EXPECT_EQ(reply.type, type + ".result");
      return reply.payload;
    }
    // ADD_FAILURE does not end the test, so the caller goes on with a null payload.
    ADD_FAILURE() << "no handler for " << type;
    return nullptr;
  }

  // The ASSERT leaves only this helper on failure; the calling test goes on.
  void set_meta(std::string_view key, const std::string& value) { ASSERT_TRUE(metrics->store.meta_set(key, value)); }
  // value() throws when the read itself failed, so a broken store is not mistaken for an empty
  // answer.
  std::optional<std::string> meta(std::string_view key) { return metrics->store.meta_get(key).value(); }
  Value extra() { return Value::parse(h.column("SELECT extra_json FROM profile").at(0)); }

  Harness h;
  qel_platform::testing::TempDir dir;
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  // Declared after `dir`, and so destroyed before it: the store lies in that folder. `context` and
  // `handlers` come later still and are gone before both.
  std::shared_ptr<update::SharedStore> metrics;
  std::optional<techlog_index::VolumeSpace> volume = techlog_index::VolumeSpace{500'000'000'000, 900'000'000'000};
  std::vector<Path> asked_volumes;
  int sleeps = 0;
  techlog_index::TechlogIndexContext context;
  std::optional<commands::HandlerEntries> handlers;
};

}  // namespace qel_executor::testing
