/*
 * Drives the handoff between the program and the collector service: replacing the service's
 * binary, restarting it, and keeping it away during work on files. The two sides talk through meta
 * keys in a shared store, where "service_stop_until" asks the service to leave and
 * "service_heartbeat" shows it is alive. No service runs here: the tests write the heartbeat, fake
 * the file copy and count the starts. Sleeping moves a fake clock, so limits of minutes pass at
 * once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_platform/process.hpp"

#include "install_fixture.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/single_writer.hpp"

namespace qel_executor::collector::testing {
namespace {

using qel_observability::Level;
using update::FileWorkHold;
using update::RestartReport;
using update::CollectorUpdateError;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1704067200;  // the fake clock's start

// The service's side is played by the public fields: busy_copies is how many copies still fail,
// run_failure makes the start fail, runs counts start attempts and on_sleep acts between two
// polls.
class Handoff : public ::testing::Test {
 protected:
  Handoff() {
    write_file(source_, "fresh build");
    write_file(staged_, "old build");
    auto opened = qel_metrics_store::MetricsStore::open(root_ / "metrics.sqlite", {}, clock_);
    EXPECT_TRUE(opened);
    shared_ = std::make_shared<update::SharedStore>(std::move(*opened));
  }

  // The callbacks capture the fixture, so the result must not outlive it. Separate calls share the
  // same clock and counters.
  update::Services services() {
    return {.pacing = {.clock = clock_,
                       .sleep =
                           [this](std::chrono::nanoseconds d) {
                             // The clock moves before on_sleep runs, so a heartbeat written there
                             // carries the time after the pause.
                             clock_->advance(d);
                             if (on_sleep) on_sleep();
                           }},
            .run_task = [this]() -> std::expected<void, std::string> {
              runs += 1;
              if (run_failure) return std::unexpected(*run_failure);
              return {};
            },
            .copy = [this](const std::filesystem::path& from, const std::filesystem::path& to) -> std::expected<void, std::error_code> {
              // Fails with the error a system gives for writing to a program that is being
              // executed, then lets the real copy through once the count is used up.
              if (busy_copies > 0) {
                busy_copies -= 1;
                return std::unexpected(std::make_error_code(std::errc::text_file_busy));
              }
              return update::plain_copy()(from, to);
            },
            .own_version = "0.3.8"};
  }
  update::UpdatePlan plan() const { return {.store = shared_, .source = source_, .staged = staged_, .now = kNow}; }

  std::optional<std::string> meta(std::string_view key) { return shared_->store.meta_get(key).value(); }
  // A failed ASSERT here leaves only this helper; the test that called it goes on, marked as
  // failed.
  void set_meta(std::string_view key, std::string value) { ASSERT_TRUE(shared_->store.meta_set(key, value)); }
  std::vector<qel_metrics_store::StoredMoment> moments() {
    return qel_metrics_store::moments::latest_of_kind(shared_->store, "service_update", 10).value();
  }

  // Must stay ahead of the paths below: members are initialised in the order they are declared,
  // and each path is built from the one before.
  qel_platform::testing::TempDir dir_{"handoff-"};
  std::filesystem::path root_ = dir_.path();
  std::filesystem::path source_ = root_ / "program" / "qel-executor";
  std::filesystem::path staged_ = root_ / "data" / "collector" / "qel-executor";
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<update::SharedStore> shared_;
  qel_observability::testing::ScopedCapture logs_;
  int busy_copies = 0;
  int runs = 0;
  std::optional<std::string> run_failure;
  std::function<void()> on_sleep;
};

// The range includes both ends, from the current second to 86'400 seconds ahead. Surrounding space
// and one plus are allowed, while a bare sign, two signs or a number beyond 64 bits mean no
// request.
TEST_F(Handoff, StopRequestIsActiveUntilItsSecondHasPassed) {
  struct Case {
    std::string value;
    bool active;
  };
  const Case cases[] = {
      {std::to_string(kNow), true},       {std::to_string(kNow - 1), false},  {" " + std::to_string(kNow + 5) + "\n", true},
      {"+" + std::to_string(kNow), true}, {"soon", false},                     {"", false},
      {"+", false},                       {"-", false},                        {"99999999999999999999", false},
      {"+-5", false},                     {std::to_string(kNow + 86'400), true}, {std::to_string(kNow + 86'401), false},
  };
  EXPECT_FALSE(update::stop_request_active(shared_->store, kNow));
  for (const auto& c : cases) {
    set_meta("service_stop_until", c.value);
    EXPECT_EQ(update::stop_request_active(shared_->store, kNow), c.active) << c.value;
  }
}

// With no heartbeat and no held lock the service counts as away, so nothing is waited for. The old
// version comes from "service_version", and the update's own stop request is gone at the end.
TEST_F(Handoff, UpdateWhileTheServiceIsAwaySwapsAtOnce) {
  set_meta("service_version", "0.3.1");
  const auto outcome = update::update(plan(), services());
  ASSERT_TRUE(outcome) << update::fmt_update_error(outcome.error());
  EXPECT_EQ(outcome->from, "0.3.1");
  EXPECT_EQ(outcome->to, "0.3.8");
  EXPECT_EQ(outcome->waited_ms, 0u);
  EXPECT_TRUE(outcome->restarted);
  EXPECT_EQ(read_file(staged_), "fresh build");
  EXPECT_EQ(meta("service_stop_until"), std::nullopt);
  EXPECT_EQ(runs, 1);
  const auto written = moments();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].moment.title, "Служба непрерывной записи обновлена: 0.3.1 → 0.3.8");
  EXPECT_EQ(written[0].moment.details, "Двоичный файл службы заменён программой; задание запущено.");
  EXPECT_EQ(written[0].moment.source, "collector");
  EXPECT_EQ(written[0].moment.ts, kNow);
}

// Three busy copies with a pause of one second after each make 3000 ms. A failed start does not
// fail the update, because the binary is already replaced; it shows only in restarted and in the
// moment's details.
TEST_F(Handoff, UpdateWaitsForTheBinaryAndLeavesAFailedStartToTheTrigger) {
  busy_copies = 3;
  run_failure = "задание не запущено";
  const auto outcome = update::update(plan(), services());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->waited_ms, 3000u);
  EXPECT_FALSE(outcome->restarted);
  // Without a stored "service_version" the old version is empty, and the moment and the log each
  // put their own word for unknown in its place.
  EXPECT_EQ(outcome->from, std::nullopt);
  EXPECT_EQ(moments()[0].moment.title, "Служба непрерывной записи обновлена: неизвестна → 0.3.8");
  EXPECT_EQ(moments()[0].moment.details, "Двоичный файл службы заменён программой; задание вернётся по расписанию в течение пяти минут.");
  const auto replaced = logs_->find(Level::Info, "qel::collector::update", "collector service binary replaced");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->field_text("from"), "неизвестно");
}

TEST_F(Handoff, ServiceThatNeverLetsGoKeepsTheOldBinary) {
  // More failures than the 180 s limit leaves room for at one try a second, so the time limit ends
  // the update and not the count.
  busy_copies = 1000;
  const auto outcome = update::update(plan(), services());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(update::fmt_update_error(outcome.error()),
            "служба не остановилась за 180 с — двоичный файл занят: " + std::make_error_code(std::errc::text_file_busy).message());
  EXPECT_EQ(read_file(staged_), "old build");
  // Giving up withdraws the stop request too; left in place, it would keep asking the service to
  // stay away.
  EXPECT_EQ(meta("service_stop_until"), std::nullopt);
  EXPECT_TRUE(moments().empty());
  EXPECT_EQ(runs, 0);
}

TEST_F(Handoff, UpdateRefusedChangesNothing) {
  set_meta("service_stop_until", std::to_string(kNow + 60));
  EXPECT_EQ(update::fmt_update_error(update::update(plan(), services()).error()),
            "служба уже остановлена другим запросом (например, на время работы с индексом техжурнала) — обновление не "
            "начато; повторите позже");
  // The foreign request must survive with its time unchanged, since whoever wrote it still depends
  // on it.
  EXPECT_EQ(meta("service_stop_until"), std::to_string(kNow + 60));

  // Clears the way for the next two refusals, which would otherwise end at the check for a foreign
  // request before the source is looked at.
  ASSERT_TRUE(shared_->store.meta_delete("service_stop_until"));
  ::chmod(source_.c_str(), 0775);
  // Mode 0775 lets the group write to the source file, and the update refuses it.
  EXPECT_EQ(update::update(plan(), services()).error().kind, CollectorUpdateError::Kind::SourceRefused);
  std::filesystem::remove(source_);
  EXPECT_EQ(update::fmt_update_error(update::update(plan(), services()).error()),
            "свежий двоичный файл сборщика не найден: " + source_.string());
  EXPECT_EQ(read_file(staged_), "old build");
  EXPECT_EQ(meta("service_stop_until"), std::nullopt);
}

// A restart asks a running service to leave, polls until it is gone and then starts it. If
// somebody else's request is in force it does neither and reports that the service will return.
TEST_F(Handoff, RestartByTheStateOfTheService) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> heartbeat_age;
    bool active_request;
    int polls_until_gone;  // -1: never goes
    RestartReport::Outcome outcome;
    std::uint64_t waited_ms;
    int runs;
  };
  // A heartbeat 91 s old counts as gone and one of 10 s as running. The waits follow from polls of
  // one second: three polls give 3000 ms, and a service that stays uses up the limit of 60000 ms
  // without a start.
  const Case cases[] = {
      {"during a pause", 0, true, 0, RestartReport::Outcome::WillReturn, 0, 0},
      {"heartbeat 91 s old", 91, false, 0, RestartReport::Outcome::Restarted, 0, 1},
      {"no heartbeat", std::nullopt, false, 0, RestartReport::Outcome::Restarted, 0, 1},
      {"stops after three polls", 10, false, 3, RestartReport::Outcome::Restarted, 3000, 1},
      {"never stops", 10, false, -1, RestartReport::Outcome::StillRunning, 60000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases moved the clock, and the heartbeat ages are reckoned from kNow.
    clock_->set_unix_seconds(kNow);
    runs = 0;
    (void)shared_->store.meta_delete("service_heartbeat");
    (void)shared_->store.meta_delete("service_stop_until");
    if (c.heartbeat_age) set_meta("service_heartbeat", std::to_string(kNow - *c.heartbeat_age));
    if (c.active_request) set_meta("service_stop_until", std::to_string(kNow + 100));
    int polls = 0;
    on_sleep = [&] {
      // The service keeps its heartbeat fresh until it goes.
      if (c.polls_until_gone >= 0 && ++polls >= c.polls_until_gone) {
        (void)shared_->store.meta_delete("service_heartbeat");
      } else {
        set_meta("service_heartbeat", std::to_string(qel_platform::unix_seconds(*clock_)));
      }
    };
    const auto report = update::restart_service(*shared_, services(), kNow);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome, c.outcome);
    EXPECT_EQ(report->waited_ms, c.waited_ms);
    EXPECT_EQ(runs, c.runs);
    // The restart's own request is withdrawn whatever the outcome; one is left only where the case
    // had put it there beforehand.
    EXPECT_EQ(meta("service_stop_until").has_value(), c.active_request);
  }
}

// The lock alone is enough: no heartbeat is written, yet the service counts as running for as long
// as the lock is held, and the wait of 5 s ends without success.
TEST_F(Handoff, HeldAliveLockCountsAsRunning) {
  const auto lock = qel_metrics_store::single_writer::hold_lock_file(
      qel_metrics_store::single_writer::lock_path_for(shared_->store.path()));
  // Two separate conditions: the call had no error, and the lock was really obtained.
  ASSERT_TRUE(lock && *lock);
  EXPECT_TRUE(update::service_running(shared_->store, kNow));
  EXPECT_FALSE(update::wait_for_service_exit(*shared_, services().pacing, 5s, 1s));
}

TEST_F(Handoff, FileWorkHoldAndResume) {
  // Not running: away at once; the request stays until resumed, and no start.
  auto hold = update::hold_service_for_file_work(*shared_, services(), 60s, 1s, kNow, 600, update::StopHolder::Move);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->kind, FileWorkHold::Kind::Away);
  EXPECT_FALSE(hold->was_running);
  EXPECT_EQ(meta("service_stop_until"), std::to_string(kNow + 600));
  // The holder's kind and process identity are kept beside the time, so a later check can tell
  // whether the work that asked is still alive.
  EXPECT_EQ(meta("service_stop_by"), "move " + qel_platform::process::current_process_identity());

  // A second hold over the first is refused, names it and writes nothing.
  const auto second = update::hold_service_for_file_work(*shared_, services(), 60s, 1s, kNow, 30, update::StopHolder::Clear);
  EXPECT_EQ(second->kind, FileWorkHold::Kind::HeldByForeign);
  // The refused caller asked as Clear but gets Move back, the kind of the hold already in force.
  EXPECT_EQ(second->holder, update::StopHolder::Move);
  EXPECT_EQ(meta("service_stop_until"), std::to_string(kNow + 600));
  ASSERT_TRUE(update::resume_after_file_work(*shared_, services(), false));
  EXPECT_EQ(meta("service_stop_until"), std::nullopt);
  EXPECT_EQ(meta("service_stop_by"), std::nullopt);
  EXPECT_EQ(runs, 0);

  // Running and stopping within the limit: resumed with a start.
  set_meta("service_heartbeat", std::to_string(kNow));
  // The heartbeat vanishes during the first pause, as if the service had seen the request and
  // left.
  on_sleep = [&] { (void)shared_->store.meta_delete("service_heartbeat"); };
  hold = update::hold_service_for_file_work(*shared_, services(), 60s, 1s, kNow, 600, update::StopHolder::Move);
  EXPECT_EQ(hold->kind, FileWorkHold::Kind::Away);
  EXPECT_TRUE(hold->was_running);
  // The flag decides about the start: false above left runs at 0, true here makes it 1.
  ASSERT_TRUE(update::resume_after_file_work(*shared_, services(), true));
  EXPECT_EQ(runs, 1);

  // Running past the limit: the request is withdrawn.
  set_meta("service_heartbeat", std::to_string(kNow + 1000));
  on_sleep = nullptr;
  hold = update::hold_service_for_file_work(*shared_, services(), 10s, 1s, kNow, 600, update::StopHolder::Move);
  EXPECT_EQ(hold->kind, FileWorkHold::Kind::DidNotStop);
  EXPECT_EQ(meta("service_stop_until"), std::nullopt);
}

// Only a move's or a clear's request whose process is gone is withdrawn:
// its work ended with that process. A pause or an update keeps its own.
TEST_F(Handoff, ARequestOfAnIndexOperationThatDiedIsWithdrawn) {
  const std::string self = qel_platform::process::current_process_identity();
  struct Case {
    std::string by;
    bool withdrawn;
  };
  // The identity of this very process shows that a live mover keeps its request; for update and
  // pause the identity makes no difference.
  for (const Case& c : {Case{"move 4194305-1", true}, Case{"clear 4194305-1", true}, Case{"move " + self, false},
                        Case{"update 4194305-1", false}, Case{"pause 4194305-1", false}}) {
    set_meta("service_stop_until", std::to_string(kNow + 600));
    set_meta("service_stop_by", c.by);
    EXPECT_EQ(update::withdraw_stale_stop_request(shared_->store).value(), c.withdrawn) << c.by;
    EXPECT_EQ(meta("service_stop_until").has_value(), !c.withdrawn) << c.by;
    // Shows the effect on a new hold: it succeeds after a withdrawal and is refused while the old
    // request stands.
    const auto hold = update::hold_service_for_file_work(*shared_, services(), 60s, 1s, kNow, 600, update::StopHolder::Clear);
    EXPECT_EQ(hold->kind, c.withdrawn ? FileWorkHold::Kind::Away : FileWorkHold::Kind::HeldByForeign) << c.by;
    // Removes whichever request is left, the old one or that of the new hold, before the next
    // case.
    ASSERT_TRUE(update::withdraw_stop_request(shared_->store));
  }
}

}  // namespace
}  // namespace qel_executor::collector::testing
