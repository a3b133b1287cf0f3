// The guard's episode state against sequences of verdicts, over a scripted
// environment, and the moment, mark and forecast it writes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>

#include "qel_base/json.hpp"
#include "qel_executor/collector/disk_guard/guard.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::disk_guard {
namespace {

namespace asio = boost::asio;
using qel_base::json::Value;

// Answers the guard from preset values and records each question and request as one line of text,
// so a test can compare both the actions and their order.
class ScriptedEnv final : public GuardEnvironment {
 public:
  // Left empty, it means the volume of the own store could not be determined. The guard then goes
  // on without a shrink, which is why the usual expected log has none.
  std::optional<bool> same;
  // The fields are the bytes freed in the database, the bytes freed on disk and whether the
  // checkpoint was completed.
  ShrinkAnswer shrink = ShrinkReport{10, 2097152, true};
  std::deque<UndoOutcome> outcomes;
  std::vector<std::string> log;  // what was asked and sent, in order

  asio::awaitable<std::optional<bool>> store_volume_check(std::string key) override {
    log.push_back("check " + key);
    co_return same;
  }
  asio::awaitable<ShrinkAnswer> shrink_own_store() override {
    log.push_back("shrink");
    co_return shrink;
  }
  asio::awaitable<UsageSnapshot> snapshot(std::string, std::optional<std::string>, bool include_store) override {
    log.push_back(include_store ? "usage with store" : "usage");
    co_return UsageSnapshot{{{7, "D:\\logs", "techlog"}}, "D:\\", std::nullopt};
  }
  asio::awaitable<UndoOutcome> undo_techlog(std::string reason) override {
    log.push_back("undo " + reason);
    // Once the scripted outcomes are used up, switching the techlog off succeeds, so a test lists
    // just the failures that come first.
    UndoOutcome out = undo::Reverted{5};
    if (!outcomes.empty()) {
      out = outcomes.front();
      outcomes.pop_front();
    }
    co_return out;
  }
  void send(GuardRequest request) override {
    if (auto* m = std::get_if<MomentRequest>(&request)) log.push_back("moment " + m->moment.title);
    // A mark request without text removes the stored mark and is logged as "clear".
    if (auto* m = std::get_if<MarkRequest>(&request)) log.push_back(m->text ? "mark " + *m->text : "clear");
    if (std::holds_alternative<ShrinkRequest>(request)) log.push_back("shrink request");
  }
  // Empties the log as it returns it, so the next comparison covers just the messages handled
  // since.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

namespace verdict = qel_exec_history::collector::thresholds_watch::verdict;
using NormalVerdict = verdict::Normal;
using PendingVerdict = verdict::Pending;

RedVerdict red_verdict() { return RedVerdict{5.46, "disk.1c_D.free", "D:\\logs", 812.04, 1024}; }
verdict::AlarmHeld red(std::string key = "disk.1c_D.free") {
  return verdict::AlarmHeld{true, 5.46, std::move(key), "D:\\logs", 812.04, 1024};
}

// The defaults describe a store without a mark and a techlog that was not reopened. The argument
// order differs from the field order, so the mark state can be given without the two times.
GuardMessage message(DiskVerdict verdict, MarkState stored = MarkState::None, std::optional<std::int64_t> mark_ts = {},
                     std::optional<std::int64_t> reopened = {}) {
  return GuardMessage{mark_ts, reopened, std::move(verdict), stored};
}

// The hours are rounded to one decimal, 5.46 to 5.5, and the megabytes to whole numbers, 812.04 to
// 812. The same text also serves as the reason given to the undo.
const std::string kForecast = "на томе техжурнала осталось 812 МБ при пороге 1024 МБ; при нынешнем росте место кончится примерно через 5.5 ч";
const std::string kTitle = "Том техжурнала (D:\\logs): место кончается, техжурнал выключен";

// Keeps the guard's state and environment across messages; an episode exists just as long as one
// of these objects is reused.
struct Guard {
  asio::io_context io;
  StopSignal stop{io.get_executor()};
  GuardState state;
  ScriptedEnv env;

