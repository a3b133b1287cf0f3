/*
 * Feeds a ThresholdWatch hand-made samples at hand-made times and checks the moments, episodes and
 * disk verdicts that come out. Two paths are covered: a series that stays past a norm's level for
 * the hold time, and a free-space forecast drawn from a window of earlier samples. The watch keeps
 * its episodes and window between checks, so the fixture helpers pass it by reference and step the
 * time forward. Forecast tests name the disk and install the window before the first check. Time
 * is an argument throughout, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qel_exec_history/collector/thresholds_watch.hpp"

namespace qel_exec_history::collector::thresholds_watch {
namespace {

using store::Sample;
// Check times are offsets from this fixed base, which keeps the results independent of the real
// clock.
constexpr std::int64_t kT0 = 1'704'067'200;
constexpr const char* kDisk = "disk.1c_D.free";
constexpr std::int64_t kDay = 86'400;

// The defaults are set equal to the active levels, so these norms look like ones nobody has
// adjusted.
ms::NormRow norm(std::string title, std::string pattern, std::string unit, double warn, double alarm,
                 bool per_core = false, bool higher_is_worse = true) {
  return {.name = std::move(title), .key_pattern = std::move(pattern), .unit = std::move(unit), .warn = warn,
          .alarm = alarm, .warn_default = warn, .alarm_default = alarm, .per_core = per_core,
          .higher_is_worse = higher_is_worse};
}

// The queue levels are per core, so they are multiplied by the processor count before comparing.
// Free space gets worse as it falls, which is why its warn level of 100 lies above its alarm level
// of 50. The {} in a pattern stands for the varying part of a key, as in db.base.b0.blocked.
std::vector<ms::NormRow> norms() {
  return {norm("Загрузка процессора", "cpu.total", "%", 80, 95),
          norm("Очередь к процессору", "cpu.queue", "шт", 2, 4, true),
          norm("База: ожидание блокировок", "db.base.{}.blocked", "шт", 1, 10),
          norm("Свободно на томе", "disk.{}.free", "МБ", 100, 50, false, false)};
}

class WatchTest : public ::testing::Test {
 protected:
  // The constructor gets the hold time in seconds and the processor count; the norms are put in
  // afterwards. With 8 cores the queue levels 2 and 4 become 16 and 32.
  ThresholdWatch make(std::int64_t min_hold = 300, std::uint32_t cores = 8) {
    ThresholdWatch watch(false, min_hold, cores);
    watch.norms = norms();
    return watch;
  }
  static std::vector<ms::Moment> one(ThresholdWatch& watch, std::int64_t t, const std::string& key, double value) {
    const std::vector<Sample> samples = {{key, value}};
    return watch.check(t, samples);
  }
  // The same samples checked every minute for `held` seconds; the moments of the last check.
  static std::vector<ms::Moment> hold(ThresholdWatch& watch, const std::vector<Sample>& samples, std::int64_t held) {
    // Moments from these earlier checks are thrown away, so a moment raised before the hold time
    // is up makes the caller see an empty result. The last check falls exactly on `held`: for 61
    // the checks come at 0, 60 and 61.
    for (std::int64_t t = 0; t < held; t += 60) watch.check(kT0 + t, samples);
    return watch.check(kT0 + held, samples);
  }
  // A day-long window losing `per_min` MiB a minute that ends at `value` now.
  static std::vector<WindowSample> steady_window(std::int64_t now, double value, double per_min) {
    std::vector<WindowSample> out;
    // Starts one minute more than a day back and stops a minute before `now`, because the sample
    // for `now` is added by the check itself.
    for (std::int64_t t = now - kDay - 60; t < now; t += 60) {
      out.push_back({.ts = t, .free_mb = value + per_min * static_cast<double>(now - t) / 60.0});
    }
    return out;
  }
};

// A value equal to a level already counts: 80 at second 0 starts the hold, so the warning comes at
// 300 and not at 360. The alarm has its own hold, from 95 at 360 to 660. Falling back to 85 and
// rising to 99 repeats nothing, as the episode is still open. The drop to 10 at 1140 closes it,
// and a new hold runs from 1200 to 1500.
TEST_F(WatchTest, EpisodeAnnouncesWarnThenAlarmAndNeverAgain) {
  auto watch = make();
  struct Step {
    std::int64_t t;
    double value;
    const char* level;  // "" for no moment
  };
  const std::vector<Step> steps = {
      {0, 80, ""},    {60, 85, ""},   {120, 85, ""},  {180, 85, ""},  {240, 85, ""},  {299, 85, ""},
      {300, 85, "warn"}, {360, 95, ""}, {420, 96, ""}, {480, 96, ""}, {540, 96, ""}, {600, 96, ""},
      {659, 96, ""},  {660, 96, "error"}, {720, 85, ""}, {780, 99, ""}, {840, 99, ""}, {900, 99, ""},
      {960, 99, ""},  {1020, 99, ""}, {1080, 99, ""}, {1140, 10, ""}, {1200, 85, ""}, {1260, 85, ""},
      {1320, 85, ""}, {1380, 85, ""}, {1440, 85, ""}, {1500, 85, "warn"},
  };
  for (const auto& step : steps) {
    const auto moments = one(watch, kT0 + step.t, "cpu.total", step.value);
    if (std::string(step.level).empty()) {
      EXPECT_TRUE(moments.empty()) << step.t;
    } else {
      // Stops the test on a wrong count, since the lines below index the first moment.
      ASSERT_EQ(moments.size(), 1u) << step.t;
      EXPECT_EQ(moments[0].level, step.level) << step.t;
      EXPECT_EQ(moments[0].kind, "threshold");
      EXPECT_EQ(moments[0].source, "client");
      EXPECT_EQ(moments[0].ts, kT0 + step.t);
    }
  }
}

TEST_F(WatchTest, WarnMomentTexts) {
  auto watch = make();
  // 85.04 is printed as 85 %, while the title quotes the level, 80 %, and not the measured value.
  const auto moments = hold(watch, {{"cpu.total", 85.04}}, 300);
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].title, "Загрузка процессора выше 80 % дольше 5 минут");
  // In a raw string \n stays a backslash and an n, which is how the line break looks inside the
  // JSON text.
  EXPECT_EQ(moments[0].details,
            R"({"message":"Ряд: cpu.total (85 %)\nУровень внимания: 80 %","metric":"cpu.total","series":["cpu.total"]})");
  EXPECT_EQ(moments[0].infobase, std::nullopt);
}

// 16 is 2 times 8 cores and meets the warn level exactly; 32 is 4 times 8 and meets the alarm
// level. 15.9 stays just under, so it gives no moment. The details must show both the scaled level
// and the per-core one.
TEST_F(WatchTest, PerCoreLevelsScaleByTheProcessors) {
  struct Case {
    double value;
    const char* level;
    const char* line;
  };
  for (const Case c : {Case{16, "warn", "Уровень внимания: 16 шт (2 на ядро, ядер: 8)"},
                       Case{32, "error", "Уровень тревоги: 32 шт (4 на ядро, ядер: 8)"}, Case{15.9, "", ""}}) {
    auto watch = make();
    const auto moments = hold(watch, {{"cpu.queue", c.value}}, 300);
    if (std::string(c.level).empty()) {
      EXPECT_TRUE(moments.empty());
      continue;
    }
    ASSERT_EQ(moments.size(), 1u) << c.value;
    EXPECT_EQ(moments[0].level, c.level);
    EXPECT_NE(moments[0].details->find(c.line), std::string::npos) << *moments[0].details;
  }
}

// The Russian count word follows the last digit, except for the teens: 21 takes "ряд", 2 and 23
// take "ряда", while 5, 12 and 14 take "рядов". 12 and 14 are there because a rule using the last
// digit alone would get them wrong.
TEST_F(WatchTest, SeriesOfOneNormShareOneMomentWithTheirCountWord) {
  struct Case {
    int n;
    const char* title_start;
  };
  for (const Case c : {Case{2, "База: ожидание блокировок — 2 ряда выше"}, Case{21, "База: ожидание блокировок — 21 ряд выше"},
                       Case{12, "База: ожидание блокировок — 12 рядов выше"}, Case{5, "База: ожидание блокировок — 5 рядов"},
                       Case{14, "База: ожидание блокировок — 14 рядов"}, Case{23, "База: ожидание блокировок — 23 ряда"}}) {
    auto watch = make();
    std::vector<Sample> samples;
    // 2 lies between the warn level 1 and the alarm level 10, so all these series reach the same
    // level at the same moment and can be joined.
    for (int i = 0; i < c.n; ++i) samples.push_back({"db.base.b" + std::to_string(i) + ".blocked", 2});
    // Far below its own level, this series must add neither a second moment nor one to the count.
    samples.push_back({"cpu.total", 1});
    const auto moments = hold(watch, samples, 300);
    ASSERT_EQ(moments.size(), 1u) << c.n;
    EXPECT_TRUE(moments[0].title.starts_with(c.title_start)) << moments[0].title;
    // Of 12 series the message names ten, b0 to b9, and counts the other 2. Equal results from
    // find and rfind mean that b10 does not occur twice.
    if (c.n == 12) {
      EXPECT_NE(moments[0].details->find("db.base.b9.blocked (2 шт) и ещё 2\\n"), std::string::npos);
      EXPECT_EQ(moments[0].details->find("b10"), moments[0].details->rfind("b10"));  // only in "series"
    }
  }
}

// From a minute up the time is given in whole minutes, so 61 seconds reads as 1 minute; below that
// it is given in seconds. Numbers ending in 1 take the singular form, as with 41, but 11 does not.
TEST_F(WatchTest, HeldTimeWords) {
  struct Case {
    std::int64_t hold;
    const char* ending;
  };
  for (const Case c : {Case{300, "дольше 5 минут"}, Case{61, "дольше 1 минуты"}, Case{660, "дольше 11 минут"},
                       Case{41, "дольше 41 секунды"}, Case{30, "дольше 30 секунд"}, Case{11, "дольше 11 секунд"}}) {
    auto watch = make(c.hold);
    // The same number is the required hold and the time simulated, so the moment must appear on
    // the very check that completes the hold.
    const auto moments = hold(watch, {{"cpu.total", 90}}, c.hold);
    ASSERT_EQ(moments.size(), 1u) << c.hold;
    EXPECT_TRUE(moments[0].title.ends_with(c.ending)) << moments[0].title;
  }
}

TEST(FormatValue, RoundsNearWholeNumbers) {
  struct Case {
    double value;
    const char* unit;
    const char* text;
  };
  for (const Case c : {Case{2.96, "%", "3 %"}, Case{2.5, "", "2.5"}, Case{12.04, "", "12"}, Case{12.05, "", "12.1"},
                       Case{-0.01, "", "0"}, Case{-2.96, "МБ", "-3 МБ"}, Case{1.666, "", "1.7"}}) {
    EXPECT_EQ(format_value(c.value, c.unit), c.text) << c.value;
  }
}

// A loss of 10 a minute is 600 an hour, so 1000 lasts about 1.7 hours (alarm), 2300 about 3.8 and
// 3000 exactly 5 (warn), and 4000 about 6.7 (none). All the values are far above the norm's own
// levels of 100 and 50, so only the forecast can raise anything.
TEST_F(WatchTest, FullWindowForecastLevels) {
  struct Case {
    double value;
    ForecastLevel level;
  };
  for (const Case c : {Case{1000, ForecastLevel::Alarm}, Case{3000, ForecastLevel::Warn},
                       Case{4000, ForecastLevel::None}, Case{2300, ForecastLevel::Warn}}) {
    auto watch = make();
    watch.set_disk_key(kDisk);
    const std::int64_t now = kT0 + 2 * kDay;
    watch.install_window(steady_window(now, c.value, 10));
    // Asked for the time of the newest installed sample, from which the oldest one is exactly a
    // day old.
    EXPECT_TRUE(watch.window_covered(now - 60));
    const auto moments = one(watch, now, kDisk, c.value);
    EXPECT_EQ(watch.forecast_level(), c.level) << c.value;
    EXPECT_TRUE(moments.empty());  // the level must hold first
    EXPECT_EQ(watch.take_disk_verdict(),
              std::optional<DiskVerdict>(c.level == ForecastLevel::None ? DiskVerdict(verdict::Normal{})
                                                                        : DiskVerdict(verdict::Pending{})));
    // Taking the verdict empties it, so a second take before the next check finds nothing.
    EXPECT_EQ(watch.take_disk_verdict(), std::nullopt);
  }
}

// A forecast that is already raised is let go later than it would be raised. Both watches see the
// same samples with about 7.2 hours left: the one already at Warn keeps it, the new one stays at
// None.
TEST_F(WatchTest, RaisedForecastHoldsWarnUpToSevenAndAHalfHours) {
  const std::int64_t now = kT0 + 2 * kDay;
  auto raised = make();
  raised.set_disk_key(kDisk);
  raised.install_window(steady_window(now, 3000, 10));
  one(raised, now, kDisk, 3000);
  ASSERT_EQ(raised.forecast_level(), ForecastLevel::Warn);
  // Copied before the next check adds its sample, so that the second watch starts from the same
  // data without the raised level.
  const std::vector<WindowSample> before(raised.window().begin(), raised.window().end());
  one(raised, now + 60, kDisk, 4000);  // about 7.2 hours left
  EXPECT_EQ(raised.forecast_level(), ForecastLevel::Warn);

  auto fresh = make();
  fresh.set_disk_key(kDisk);
  fresh.install_window(before);
  one(fresh, now + 60, kDisk, 4000);
  EXPECT_EQ(fresh.forecast_level(), ForecastLevel::None);
}

// Fourteen minutes of samples falling by 100 a minute leave 300 about 3 minutes to last. Even so,
// a window this short gives just a warning until the techlog size has been set.
TEST_F(WatchTest, ShortWindowAlarmNeedsTheTechlogSize) {
  for (const bool size_known : {false, true}) {
    auto watch = make();
    watch.set_disk_key(kDisk);
    const std::int64_t now = kT0;
    std::vector<WindowSample> recent;
    for (std::int64_t t = now - 840; t < now; t += 60) {
      recent.push_back({.ts = t, .free_mb = 300 + 100.0 * static_cast<double>(now - t) / 60.0});
    }
    watch.install_window(recent);
    if (size_known) watch.set_techlog_mb(10);
    one(watch, now, kDisk, 300);
    EXPECT_EQ(watch.forecast_level(), size_known ? ForecastLevel::Alarm : ForecastLevel::Warn);
  }
}

TEST_F(WatchTest, ForecastAlarmIsAnnouncedWithItsHours) {
  auto watch = make();
  watch.set_disk_key(kDisk);
  watch.set_disk_path("D:\\logs");
  std::int64_t now = kT0 + 2 * kDay;
  watch.install_window(steady_window(now, 1000, 10));
  std::vector<ms::Moment> moments;
  // Six checks a minute apart span the 300-second hold. The values keep falling by 10 a minute
  // like the window, so the last one, 950, lasts 95 minutes, or 1.583 hours, shown as 1.6.
  for (int i = 0; i <= 5; ++i, now += 60) moments = one(watch, now, kDisk, 1000 - 10.0 * i);
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].level, "error");
  // The path has one real backslash here, while the raw JSON below shows it doubled by escaping.
  EXPECT_EQ(moments[0].title,
            "Свободно на томе техжурнала (D:\\logs): осталось 950 МБ; при нынешнем росте место кончится примерно через "
            "1.6 ч");
  // The value is above the alarm level, so the level line is left out.
  EXPECT_EQ(moments[0].details,
            R"({"message":"Ряд: disk.1c_D.free (950 МБ)\nСвободно на томе техжурнала (D:\\logs)\nМесто кончится )"
            R"(примерно через 1.6 ч","metric":"disk.{}.free","series":["disk.1c_D.free"]})");
  const auto verdict = watch.take_disk_verdict();
  ASSERT_TRUE(verdict);
  const auto* held = std::get_if<verdict::AlarmHeld>(&*verdict);
  ASSERT_NE(held, nullptr);
  // 950 is well above the alarm level of 50, so the flag tells the receiver that the forecast
  // raised the alarm.
  EXPECT_TRUE(held->forecast);
  EXPECT_NEAR(held->hours_to_empty, 1.583, 0.01);
  EXPECT_EQ(held->path, "D:\\logs");
  EXPECT_EQ(held->free_mb, 950);
  EXPECT_EQ(held->alarm, 50);
}

// 10 is below the alarm level and is held for twice the required time, yet this volume must not
// even open an episode, either with no disk key set or with another disk chosen.
TEST_F(WatchTest, OnlyTheTechlogVolumeUsesTheFreeSpaceNorm) {
  auto watch = make();
  for (std::int64_t t = 0; t <= 600; t += 60) EXPECT_TRUE(one(watch, kT0 + t, "disk.1c_E.free", 10).empty());
  watch.set_disk_key(kDisk);
  for (std::int64_t t = 660; t <= 1200; t += 60) EXPECT_TRUE(one(watch, kT0 + t, "disk.1c_E.free", 10).empty());
  EXPECT_TRUE(watch.episodes().empty());
}

// Samples dated after the check, as a clock set back would leave, are removed before the new
// sample is added; only that one remains.
TEST_F(WatchTest, FutureWindowSamplesAreDropped) {
  auto watch = make();
  watch.set_disk_key(kDisk);
  watch.install_window({{.ts = kT0 + 100, .free_mb = 5000}, {.ts = kT0 + 200, .free_mb = 4000}});
  one(watch, kT0, kDisk, 3000);
  EXPECT_EQ(watch.window().size(), 1u);
  EXPECT_EQ(watch.window().front(), (WindowSample{.ts = kT0, .free_mb = 3000}));
}

// The second check brings no samples, so the gap alone decides what survives. The processor
// episode is kept for up to 60 seconds without a value and the disk episode for up to 180.
TEST_F(WatchTest, PausedChecksForgetEpisodes) {
  struct Case {
    std::int64_t gap;
    std::size_t left;
  };
  for (const Case c : {Case{60, 2}, Case{61, 1}, Case{180, 1}, Case{181, 0}}) {
    auto watch = make();
    watch.set_disk_key(kDisk);
    const std::vector<Sample> samples = {{"cpu.total", 90}, {kDisk, 10}};
    watch.check(kT0, samples);
    watch.check(kT0 + c.gap, {});
    EXPECT_EQ(watch.episodes().size(), c.left) << c.gap;
    if (c.left == 1) {
      EXPECT_TRUE(watch.episodes().contains(kDisk));
    }
  }
}

// Only the two ends matter here, as two samples a day apart count as covered. For a one-day window
// the oldest sample may be up to 60 seconds short of the start or 180 beyond it, and the newest
// may be up to 180 seconds old.
TEST(WindowCovered, NewestAgeAndWindowStart) {
  const std::int64_t w = kDay;
  struct Case {
    std::int64_t oldest_age, newest_age;
    bool covered;
  };
  for (const Case c : {Case{w, 0, true}, Case{w + 180, 0, true}, Case{w + 181, 0, false}, Case{w - 60, 0, true},
                       Case{w - 61, 0, false}, Case{w, 180, true}, Case{w, 181, false}}) {
    const std::vector<WindowSample> samples = {{.ts = kT0 - c.oldest_age, .free_mb = 1},
                                               {.ts = kT0 - c.newest_age, .free_mb = 1}};
    EXPECT_EQ(window_covered(samples, kT0, w), c.covered) << c.oldest_age << " " << c.newest_age;
  }
  // 480 seconds beyond the start is accepted for 20 days but would fail for one day, so the
  // allowance grows with the window.
  const std::vector<WindowSample> long_window = {{.ts = kT0 - 20 * kDay - 480, .free_mb = 1}, {.ts = kT0, .free_mb = 1}};
  EXPECT_TRUE(window_covered(long_window, kT0, 20 * kDay));
  EXPECT_FALSE(window_covered(std::vector<WindowSample>{}, kT0, w));
}

}  // namespace
}  // namespace qel_exec_history::collector::thresholds_watch
