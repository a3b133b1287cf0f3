// The guard's live pieces: where the 1C server runs, which volume holds the
// own store, the shrink asked of the collector thread, the request link and
// the task's ends.
#include <gtest/gtest.h>

#include "async_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_executor/collector/disk_guard/live.hpp"
#include "qel_executor/collector/disk_guard/task.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_executor::collector::disk_guard {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qel_exec_core::local_host::LocalHost;
using Json = nlohmann::json;

LocalHost this_machine() {
  return LocalHost{{asio::ip::make_address("10.0.0.5"), asio::ip::make_address("127.0.0.1")}, std::string("srv1c")};
}

TEST(DiskGuardLive, WhetherTheServerIsThisMachine) {
  struct Case {
    Json extra;
    // Three outcomes: true for this machine, false for another one, and nullopt when the profile
    // gives nothing that can be compared.
    std::optional<bool> local;
  };
  for (const Case& c : {
           // The first two rows differ in server_os alone: windows, trimmed and in lower case,
           // selects winrm_host, while linux selects ssh_host. An address can be judged directly,
           // even ::1, which is not in the list. A name such as db.example stays undecided until
           // os_hostname settles it. " SRV1C.corp " matches srv1c after trimming, lowering and
           // cutting the domain, and it outweighs a foreign address. Blank strings count as
           // absent, and an extra that is not an object yields nullopt.
           Case{Json{{"server_os", " WinDows "}, {"winrm_host", "10.0.0.5"}, {"ssh_host", "10.9.9.9"}}, true},
           Case{Json{{"server_os", "linux"}, {"winrm_host", "10.0.0.5"}, {"ssh_host", "10.9.9.9"}}, false},
           Case{Json{{"ssh_host", "[::1]"}}, true},
           Case{Json{{"ssh_host", "10.9.9.9"}}, false},
           Case{Json{{"ssh_host", "db.example"}}, std::nullopt},
           Case{Json{{"ssh_host", "10.9.9.9"}, {"os_hostname", " SRV1C.corp "}}, true},
           Case{Json{{"ssh_host", "db.example"}, {"os_hostname", "other"}}, false},
           Case{Json{{"ssh_host", "  "}, {"os_hostname", ""}}, std::nullopt},
           Case{Json::array(), std::nullopt},
       }) {
    EXPECT_EQ(live::decide_local(c.extra, this_machine()), c.local) << c.extra.dump();
  }
}

// The first argument says whether the server is local. False settles the answer even for equal
// mounts, and an unknown stays unknown. When it is true the mounts are compared without case or
// trailing separator, so "D:\" equals "d:", and a missing store mount gives nullopt.
TEST(DiskGuardLive, SameVolume) {
  EXPECT_EQ(live::same_volume(true, std::string("D:\\"), "d:"), true);
  EXPECT_EQ(live::same_volume(true, std::string("/"), "/data/"), false);
  EXPECT_EQ(live::same_volume(true, std::nullopt, "/"), std::nullopt);
  EXPECT_EQ(live::same_volume(false, std::string("/"), "/"), false);
  EXPECT_EQ(live::same_volume(std::nullopt, std::string("/"), "/"), std::nullopt);
  // "/var/li" stands last and is a plain text prefix of the store path, so taking the last prefix
  // match would pick it. The longest mount that holds the path must win, with "/" as the fallback.
  // A relative path lies under no mount and gives nullopt.
  const std::vector<qel_platform::MountedVolume> volumes{{"/", 1, 2}, {"/var/lib", 1, 2}, {"/var/li", 1, 2}};
  EXPECT_EQ(live::store_mountpoint("/var/lib/qel/metrics.sqlite", volumes), "/var/lib");
  EXPECT_EQ(live::store_mountpoint("/home/u/metrics.sqlite", volumes), "/");
  EXPECT_EQ(live::store_mountpoint("relative.sqlite", volumes), std::nullopt);
}