  void handle(GuardMessage m, std::int64_t now) {
    // Rethrowing carries an exception of the coroutine out of run and fails the test, where a
    // detached start would swallow it.
    asio::co_spawn(io, handle_message(state, env, stop, std::move(m), now), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run();
  }
  // The full log of a fresh red when the own volume is unknown. The techlog is switched off before
  // usage is gathered, and the mark comes last, after the moment. The time of the message ends up
  // in the mark.
  std::vector<std::string> acted(std::int64_t now) {
    return {"check disk.1c_D.free", "undo " + kForecast, "usage", "moment " + kTitle,
            R"(mark {"key":"disk.1c_D.free","outcome":"reverted","ts":)" + std::to_string(now) + "}"};
  }
};

TEST(DiskGuardEpisode, AFreshRedActsOnceAndLeavesMomentThenMark) {
  Guard g;
  g.handle(message(red()), 1000);
  EXPECT_EQ(g.env.take(), g.acted(1000));
  // The guard has sent its mark, but the store does not show it yet. A missing mark must not count
  // as a new episode at this point, or the guard would act twice.
  g.handle(message(red(), MarkState::None), 1010);  // the mark not yet in the store
  g.handle(message(red(), MarkState::Stored), 1020);
  // A pending verdict neither acts nor ends the episode.
  g.handle(message(PendingVerdict{}, MarkState::Stored), 1030);
  EXPECT_TRUE(g.env.take().empty());
  EXPECT_EQ(g.state.mark, EpisodeMark::Seen);
}

TEST(DiskGuardEpisode, Sequences) {
  struct Step {
    // The log holds what this one message causes, not the sum since the start of the case.
    GuardMessage message;
    std::int64_t now;
    std::vector<std::string> log;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::deque<UndoOutcome> outcomes = {};
  };
  // Used just to build expected logs; it handles no message itself.
  Guard proto;
  const auto clear = std::vector<std::string>{"clear"};
  const auto failed_moment = "moment Том техжурнала (D:\\logs): место кончается, выключить техжурнал не удалось";
  // A failed undo is retried 600 s later: after the failure at 10 the red at 609 does nothing and
  // the one at 610 tries again. The second failure sends no second moment, and the attempt at 1210
  // succeeds and writes both moment and mark. A red that finds a stored mark on its first message
  // adopts that episode without acting.
  const std::vector<Case> cases{
      {"red_normal_red", {{message(red()), 10, proto.acted(10)}, {message(NormalVerdict{}, MarkState::Stored), 20, clear},
                          {message(red()), 30, proto.acted(30)}}},
      {"normal_without_episode", {{message(NormalVerdict{}), 10, {}}}},
      {"adopts_a_stored_mark", {{message(red(), MarkState::Stored, 5), 10, {}}, {message(red(), MarkState::Stored, 5), 20, {}}}},
      {"unreadable_mark_is_fresh", {{message(red(), MarkState::Unreadable), 10, proto.acted(10)}}},
      {"failed_twice_one_moment",
       {{message(red()), 10, {"check disk.1c_D.free", "undo " + kForecast, "usage", failed_moment}},
        {message(red()), 609, {}},
        {message(red()), 610, {"check disk.1c_D.free", "undo " + kForecast}},
        {message(red()), 1210, proto.acted(1210)}},
       {undo::Failed{"x"}, undo::Failed{"y"}}},
      {"reopened_after_the_episode",
       {{message(red()), 10, proto.acted(10)},
        {message(red(), MarkState::Stored, 10, 15), 20, [&] {
           // The techlog was reopened at 15, after the mark of 10 and not later than now, 20. The
           // old mark is therefore cleared first and the whole sequence runs again; a reopening
           // time of 99 would lie in the future and is ignored.
           auto out = clear;
           for (auto& line : proto.acted(20)) out.push_back(line);
           return out;
         }()}}},
      {"reopened_in_the_future_is_ignored", {{message(red()), 10, proto.acted(10)}, {message(red(), MarkState::Stored, 10, 99), 20, {}}}},
      {"another_volume_is_a_fresh_red",
       {{message(red()), 10, proto.acted(10)},
        {message(red("disk.1c_E.free")), 20,
         {"check disk.1c_E.free", "undo " + kForecast, "usage", "moment " + kTitle,
          R"(mark {"key":"disk.1c_E.free","outcome":"reverted","ts":20})"}}}},
      {"a_vanished_mark_resets_the_episode",
       {{message(red()), 10, proto.acted(10)}, {message(PendingVerdict{}, MarkState::Stored), 20, {}},
        {message(red(), MarkState::None), 30, proto.acted(30)}}},
  };
  for (const Case& c : cases) {
    // A new guard for each case, so no episode leaks into the next; the steps within a case build
    // on one another.
    Guard g;
    g.env.outcomes = c.outcomes;
    for (const Step& step : c.steps) {
      g.handle(step.message, step.now);
      EXPECT_EQ(g.env.take(), step.log) << c.name << " at " << step.now;
    }
  }
}

TEST(DiskGuardEpisode, AnIncompleteCheckpointShrinksAgainOnLaterReds) {
  Guard g;
  g.env.same = true;
  // The last value says that the checkpoint was not completed, which leaves the shrink owed
  // although the techlog is already off.
  g.env.shrink = ShrinkReport{1, 5, false};
  g.handle(message(red()), 10);
  EXPECT_EQ(g.env.take()[1], "shrink");
  g.env.shrink = ShrinkReport{1, 5, true};
  g.handle(message(red()), 20);
  // The later red repeats just the volume check and the shrink. The undo and the moment belong to
  // the first red and are not repeated.
  EXPECT_EQ(g.env.take(), (std::vector<std::string>{"check disk.1c_D.free", "shrink"}));
  // The completed checkpoint has settled the shrink, so a further red does nothing.
  g.handle(message(red()), 30);
  EXPECT_TRUE(g.env.take().empty());
}

TEST(DiskGuardEpisode, AFailedShrinkStillSwitchesOff) {
  qel_observability::testing::ScopedCapture logs;
  Guard g;
  g.env.same = true;
  g.env.shrink = std::unexpected(std::string("урезание не уложилось в две минуты"));
  g.handle(message(red()), 10);
  const auto log = g.env.take();
  // The volume check and the shrink take the first two places. The undo follows them with its
  // usual reason, although the shrink returned an error.
  EXPECT_EQ(log[2], "undo " + kForecast);
  const auto warned = logs->find(qel_observability::Level::Warn, "qel::collector::disk_guard",
                                 "disk guard: own store not shrunk; switching the techlog off anyway");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field_text("error"), "урезание не уложилось в две минуты");
}

TEST(DiskGuardEpisode, AStopBeforeTheShrinkIsItsError) {
  Guard g;
  g.env.same = true;
  // The signal is raised before the coroutine starts, so the wait for the shrink ends with the
  // stop text as its error. The answer about the volume is kept in the result all the same.
  g.stop.stop();
  OwnStoreResult own;
  // The lambda is handed over uncalled: co_spawn then keeps it, with its captures, for as long as
  // the coroutine runs.
  asio::co_spawn(g.io, [&]() -> asio::awaitable<void> { own = co_await techlog_off_anyway(g.state, g.env, g.stop, "k"); },
                 asio::detached);
  g.io.run();
  EXPECT_EQ(own.error, "служба останавливается — урезания не дождались");
  EXPECT_EQ(own.same_volume, true);
}

TEST(DiskGuardMoment, ForecastAndValues) {
  EXPECT_EQ(forecast_text(red_verdict()), kForecast);
  verdict::AlarmHeld held = red();
  // With the flag off the hours are dropped from the verdict, although the held alarm still
  // carries 5.46, and the text ends after the threshold.
  held.forecast = false;
  const RedVerdict plain = red_of(held);
  EXPECT_EQ(forecast_text(plain), "на томе техжурнала осталось 812 МБ при пороге 1024 МБ");
}

TEST(DiskGuardMoment, DetailsAndMessage) {
  RedVerdict v = red_verdict();
  // Without hours the message has no forecast, and without a path the title has no parentheses;
  // both become null in the details.
  v.hours_to_empty.reset();
  v.path.reset();
  // A negative number of freed bytes means the files grew: -3 * 1048576 is reported as growth by 3
  // МБ, together with the unfinished checkpoint as the reason.
  const OwnStoreResult own{true, ShrinkReport{100, -3 * 1048576, false}, std::nullopt};
  const UsageSnapshot usage{{{std::nullopt, "/var/log/1c", "techlog"}}, std::nullopt, std::string("нет")};
  // The flag after the time tells the service from the client and sets the source of the moment.
  const Moment m = build_moment(77, true, v, own, undo::ChangedSinceApply{4, "менял админ"}, usage);
  EXPECT_EQ(m.kind, "disk_guard");
  EXPECT_EQ(m.level, "error");
  EXPECT_EQ(m.source, "service");
  EXPECT_EQ(m.title, "Том техжурнала: место кончается, настройку техжурнала меняли после программы, она не тронута");
  const std::string message =
      "Место кончается: на томе техжурнала осталось 812 МБ при пороге 1024 МБ\n"
      "Своё хранилище урезано, но его файлы на диске выросли на 3 МБ: журнал базы не удалось перенести в основной файл\n"
      "менял админ";
  const Value expected{{"alarm_mb", 1024.0}, {"change_id", 4}, {"detail", "менял админ"}, {"free_mb", 812.04},
                       {"hours_to_empty", nullptr}, {"key", "disk.1c_D.free"}, {"message", message},
                       {"outcome", "changed_since_apply"}, {"path", nullptr}, {"state", "not_ours"},
                       {"own_store", {{"error", nullptr}, {"same_volume", true},
                                      {"shrink", {{"checkpoint_complete", false}, {"db_freed_bytes", 100}, {"disk_freed_bytes", -3145728}}}}},
                       {"usage", {{"error", "нет"}, {"mountpoint", nullptr},
                                  {"paths", Value::array({Value{{"path", "/var/log/1c"}, {"size_bytes", nullptr}, {"what", "techlog"}}})}}}};
  // The compact texts are compared, so a value that is absent must still appear as a null key and
  // may not be left out.
  EXPECT_EQ(m.details, qel_base::json::write_compact(expected));
  // The mark keeps just the key, the outcome and the time, which is what a later episode check
  // compares against.
  EXPECT_EQ(mark_text(77, undo::NothingOurs{}, v), R"({"key":"disk.1c_D.free","outcome":"nothing_ours","ts":77})");
}

TEST(DiskGuardMoment, OwnStoreLines) {
  const auto own = [](std::optional<bool> same, std::optional<ShrinkReport> shrink, std::optional<std::string> error) {
    OwnStoreResult out;
    out.same_volume = same;
    out.shrink = shrink;
    out.error = std::move(error);
    return out;
  };
  // Each result yields one line: the freed amount, the shrink error, an unknown volume or another
  // volume. The unknown volume must not read like the last case, since there the store may well
  // share the volume.
  std::vector<std::pair<OwnStoreResult, std::string>> cases;
  cases.emplace_back(own(true, ShrinkReport{0, 2 * 1048576, true}, std::nullopt), "Своё хранилище урезано: на диске освобождено 2 МБ");
  cases.emplace_back(own(true, std::nullopt, "сборщик остановлен"), "Своё хранилище урезать не удалось: сборщик остановлен");
  cases.emplace_back(own(std::nullopt, std::nullopt, std::nullopt),
                     "Не удалось определить, на том же ли томе своё хранилище, — его не урезали");
  cases.emplace_back(own(false, std::nullopt, std::nullopt), "Своё хранилище лежит на другом томе");
  for (const auto& [result, line] : cases) {
    const Moment m = build_moment(1, false, red_verdict(), result, undo::Reverted{1}, {});
    const auto details = qel_base::json::parse(*m.details);
    ASSERT_TRUE(details);
    // A reverted outcome adds no detail of its own, so the message ends after the line on the own
    // store; the changed setting in the previous test added a third line.
    EXPECT_EQ((*details)["message"], "Место кончается: " + kForecast + "\n" + line);
    EXPECT_EQ(m.source, "client");
  }
}

}  // namespace
}  // namespace qel_executor::collector::disk_guard
