// history_digest: which series a query names and what the retelling of one
// series says.
#include "metrics_mcp/history.hpp"
#include "metrics_mcp/rig.hpp"

namespace qel_executor::metrics_mcp::testing {
namespace {

using history::choose_series;
using ms::SeriesRow;

// Keeps the order of `shown`, so comparing against a list of ids checks the ranking as well as the
// membership.
std::vector<std::int64_t> ids(const history::Choice& choice) {
  std::vector<std::int64_t> out;
  for (const auto& row : choice.shown) out.push_back(row.id);
  return out;
}

TEST(HistoryChoice, ExactNameOrKeyChoosesOneRow) {
  // Both rows carry the same name, so only the source tells them apart. The bare name settles on
  // the first row, id 1, while the form source/name reaches id 2. Letter case is ignored in both
  // parts, Cyrillic included.
  const std::vector<SeriesRow> rows = {{1, "Процессор, %", "%", "agent"}, {2, "Процессор, %", "%", "client"}};
  EXPECT_EQ(ids(choose_series(rows, "процессор, %")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(choose_series(rows, "CLIENT/Процессор, %")), (std::vector<std::int64_t>{2}));
  // A full key counts as one match: the agent's row of the same name is not added to it.
  EXPECT_EQ(choose_series(rows, "client/Процессор, %").matched, 1u);
}

TEST(HistoryChoice, BucketsTakeTurnsInKeyOrder) {
  struct Case {
    std::string query;
    std::vector<SeriesRow> rows;  // in the store's order: source, then name
    std::vector<std::int64_t> shown;
  };
  // In the first case the eventlog names do not hold the query word, yet they are expected beside
  // row 1, which does. The eventlog rows get one place, row 1 the next, then the remaining
  // eventlog rows follow. In the second, EXCP, TLOCK and active_users each give one row (1, 3, 5)
  // before TLOCK gives its others (2, 4). TLOCK's count goes ahead of its avg_ms, although the
  // store lists avg_ms first.
  const std::vector<Case> cases = {
      {"кластер",
       {{1, "Сеансы кластера", "", "client"},
        {2, "eventlog.Бух.session_errors", "", "eventlog"},
        {3, "eventlog.Бух.session_starts", "", "eventlog"},
        {4, "eventlog.Бух.sessions", "", "eventlog"}},
       {2, 1, 3, 4}},
      {"techlog",
       {{1, "techlog.EXCP.count", "", "techlog"},
        {2, "techlog.TLOCK.avg_ms", "", "techlog"},
        {3, "techlog.TLOCK.count", "", "techlog"},
        {4, "techlog.TLOCK.p95_ms", "", "techlog"},
        {5, "techlog.active_users", "", "techlog"}},
       {1, 3, 5, 2, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(choose_series(c.rows, c.query)), c.shown) << c.query;
}

TEST(HistoryChoice, AGroupShowsEightAndCountsTheRest) {
  struct Case {
    int rows;
    std::string counted;
  };
  // The numbers cover the Russian plural forms: 21 takes the singular, 22 the form for two to
  // four, while 11 and 12 take the form for many. The words count all matching rows, not the eight
  // shown.
  for (const auto& c : std::vector<Case>{{12, "12 рядов"}, {21, "21 ряд"}, {22, "22 ряда"}, {11, "11 рядов"}}) {
    MetricsRig rig;
    // Each name contains the query `cpu` but none equals it, so the exact-name choice of a single
    // row does not apply.
    for (int i = 0; i < c.rows; ++i) rig.series(fmt::format("cpu.core{:02}", i), "%", "client");
    const Json answer = rig.answer("history_digest", Json{{"series", "cpu"}});
    EXPECT_EQ(answer["series"].size(), 8u);
    EXPECT_TRUE(answer["digest"].get<std::string>().starts_with(
        "По запросу подошло " + c.counted + " — показаны не все. Ниже 8 из них"))
        << answer["digest"];
  }
}

TEST(HistoryDigest, RetellsOneSeries) {
  MetricsRig rig;
  const std::int64_t t0 = kNow - 7200;  // Monday 10:00 UTC
  const std::int64_t id = rig.series("Процессор", "%", "client");
  std::vector<ms::SeriesBucket> minutes;
  // Forty-five of the hour's sixty minutes are filled, thirty at 10 and fifteen at 20. The mean is
  // (30 * 10 + 15 * 20) / 45 = 13.3, the extremes are 10 - 1 and 20 + 1, and the coverage is 75 %.
  for (int i = 0; i < 45; ++i) {
    const double avg = i < 30 ? 10 : 20;
    minutes.push_back({id, t0 + i * 60, avg - 1, avg, avg + 1, 6});
  }
  rig.buckets(ms::Layer::Minute, minutes);
  // The weekday hours hold 5 to 9, and the range told runs from the second to the fourth of these
  // five sorted values, so 6–8.
  std::vector<ms::SeriesBucket> hours;
  // Five weekdays at ten o'clock; a Sunday and another hour do not count.
  for (int day = 3; day <= 7; ++day) hours.push_back({id, t0 - day * 86400, 0, 2.0 + day, 20, 360});
  // The value 100 makes a wrongly admitted hour visible: with this one and the next taken in,
  // there would be seven observations and the range would read 6–9.
  hours.push_back({id, t0 - 86400, 0, 100, 100, 360});
  hours.push_back({id, t0 - 3 * 86400 + 3600, 0, 100, 100, 360});
  rig.buckets(ms::Layer::Hour, hours);

  // The padded lower-case name must still find the series. The period is exactly an hour, the
  // longest that keeps the one-minute step.
  const Json answer = rig.answer("history_digest", Json{{"series", " процессор "}, {"period", {{"from", t0}, {"to", t0 + 3600}}}});
  const std::string ref = fmt::format("qel-metrics:{}:{}:{}:60", id, t0, t0 + 3600);
  // The whole text is compared, so any change of wording, order or rounding shows here. Here 20 is
  // told as above the usual because it exceeds the range's upper end, 8.
  const std::string text =
      "Ряд «Процессор» (источник: своё накопление при открытой программе), период 05.01 10:00 — 05.01 11:00, шаг 1 мин.\n"
      "Минимум 9 %, среднее 13,3 %, максимум 21 %.\n"
      "Тренд: рост — первая половина периода 10 %, вторая 20 %.\n"
      "Сейчас 20 % (последняя точка 05.01 10:44); обычно в это время (будни, прошлые 4 недели) 6–8 % (наблюдений: 5) — "
      "выше обычного.\n"
      "Покрытие периода 75 % (45 мин из 1 ч).\n"
      "Разрывы: 05.01 10:45 — 05.01 11:00 (15 мин). Источник ряда — своё накопление при открытой программе.\n"
      "Ссылка на ряд: " + ref + ".";
  EXPECT_EQ(answer["digest"], text);
  EXPECT_EQ(answer["period"], (Json{{"from", t0}, {"to", t0 + 3600}, {"step_s", 60}}));
  // With one series chosen, its row repeats the same text as the top-level digest.
  EXPECT_EQ(answer["series"][0],
            (Json{{"series_ref", ref}, {"name", "Процессор"}, {"source", "client"}, {"unit", "%"}, {"digest", text}}));
  // The schema is taken by position: history_digest has to stay first in `tools()`.
  EXPECT_EQ(schema_errors(tools()[0].raw["outputSchema"], answer), std::vector<std::string>{});
}

TEST(HistoryDigest, SparseHistoryAndEmptyPeriods) {
  MetricsRig rig;
  const std::int64_t t0 = kNow - 7200;
  const std::int64_t id = rig.series("Память", "МБ", "agent");
  rig.buckets(ms::Layer::Minute, {{id, t0, 5, 5, 5, 6}});
  std::vector<ms::SeriesBucket> hours;
  // Four matching weekday hours are one short of the five that give a range, so the text tells the
  // count instead.
  for (int day = 3; day <= 6; ++day) hours.push_back({id, t0 - day * 86400, 0, 1, 1, 360});
  rig.buckets(ms::Layer::Hour, hours);
  const std::string first = rig.answer("history_digest", Json{{"series", "память"}, {"period", {{"from", t0}, {"to", t0 + 3600}}}})["digest"];
  // The only minute lies at the period's start, which leaves the second half empty and no trend to
  // compute.
  EXPECT_NE(first.find("Тренд: судить не по чему — точки есть только в одной половине периода."), std::string::npos) << first;
  EXPECT_NE(first.find("Сейчас 5 МБ (последняя точка 05.01 10:00); сравнивать не с чем: за прошлые 4 недели в этот час "
                       "(будни) набралось наблюдений: 4."),
            std::string::npos)
      << first;
  // The period's end is exclusive, so the point at t0 itself falls outside and these ten minutes
  // are empty. The dates told are those of the oldest hour, six days back, and of that minute.
  const std::string empty = rig.answer("history_digest", Json{{"series", "память"}, {"period", {{"from", t0 - 600}, {"to", t0}}}})["digest"];
  // A period without points tells what the store holds, not that nothing was written.
  EXPECT_NE(empty.find("За этот период в хранилище пока нет точек ряда; записаны точки с 30.12 10:00 по 05.01 10:00.\n"
                       "Покрытие периода 0 % (0 с из 10 мин).\nСсылка"),
            std::string::npos)
      << empty;
  // A query without a match is answered with what the store does hold; an empty store has a
  // wording of its own, and its `series` is an empty array rather than a missing field.
  EXPECT_EQ(rig.answer("history_digest", Json{{"series", "диск"}})["digest"],
            "Рядов по запросу «диск» не нашлось. Сейчас в хранилище есть: «Память» (непрерывный сбор службой).");
  MetricsRig bare;
  const Json none = bare.answer("history_digest", Json{{"series", "cpu"}});
  EXPECT_EQ(none["digest"], "Рядов по запросу «cpu» не нашлось: хранилище рядов пока пустое.");
  EXPECT_EQ(none["series"], Json::array());
}

TEST(HistoryDigest, GapsBeyondThreeAreCounted) {
  MetricsRig rig;
  const std::int64_t t0 = kNow - 7200;
  const std::int64_t id = rig.series("cpu.total", "%", "client");
  std::vector<ms::SeriesBucket> minutes;
  // Points stand at 10:01, 10:13, 10:25, 10:37 and 10:49, each covering one minute. That leaves
  // six gaps, counting those at both edges of the period: three are spelled out and three only
  // counted.
  for (int i = 0; i < 60; i += 12) minutes.push_back({id, t0 + 60 + i * 60, 1, 1, 1, 6});
  rig.buckets(ms::Layer::Minute, minutes);
  // Recorded before the period too: its first minute is a gap.
  rig.buckets(ms::Layer::Hour, {{id, t0 - 86400, 1, 1, 1, 360}});
  const std::string text = rig.answer("history_digest", Json{{"series", "cpu.total"}, {"period", {{"from", t0}, {"to", t0 + 3600}}}})["digest"];
  EXPECT_NE(text.find("Разрывы: 05.01 10:00 — 05.01 10:01 (1 мин); 05.01 10:02 — 05.01 10:13 (11 мин); "
                      "05.01 10:14 — 05.01 10:25 (11 мин) и ещё 3. Источник"),
            std::string::npos)
      << text;
}

// Raw points every 10 s of cpu.total from `from` to the clock's now, but
// for the stretch [stop, resume); the newest one is 9.3.
void raw_points(MetricsRig& rig, std::int64_t id, std::int64_t from, std::int64_t stop = 0, std::int64_t resume = 0) {
  std::vector<ms::Point> points;
  // The end is exclusive: with `from` a multiple of ten seconds before now, the newest point is at
  // 11:59:50, which the text shows as 11:59.
  for (std::int64_t ts = from; ts < kNow; ts += 10) {
    // With the default zeros every timestamp is at or past `resume`, so nothing is skipped.
    if (ts < stop || ts >= resume) points.push_back({id, ts, ts + 10 >= kNow ? 9.3 : 40.4});
  }
  must(ms::write_points(rig.store(), points, kNow));
}

// The last hour of a collector that started 2 and 10 minutes ago, its raw
// points alone in the store: the newest point is «Сейчас», the coverage
// comes from the raw points, and no gap or missing series is told.
TEST(HistoryDigest, AFreshCollectorsRawPointsGiveTheLastHour) {
  struct Case {
    std::int64_t started_ago;
    std::string started;
    std::string coverage;
  };
  // Coverage is measured against the whole hour asked for, not the time since the start: 120 of
  // 3600 seconds round to 3 %, 600 to 17 %.
  for (const auto& c : std::vector<Case>{{120, "11:58", "3 % (2 мин из 1 ч)"}, {600, "11:50", "17 % (10 мин из 1 ч)"}}) {
    MetricsRig rig;
    const std::int64_t id = rig.series("cpu.total", "%", "client");
    raw_points(rig, id, kNow - c.started_ago);
    const std::string text = rig.answer("history_digest", Json{{"series", "cpu"}, {"period", {{"last_hours", 1}}}})["digest"];
    for (const std::string& line :
         {"Запись ряда идёт с 05.01 " + c.started + ": раньше точек в хранилище нет.",
          std::string("Сейчас 9,3 % (последняя точка 05.01 11:59); "), "Покрытие периода " + c.coverage + ".",
          std::string("Разрывов с начала записи нет.")}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("не писался"), std::string::npos) << text;
  }
}

// The last 50 minutes in raw points alone past minute buckets, the collector
// stopped for five minutes among them: one gap of those five minutes.
TEST(HistoryDigest, AStopAmongRawPointsIsOneGapOfItsLength) {
  MetricsRig rig;
  const std::int64_t id = rig.series("cpu.total", "%", "client");
  std::vector<ms::SeriesBucket> minutes;
  // Minute buckets end at 11:10, exactly where the raw points begin, so the seam between the two
  // layers must not be told as a gap.
  for (std::int64_t ts = kNow - 7200; ts < kNow - 3000; ts += 60) minutes.push_back({id, ts, 30, 40, 50, 6});
  rig.buckets(ms::Layer::Minute, minutes);
  // The points from 11:40:00 to 11:44:50 are left out. The one at 11:39:50 covers ten seconds and
  // the next is at 11:45:00, so the gap is five minutes and the coverage 55 of 60 minutes, 92 %.
  raw_points(rig, id, kNow - 3000, kNow - 1203, kNow - 903);
  const std::string text = rig.answer("history_digest", Json{{"series", "cpu.total"}, {"period", {{"last_hours", 1}}}})["digest"];
  EXPECT_NE(text.find("Сейчас 9,3 % (последняя точка 05.01 11:59); "), std::string::npos) << text;
  EXPECT_NE(text.find("Покрытие периода 92 % (55 мин из 1 ч).\nРазрывы: 05.01 11:40 — 05.01 11:45 (5 мин). Источник"),
            std::string::npos)
      << text;
}

TEST(HistoryTexts, NumbersDurationsAndSteps) {
  // One decimal after a comma, a half rounded away from zero (-7.25 gives -7,3), and a zero
  // decimal dropped. The sign survives rounding to zero.
  const std::vector<std::pair<double, std::string>> numbers = {
      {2.45, "2,5"}, {3.0, "3"}, {1.04, "1"}, {-0.04, "-0"}, {42, "42"}, {-7.25, "-7,3"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(history::number_text(value), text) << value;
  // A negative length reads as zero. From a minute on the seconds are cut, not rounded, and zero
  // minutes are left out: 3659 is still one hour.
  const std::vector<std::pair<std::int64_t, std::string>> durations = {
      {-5, "0 с"}, {59, "59 с"}, {60, "1 мин"}, {3599, "59 мин"}, {3600, "1 ч"}, {3659, "1 ч"}, {3660, "1 ч 1 мин"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(history::duration_text(seconds), text) << seconds;
  // Each limit belongs to the finer step: one hour still takes minutes and twelve hours still take
  // five minutes; one second more moves to the next step.
  const std::vector<std::pair<std::int64_t, std::int64_t>> steps = {{3600, 60}, {3601, 300}, {43200, 300}, {43201, 3600}};
  for (const auto& [length, step] : steps) EXPECT_EQ(history::step_for(length), step) << length;
}

}  // namespace
}  // namespace qel_executor::metrics_mcp::testing