// A sample is matched by its key: with D published, asking for E gives nothing, just as an empty
// cell does. Otherwise one volume's mount point could be used for another.
TEST(DiskGuardLive, CurrentSampleOnlyOfThatVolume) {
  remote_disk::SampleCell cell;
  EXPECT_FALSE(live::current_sample(cell, "disk.1c_D.free"));
  cell.publish(remote_disk::TechlogDiskSample{.key = "disk.1c_D.free", .mountpoint = "D:\\"});
  EXPECT_EQ(live::current_sample(cell, "disk.1c_D.free")->mountpoint, "D:\\");
  EXPECT_FALSE(live::current_sample(cell, "disk.1c_E.free"));
}

// Runs the shrink request by hand: the test plays the collector thread by taking from the queue,
// moves time through the timer and polls the io_context to let the coroutine continue. requests
// and timer must stay declared before env, whose initializer copies them.
struct Rig {
  asio::io_context io;
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<RequestQueue> requests = std::make_shared<RequestQueue>();
  live::Live env{live::LiveDeps{.samples = std::make_shared<remote_disk::SampleCell>(),
                                .requests = requests,
                                .timer = timer}};
  // Empty until the coroutine has finished. The inner value then tells a report from an error,
  // which is why the tests check both levels.
  std::optional<ShrinkAnswer> answer;

  // One poll carries the coroutine to its first wait, by which time the request is in the queue.
  // The lambda writes to answer through this, so the rig has to stay in place while the coroutine
  // is pending.
  void start_shrink() {
    asio::co_spawn(io, [this]() -> asio::awaitable<void> { answer = co_await env.shrink_own_store(); }, asio::detached);
    io.poll();
  }
};

TEST(DiskGuardLive, ShrinkAnswers) {
  Rig rig;
  rig.start_shrink();
  auto taken = rig.requests->take_all();
  ASSERT_EQ(taken.size(), 1u);
  // The reply travels inside the request. Answering it does not resume the coroutine on the spot;
  // the poll that follows does. The second number of the report comes back as disk_freed_bytes.
  std::get<ShrinkRequest>(taken[0]).reply.answer(ShrinkReport{1, 2, true});
  rig.io.poll();
  ASSERT_TRUE(rig.answer && *rig.answer);
  EXPECT_EQ((*rig.answer)->disk_freed_bytes, 2);
}

TEST(DiskGuardLive, ShrinkFailures) {
  {
    Rig rig;
    rig.start_shrink();
    // The returned list is a temporary, so the request and its reply are destroyed at the end of
    // this statement. That destruction has to wake the waiting side with an error, or it would sit
    // out the full timeout.
    rig.requests->take_all();  // dropped unanswered
    rig.io.poll();
    ASSERT_TRUE(rig.answer);
    EXPECT_EQ(rig.answer->error(), "поток уборки не принял урезание");
  }
  {
    Rig rig;
    rig.start_shrink();
    // 119 s is one second short of the limit, and nothing may have been answered yet. One more
    // second makes exactly 120 s, which already counts as timed out.
    rig.timer->advance(119s);
    rig.io.poll();
    EXPECT_FALSE(rig.answer);
    rig.timer->advance(1s);
    rig.io.poll();
    ASSERT_TRUE(rig.answer);
    EXPECT_EQ(rig.answer->error(), "урезание не уложилось в две минуты");
  }
  {
    Rig rig;
    // With the queue closed beforehand the request is refused at once, so the poll inside
    // start_shrink is enough and no time has to pass.
    rig.requests->close();
    rig.start_shrink();
    ASSERT_TRUE(rig.answer);
    EXPECT_EQ(rig.answer->error(), "сборщик остановлен");
  }
}

