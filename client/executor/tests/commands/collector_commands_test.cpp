/*
 * Drives the collector commands through the handler table with a real metrics store in a temporary
 * folder, a fake scheduler and a clock that moves when a command sleeps. The commands decide by
 * three things the tests set: the task known to the scheduler, the values the service leaves in
 * the store, and the copy of the program under the data folder. The helpers result and failure
 * send a command and check the envelope, leaving the payload or the error text to the test. The
 * context must be complete before register_table, so a test that changes the scheduler registers
 * again. Queries to the scheduler run on a pool of one thread, which the first two tests block on
 * purpose.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include <boost/asio/thread_pool.hpp>

#include "commands/collector.hpp"
#include "commands/collector_blocking.hpp"
#include "commands/harness.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_platform/scheduler.hpp"
#include "qel_platform/testing/fake_scheduler.hpp"
#include "qel_platform/testing/hanging_systemctl.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

namespace update = ::qel_executor::collector::update;
using qel_observability::Level;
// The time the harness's clock shows at the start. Expected moments such as kNow + 900 hold as
// long as the clock has not been moved.
constexpr std::int64_t kNow = 1704067200;
// The tests count on this build lying between "0.0.1" and "99.0", their older and newer service.
const std::string kOwn(qel_metrics_store::kBuildVersion);

class CollectorCommands : public ::testing::Test {
 protected:
  // Puts the program file in place first, then opens the store, then fills the context and
  // registers last.
  explicit CollectorCommands(bool with_store = true) {
    std::filesystem::create_directories(root_ / "program");
    // The content does not matter, the file must merely exist and be executable. The stream is
    // closed at the end of the statement, before the mode is changed.
    std::ofstream(root_ / "program" / "qel-executor") << "fresh build";
    ::chmod((root_ / "program" / "qel-executor").c_str(), 0755);
    // Otherwise store_ stays null, and the context passes that on as a store that is not open.
    if (with_store) {
      auto opened = qel_metrics_store::MetricsStore::open(root_ / "metrics.sqlite", {}, h_.clock);
      // EXPECT and not ASSERT: the latter returns from the function, which a constructor does not
      // allow.
      EXPECT_TRUE(opened);
      store_ = std::make_shared<update::SharedStore>(std::move(*opened));
    }
    h_.context.metrics = store_;
    h_.context.scheduler = scheduler_;
    h_.context.collector_places = {.data_dir = root_ / "data", .program_folders = {root_ / "program"}};
    // Sleeping moves the fake clock by the same amount, so a command that waits for the service
    // finishes at once and still sees time pass.
    h_.context.pacing = {.clock = h_.clock, .sleep = [this](std::chrono::nanoseconds d) { h_.clock->advance(d); }};
    h_.context.blocking = pool_.get_executor();
    h_.register_table();
  }

  // Takes the payload of a successful command, after checking that the reply's type is the
  // request's with ".result" added.
  Value result(const std::string& type) {
    const auto outcome = h_.send(type, Value::object());
    const auto& envelope = reply_of(outcome);
    EXPECT_EQ(envelope.type, type + ".result");
    return envelope.payload;
  }
  // The counterpart for a refused command. It also pins the code QEL_E_INTERNAL, so the callers
  // compare just the text.
  std::string failure(const std::string& type) {
    const auto outcome = h_.send(type, Value::object());
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.code(), "QEL_E_INTERNAL");
    EXPECT_EQ(error.type(), type);
    return error.detail();
  }
  // Writes what the running service would have left in the store. Needs an open store, so it is
  // not for WithoutStore.
  void set_meta(std::string_view key, const std::string& value) { ASSERT_TRUE(store_->store.meta_set(key, value)); }
  // Where the installer puts its copy. It differs from the file in the program folder, and the
  // commands tell the two apart.
  std::string staged() const { return (root_ / "data" / "collector" / "qel-executor").string(); }

  qel_platform::testing::TempDir dir_{"commands-"};
  // Initialized from dir_, so it has to stay below it.
  std::filesystem::path root_ = dir_.path();
  Harness h_;
  std::shared_ptr<qel_platform::testing::FakeScheduler> scheduler_ = std::make_shared<qel_platform::testing::FakeScheduler>();
  std::shared_ptr<update::SharedStore> store_;
  // Joined before the harness's context goes.
  boost::asio::thread_pool pool_{1};
};

class WithoutStore : public CollectorCommands {
 protected:
  // The base runs the same set-up without opening a store, so the commands meet a null one.
  WithoutStore() : CollectorCommands(false) {}
};

// A systemctl that never answers: the status and the capabilities answer
// when 10 seconds of the program's timer have passed, not before, and say
// that the service manager did not answer.
TEST_F(CollectorCommands, AHungServiceManagerIsAnsweredAfterTheLimit) {
  std::promise<void> release;
  // A shared future can be copied into the runner and waited on by more than one call.
  auto released = release.get_future().share();
  // Held by the scheduler, which outlives this body: the queued query runs
  // while the pool is joined.
  auto asked = std::make_shared<std::atomic<int>>(0);
  h_.context.scheduler = qel_platform::scheduler::systemd::user_scheduler(
      root_ / "units", [released, asked](const std::vector<std::string>&) {
        ++*asked;
        // Blocks the worker thread, not the loop, so the timer can still be served.
        released.wait();
        return std::expected<qel_platform::scheduler::systemd::CommandOutput, std::error_code>(qel_platform::scheduler::systemd::CommandOutput{});
      });
  // Needed because the scheduler in the context was replaced after the fixture had registered its
  // table.
  h_.register_table();
  for (const char* type : {"qel/collector.status", "qel/capabilities.detect"}) {
    SCOPED_TRACE(type);
    std::optional<IpcOutcome> outcome;
    const Envelope request = h_.request(type, Value::object());
    // Spawned by hand, because the test has to move the timer while the command is still pending.
    boost::asio::co_spawn(h_.io, h_.router->dispatch(request), [&](std::exception_ptr, IpcOutcome o) { outcome = std::move(o); });
    h_.poll();
    // One millisecond short of the limit: an answer here would mean that the limit is too short or
    // that the command did not wait.
    h_.timer->advance(std::chrono::seconds(10) - std::chrono::milliseconds(1));
    h_.poll();
    EXPECT_FALSE(outcome);
    h_.timer->advance(std::chrono::milliseconds(1));
    // The answer may take several steps of the loop. run_one handles one of them, and restart is
    // needed because a loop that ran out of work stays stopped.
    while (!outcome) {
      h_.io.restart();
      h_.io.run_one();
    }
    if (std::string_view(type) == "qel/collector.status") {
      EXPECT_EQ(error_of(*outcome).detail(), commands::collector::kTaskQueryTimedOut);
    } else {
      // The detection does not fail as the status does: it answers with the reason in a field of
      // its own and counts the capability as not detected.
      const Value& reply = reply_of(*outcome).payload;
      EXPECT_EQ(reply["collector_detail"], commands::collector::kTaskQueryTimedOut);
      EXPECT_EQ(reply["capabilities"]["continuous_collection"], "not_detected");
    }
  }
  // At least one and not two: the second query may still be waiting behind the first for the
  // single thread.
  EXPECT_GE(asked->load(), 1);
  // Frees the worker, so the pool can be joined when the fixture is destroyed.
  release.set_value();
}

// The hung systemctl is killed at its own deadline, which frees the worker
// and the commands' lock: the next status is asked for and answered.
TEST_F(CollectorCommands, AKilledServiceManagerLeavesTheNextStatusAnswered) {
  qel_platform::testing::HangingSystemctl systemctl(root_);
  // The runner's limit of one second lies well under the ten seconds of the command, so the
  // expected text is that of the stopped systemctl and not kTaskQueryTimedOut.
  h_.context.scheduler = qel_platform::scheduler::systemd::user_scheduler(
      root_ / "units",
      qel_platform::scheduler::systemd::process_runner(std::chrono::seconds{1}, std::make_shared<qel_platform::testing::SteppingClock>()));
  h_.register_table();
  EXPECT_EQ(failure("qel/collector.status"), "команда «systemctl --user show» не ответила вовремя и остановлена");
  EXPECT_EQ(result("qel/collector.status")["task"]["state"], "active");
}

TEST_F(CollectorCommands, StatusWithoutTaskOrHeartbeat) {
  // The whole payload is compared, so a field that is added or renamed fails here. Unknown values
  // are present as null, not left out. The program is found in its folder although nothing is
  // staged yet.
  const Value expected = {
      {"client_version", kOwn},
      {"db_series",
       {{"hint",
         "Вид СУБД, адрес, имя базы и учётную запись задают при первом запуске программы, в разделе «СУБД (учётка "
         "только для чтения)». Из работающей программы их не изменить — обратитесь к тому, кто её ставил."},
        {"on", false},
        {"reason", "Показатели СУБД не собираются: в профиле среды не указан вид СУБД."}}},
      {"executable", (root_ / "program" / "qel-executor").string()},
      {"executable_found", true},
      {"heartbeat_fresh", false},
      {"heartbeat_ts", nullptr},
      {"platform", "linux"},
      {"service_version", nullptr},
      {"staged_executable", staged()},
      {"task",
       {{"executable", nullptr}, {"installed", false}, {"last_result", nullptr}, {"last_run_ts", nullptr},
        {"principal", nullptr}, {"state", nullptr}}},
      {"task_executable_staged", false},
      {"update_action", "not_installed"},
      {"writer_role", nullptr},
  };
  EXPECT_EQ(result("qel/collector.status"), expected);
  EXPECT_TRUE(h_.logs->contains(Level::Info, "qel::ipc", "collector.status"));
}

TEST_F(CollectorCommands, UpdateActionByVersionsAndTheTasksProgram) {
  struct Case {
    std::optional<std::string> service_version;
    bool task_runs_staged;
    std::string action;
  };
  // Without a stored version there is nothing to compare, and the task counts as up to date. An
  // older service is replaced if the task runs the staged copy; if it runs another file, replacing
  // the copy would not reach it, so a new installation is asked for.
  const Case cases[] = {
      {std::nullopt, true, "up_to_date"}, {"0.0.1", true, "replace"},          {"0.0.1", false, "needs_reinstall"},
      {"99.0", true, "service_newer"},    {kOwn, true, "up_to_date"},
  };
  ASSERT_TRUE(scheduler_->register_task({.name = "qel-collector", .program = staged()}, root_));
  for (const auto& c : cases) {
    (void)store_->store.meta_delete("service_version");
    // The version of the case before was deleted just above, so the case without one really finds
    // none.
    if (c.service_version) set_meta("service_version", *c.service_version);
    // The override changes which program the registered task reports, without registering it
    // again.
    if (c.task_runs_staged) scheduler_->executable_override.reset();
    else scheduler_->executable_override = "/elsewhere/qel-executor";
    const auto status = result("qel/collector.status");
    EXPECT_EQ(status["update_action"], c.action) << c.service_version.value_or("none");
    EXPECT_EQ(status["task_executable_staged"], c.task_runs_staged);
  }
}

TEST_F(CollectorCommands, HeartbeatIsFreshForNinetySeconds) {
  // The limit is inclusive: 90 seconds is fresh, 91 is not. An age of -30 is a heartbeat 30
  // seconds ahead of the clock, and it counts as fresh.
  for (const auto& [age, fresh] : {std::pair{90, true}, std::pair{91, false}, std::pair{-30, true}}) {
    set_meta("service_heartbeat", std::to_string(kNow - age));
    const auto status = result("qel/collector.status");
    EXPECT_EQ(status["heartbeat_fresh"], fresh) << age;
    EXPECT_EQ(status["heartbeat_ts"], kNow - age);
  }
}

TEST_F(CollectorCommands, PauseAsksTheServiceAwayForFifteenMinutesOnce) {
  EXPECT_EQ(result("qel/collector.pause"), (Value{{"requested", true}, {"until", kNow + 900}}));
  // The store keeps the moment as decimal text, and it equals the one in the reply.
  EXPECT_EQ(store_->store.meta_get("service_stop_until").value(), std::to_string(kNow + 900));
  // The first pause still holds, so the second is refused and does not extend it.
  EXPECT_EQ(failure("qel/collector.pause"),
            "служба непрерывной записи уже остановлена другим запросом (например, на время работы с индексом техжурнала) "
            "— пауза не записана; повторите позже");
}

TEST_F(CollectorCommands, DbSeriesAreOffWithoutAnOpenClientDatabase) {
  // The dependencies are put together by hand, since the harness has a client database open.
  const commands::collector::Deps deps{
      .installer = std::make_shared<const collector::install::Installer>(scheduler_, h_.context.collector_places, h_.clock),
      .db_series = commands::collector::collector_db_series,
      .stamp = {h_.clock, h_.random},
  };
  const auto status = commands::collector::collector_status(deps, commands::collector::ProfileView{});
  ASSERT_TRUE(status);
  // Both texts are null, unlike the status with an open database but no DBMS kind, which explains
  // itself.
  EXPECT_EQ((*status)["db_series"], (Value{{"hint", nullptr}, {"on", false}, {"reason", nullptr}}));
}

TEST_F(WithoutStore, PauseWithoutStoreRequestsNothing) {
  // A missing store is answered with requested false, not with an error.
  EXPECT_EQ(result("qel/collector.pause"), (Value{{"requested", false}, {"until", nullptr}}));
}

TEST_F(WithoutStore, RestartNeedsTheStoreOnlyWithATask) {
  // Without a task the answer is settled before the store is needed, so its absence does no harm.
  EXPECT_EQ(result("qel/collector.restart"), (Value{{"outcome", "not_installed"}, {"waited_ms", 0}}));
  ASSERT_TRUE(scheduler_->register_task({.name = "qel-collector"}, root_));
  EXPECT_EQ(failure("qel/collector.restart"), "хранилище рядов не открыто");
}

TEST_F(CollectorCommands, RestartStartsAGoneServiceAtOnce) {
  ASSERT_TRUE(scheduler_->register_task({.name = "qel-collector"}, root_));
  // No heartbeat is stored, so there is no running service to wait for, and waited_ms is 0.
  EXPECT_EQ(result("qel/collector.restart"), (Value{{"outcome", "restarted"}, {"waited_ms", 0}}));
  EXPECT_EQ(scheduler_->calls.back(), "run qel-collector");
}

TEST_F(CollectorCommands, RestartDuringAPauseIsLeftToTheTrigger) {
  ASSERT_TRUE(scheduler_->register_task({.name = "qel-collector"}, root_));
  ASSERT_EQ(result("qel/collector.pause")["requested"], true);
  EXPECT_EQ(result("qel/collector.restart"), (Value{{"outcome", "will_return"}, {"waited_ms", 0}}));
  // The last call is a query and no run follows: starting the task now would cut short the pause
  // that was asked for.
  EXPECT_EQ(scheduler_->calls.back(), "query qel-collector");
}

TEST_F(CollectorCommands, InstallRepliesWithTheReportAndTheStatusAfterIt) {
  const auto payload = result("qel/collector.install");
  // The report names the staged copy as the executable, not the file in the program folder it was
  // made from.
  EXPECT_EQ(payload["report"], (Value{{"detail", "задание qel-collector зарегистрировано от имени ivan (пользовательская служба systemd) и запущено"},
                                      {"executable", staged()},
                                      {"platform", "linux"},
                                      {"task_name", "qel-collector"}}));
  EXPECT_EQ(payload["status"]["task"]["installed"], true);
  EXPECT_EQ(payload["status"]["task_executable_staged"], true);
  // The fake scheduler starts no real service, so no version is stored, which counts as up to
  // date.
  EXPECT_EQ(payload["status"]["update_action"], "up_to_date");
}

TEST_F(CollectorCommands, InstallFailuresCarryTheirTexts) {
  // Set in advance, so registration fails as if the user had declined the request for higher
  // rights.
  scheduler_->register_error = qel_platform::scheduler::SchedulerError::of(qel_platform::scheduler::SchedulerError::Kind::ElevationDeclined);
  EXPECT_EQ(failure("qel/collector.install"), "запрос на повышение прав отклонён — задание не изменено");
  EXPECT_TRUE(h_.logs->contains(Level::Warn, "qel::ipc", "collector task operation failed"));

  // 99.0 is greater than this build, so the copy itself is refused, with both versions in the
  // text.
  set_meta("service_version", "99.0");
  EXPECT_EQ(failure("qel/collector.install"),
            "копия сборщика не принята: установленная служба новее этой программы (99.0 > " + kOwn + ") — старая копия её не заменит");

  (void)store_->store.meta_delete("service_version");
  // The newer version was deleted first, otherwise its refusal could hide the missing file.
  std::filesystem::remove(root_ / "program" / "qel-executor");
  EXPECT_EQ(failure("qel/collector.install"), "двоичный файл сборщика не найден: qel-executor");
}

TEST_F(CollectorCommands, UninstallRemovesTaskAndCopy) {
  // Index 0 is the reply, so the test stops here if there is nothing installed to remove.
  ASSERT_TRUE(h_.send("qel/collector.install", Value::object()).value.index() == 0);
  const auto payload = result("qel/collector.uninstall");
  EXPECT_EQ(payload["report"]["detail"], "задание qel-collector остановлено и снято; копия сборщика удалена");
  EXPECT_EQ(payload["status"]["task"]["installed"], false);
  EXPECT_FALSE(std::filesystem::exists(staged()));
}

TEST_F(CollectorCommands, UpdateOnlyReplacesAnOlderStagedService) {
  const auto idle = result("qel/collector.update");
  // Having nothing to update is a normal reply, with a null report.
  EXPECT_EQ(idle["action"], "not_installed");
  EXPECT_EQ(idle["report"], nullptr);

  ASSERT_TRUE(h_.send("qel/collector.install", Value::object()).value.index() == 0);
  set_meta("service_version", "0.0.1");
  // The idle update above may have logged the same message, so the log is emptied to make the
  // event below belong to the real one.
  h_.logs->clear();
  const auto payload = result("qel/collector.update");
  EXPECT_EQ(payload["action"], "replace");
  EXPECT_EQ(payload["report"], (Value{{"executable", staged()}, {"from", "0.0.1"}, {"restarted", true}, {"to", kOwn}, {"waited_ms", 0}}));
  // Still "replace" after a successful update: the version in the store is written by the service,
  // which does not really run here, so "0.0.1" stays.
  EXPECT_EQ(payload["status"]["update_action"], "replace");
  const auto logged = h_.logs->find(Level::Info, "qel::ipc", "collector.update");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->field_text("replaced"), "true");
}

TEST_F(CollectorCommands, UpdateRefusesWhileAnotherStopRequestHolds) {
  ASSERT_TRUE(h_.send("qel/collector.install", Value::object()).value.index() == 0);
  set_meta("service_version", "0.0.1");
  // A stop request that ends a minute from now still holds, so the update must leave it untouched
  // and give up.
  set_meta("service_stop_until", std::to_string(kNow + 60));
  EXPECT_EQ(failure("qel/collector.update"),
            "служба уже остановлена другим запросом (например, на время работы с индексом техжурнала) — обновление не "
            "начато; повторите позже");
  EXPECT_TRUE(h_.logs->contains(Level::Warn, "qel::ipc", "collector service update failed"));
}

TEST_F(WithoutStore, UpdateWithoutStoreStillReplies) {
  // With no task there is nothing that needs the store, so the command replies as usual.
  EXPECT_EQ(result("qel/collector.update")["action"], "not_installed");
}

TEST(UpdateActionText, OnlyTheFiveTextsAreRead) {
  using commands::collector::deserialize_binary_state;
  // Read and written back, so the two directions cannot drift apart unnoticed.
  for (const std::string text : {"not_installed", "up_to_date", "replace", "service_newer", "needs_reinstall"}) {
    const auto action = deserialize_binary_state(text);
    ASSERT_TRUE(action) << text;
    EXPECT_EQ(commands::collector::to_string(*action), text);
  }
  // The match is exact: neither case nor a leading space is forgiven, and an unknown text gives no
  // value instead of a default.
  for (const std::string text : {"Replace", " replace", "", "unknown"}) EXPECT_FALSE(deserialize_binary_state(text)) << text;
}

}  // namespace
}  // namespace qel_executor::testing