// One request gets through and two are refused, whether or not they carry a value. Exactly two
// warnings also show that the delivered request logged nothing under this target.
TEST(DiskGuardLive, RequestsAfterTheCollectorEndedAreDroppedWithAWarning) {
  qel_observability::testing::ScopedCapture logs;
  RequestQueue queue;
  live::send_request(queue, MarkRequest{"x"});
  EXPECT_EQ(queue.take_all().size(), 1u);
  queue.close();
  live::send_request(queue, MarkRequest{"y"});
  live::send_request(queue, MarkRequest{std::nullopt});
  const auto warned = logs->with_target("qel::collector::disk_guard");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].message, "disk guard: collector gone; request dropped");
}

namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;

// The live environment over a profile, a fake "1d-er" and a scripted machine.
struct LiveRig {
  LiveRig() {
    deps.launcher = launcher_ns::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
                                              std::make_shared<qel_keyring::testing::NoSecrets>());
    // Replaces the program to start with the fake server and passes its script through the
    // environment. extra_tools announces disk_usage_by_path, and tools fixes its reply at 4096
    // bytes, the size expected later for the techlog.
    deps.launcher.spawner = [](launcher_ns::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> t) {
      plan.entry.program = qel_fakes::mcp_server::program_path();
      plan.env.push_back(qel_fakes::mcp_server::script_env(Json{
          {"extra_tools", Json::array({Json{{"name", "disk_usage_by_path"}}})},
          {"tools", {{"disk_usage_by_path", {{"structured", {{"paths", Json::array({Json{{"size_bytes", 4096}}})}}}}}}}}));
      return launcher_ns::launch(std::move(plan), std::move(t));
    };
    auto handle = qel_exec_core::db::open_in_memory();
    EXPECT_TRUE(handle.has_value());
    deps.db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    deps.samples = samples;
    deps.store_path = "/srv/qel/metrics.sqlite";
    deps.requests = std::make_shared<RequestQueue>();
    deps.local_host = this_machine;
    // Both mounts contain the store path /srv/qel/metrics.sqlite; the longer one, /srv, is the
    // volume the test expects in the log.
    deps.volumes = [] {
      return std::expected<std::vector<qel_platform::MountedVolume>, std::error_code>(
          std::vector<qel_platform::MountedVolume>{{"/", 1, 2}, {"/srv", 1, 2}});
    };
  }
  // Runs before the members are destroyed, so the launcher drops its "1d-er" entry while io still
  // exists.
  ~LiveRig() { deps.launcher.evict("1d-er"); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_task(io, std::move(task));
  }
  // Commits the profile to the same in-memory database that deps holds, so an environment built
  // earlier finds it on its next read.
  void profile(const Json& extra) { testing::commit_profile(io, *deps.db, qel_platform::testing::FakeClock(), "t", extra); }

  asio::io_context io;
  // Shared with deps.samples: what a test publishes here is visible to an environment already
  // built from deps.
  std::shared_ptr<remote_disk::SampleCell> samples = std::make_shared<remote_disk::SampleCell>();
  live::LiveDeps deps;
};

// The inputs arrive one at a time, so each early call shows what a missing one does: without a
// sample or without a profile the check stays undecided instead of answering false.
TEST(DiskGuardLive, StoreVolumeAndUsageOfTheTechlogVolume) {
  qel_observability::testing::ScopedCapture logs;
  LiveRig rig;
  live::Live env(rig.deps);
  EXPECT_EQ(rig.run(env.store_volume_check("disk.1c_srv.free")), std::nullopt);  // no sample yet
  rig.samples->publish(remote_disk::TechlogDiskSample{.key = "disk.1c_srv.free", .mountpoint = "/srv/"});
  EXPECT_EQ(rig.run(env.store_volume_check("disk.1c_srv.free")), std::nullopt);  // no profile
  // A failed snapshot still carries the mount point, because that comes from the sample and not
  // from the profile.
  const UsageSnapshot unread = rig.run(env.snapshot("disk.1c_srv.free", std::string("/srv/1c/logs"), false));
  EXPECT_EQ(unread.error, "профиль не прочитан");
  EXPECT_EQ(unread.mountpoint, "/srv/");
  rig.profile(Json{{"ssh_host", "10.0.0.5"}});
  EXPECT_EQ(rig.run(env.store_volume_check("disk.1c_srv.free")), true);
  const auto checked = logs->find(qel_observability::Level::Info, "qel::collector::disk_guard", "disk guard: store volume checked");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->field_text("same"), "Some(true)");
  EXPECT_EQ(checked->field_text("store_mount"), "/srv");
  const UsageSnapshot usage = rig.run(env.snapshot("disk.1c_srv.free", std::string("/srv/1c/logs"), true));
  EXPECT_FALSE(usage.error);
  // The two sizes have different sources: the techlog's is the tool's scripted 4096, while the
  // store is measured as a file, and a missing file counts as 0 bytes without making the snapshot
  // fail.
  ASSERT_EQ(usage.paths.size(), 2u);
  EXPECT_EQ(usage.paths[0].what, "techlog");
  EXPECT_EQ(usage.paths[0].size_bytes, 4096u);
  EXPECT_EQ(usage.paths[1].what, "metrics_store");
  EXPECT_EQ(usage.paths[1].path, "/srv/qel/metrics.sqlite");
  EXPECT_EQ(usage.paths[1].size_bytes, 0u);  // no such file here
}

// Answers every question at once with an empty result, so the task can run without a profile, a
// launcher or a store. The count of sent requests is the one trace it keeps.
class NoEnv final : public GuardEnvironment {
 public:
  asio::awaitable<std::optional<bool>> store_volume_check(std::string) override { co_return std::nullopt; }
  asio::awaitable<ShrinkAnswer> shrink_own_store() override { co_return ShrinkReport{}; }
  asio::awaitable<UsageSnapshot> snapshot(std::string, std::optional<std::string>, bool) override { co_return UsageSnapshot{}; }
  asio::awaitable<UndoOutcome> undo_techlog(std::string) override { co_return undo::NothingOurs{}; }
  void send(GuardRequest) override { ++sent; }
  int sent = 0;
};

TEST(DiskGuardTask, EndsWhenTheCollectorGoesOrTheServiceStops) {
  qel_observability::testing::ScopedCapture logs;
  for (const bool by_stop : {false, true}) {
    asio::io_context io;
    auto verdicts = std::make_shared<VerdictChannel>(io.get_executor());
    auto stop = std::make_shared<StopSignal>(io.get_executor());
    auto env = std::make_shared<NoEnv>();
    auto ended = std::make_shared<bool>(false);
    // The completion handler receives a null exception pointer when the task returns normally, so
    // both ways of ending must be ordinary returns. The flag is shared because the handler keeps
    // its own reference to it.
    asio::co_spawn(io, task::run(verdicts, GuardState{}, env, stop, std::make_shared<qel_platform::testing::FakeClock>()),
                   [ended](std::exception_ptr e) {
                     EXPECT_FALSE(e);
                     *ended = true;
                   });
    io.poll();
    // One verdict leads to exactly one request, and the task goes on waiting afterwards. That
    // proves it was alive and working before it is told to end.
    ASSERT_TRUE(verdicts->send(GuardMessage{{}, {}, qel_exec_history::collector::thresholds_watch::verdict::Normal{}, MarkState::Stored}));
    io.poll();
    EXPECT_EQ(env->sent, 1);
    EXPECT_FALSE(*ended);
    if (by_stop) {
      stop->stop();
    } else {
      verdicts->close_sender();
    }
    io.poll();
    EXPECT_TRUE(*ended);
    // In the stop case nobody closed the sender, so the refusal follows from the task having
    // ended: a later verdict is turned away, not queued for no one.
    EXPECT_FALSE(verdicts->send(GuardMessage{}));
    EXPECT_EQ(logs->contains(qel_observability::Level::Info, "qel::collector::disk_guard", "disk guard stopped: collector gone"),
              true);
  }
}

}  // namespace
}  // namespace qel_executor::collector::disk_guard
