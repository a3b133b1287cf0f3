// history_digest: which series a query names and what the retelling of one
// series says.
#include "metrics_mcp/history.hpp"
#include "metrics_mcp/rig.hpp"

namespace qel_executor::metrics_mcp::testing {
namespace {

using history::choose_series;
using ms::SeriesRow;

std::vector<std::int64_t> ids(const history::Choice& choice) {
  std::vector<std::int64_t> out;
  for (const auto& row : choice.shown) out.push_back(row.id);
  return out;
}

TEST(HistoryChoice, ExactNameOrKeyChoosesOneRow) {
  const std::vector<SeriesRow> rows = {{1, "Процессор, %", "%", "agent"}, {2, "Процессор, %", "%", "client"}};
  EXPECT_EQ(ids(choose_series(rows, "процессор, %")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(choose_series(rows, "CLIENT/Процессор, %")), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(choose_series(rows, "client/Процессор, %").matched, 1u);
}

TEST(HistoryChoice, BucketsTakeTurnsInKeyOrder) {
  struct Case {
    std::string query;
    std::vector<SeriesRow> rows;  // in the store's order: source, then name
    std::vector<std::int64_t> shown;
  };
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
  for (const auto& c : std::vector<Case>{{12, "12 рядов"}, {21, "21 ряд"}, {22, "22 ряда"}, {11, "11 рядов"}}) {
    MetricsRig rig;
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
  for (int i = 0; i < 45; ++i) {
    const double avg = i < 30 ? 10 : 20;
    minutes.push_back({id, t0 + i * 60, avg - 1, avg, avg + 1, 6});
  }
  rig.buckets(ms::Layer::Minute, minutes);
  std::vector<ms::SeriesBucket> hours;
  // Five weekdays at ten o'clock; a Sunday and another hour do not count.
  for (int day = 3; day <= 7; ++day) hours.push_back({id, t0 - day * 86400, 0, 2.0 + day, 20, 360});
  hours.push_back({id, t0 - 86400, 0, 100, 100, 360});
  hours.push_back({id, t0 - 3 * 86400 + 3600, 0, 100, 100, 360});
  rig.buckets(ms::Layer::Hour, hours);

  const Json answer = rig.answer("history_digest", Json{{"series", " процессор "}, {"period", {{"from", t0}, {"to", t0 + 3600}}}});
  const std::string ref = fmt::format("qel-metrics:{}:{}:{}:60", id, t0, t0 + 3600);
  const std::string text =
      "Ряд «Процессор» (источник: своё накопление при открытой программе), период 05.01 10:00 — 05.01 11:00, шаг 1 мин.\n"
      "Минимум 9 %, среднее 13,3 %, максимум 21 %.\n"
      "Тренд: рост — первая половина периода 10 %, вторая 20 %.\n"
      "Сейчас 20 %; обычно в это время (будни, прошлые 4 недели) 6–8 % (наблюдений: 5) — выше обычного.\n"
      "Покрытие периода 75 % (45 из 60 точек).\n"
      "Разрывы: 05.01 10:45 — 05.01 11:00 (15 мин). Источник ряда — своё накопление при открытой программе.\n"
      "Ссылка на ряд: " + ref + ".";
  EXPECT_EQ(answer["digest"], text);
  EXPECT_EQ(answer["period"], (Json{{"from", t0}, {"to", t0 + 3600}, {"step_s", 60}}));
  EXPECT_EQ(answer["series"][0],
            (Json{{"series_ref", ref}, {"name", "Процессор"}, {"source", "client"}, {"unit", "%"}, {"digest", text}}));
  EXPECT_EQ(schema_errors(tools()[0].raw["outputSchema"], answer), std::vector<std::string>{});
}

TEST(HistoryDigest, SparseHistoryAndEmptyPeriods) {
  MetricsRig rig;
  const std::int64_t t0 = kNow - 7200;
  const std::int64_t id = rig.series("Память", "МБ", "agent");
  rig.buckets(ms::Layer::Minute, {{id, t0, 5, 5, 5, 6}});
  std::vector<ms::SeriesBucket> hours;
  for (int day = 3; day <= 6; ++day) hours.push_back({id, t0 - day * 86400, 0, 1, 1, 360});
  rig.buckets(ms::Layer::Hour, hours);
  const std::string first = rig.answer("history_digest", Json{{"series", "память"}, {"period", {{"from", t0}, {"to", t0 + 3600}}}})["digest"];
  EXPECT_NE(first.find("Тренд: судить не по чему — точки есть только в одной половине периода."), std::string::npos) << first;
  EXPECT_NE(first.find("Сейчас 5 МБ; сравнивать не с чем: за прошлые 4 недели в этот час (будни) набралось наблюдений: 4."),
            std::string::npos)
      << first;
  const std::string empty = rig.answer("history_digest", Json{{"series", "память"}, {"period", {{"from", t0 - 600}, {"to", t0}}}})["digest"];
  EXPECT_NE(empty.find("За период точек нет — ряд в это время не писался.\nПокрытие периода 0 % (0 из 10 точек).\n"
                       "Разрывы: 05.01 09:50 — 05.01 10:00 (10 мин)."),
            std::string::npos)
      << empty;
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
  for (int i = 0; i < 60; i += 12) minutes.push_back({id, t0 + 60 + i * 60, 1, 1, 1, 6});
  rig.buckets(ms::Layer::Minute, minutes);
  const std::string text = rig.answer("history_digest", Json{{"series", "cpu.total"}, {"period", {{"from", t0}, {"to", t0 + 3600}}}})["digest"];
  EXPECT_NE(text.find("Разрывы: 05.01 10:00 — 05.01 10:01 (1 мин); 05.01 10:02 — 05.01 10:13 (11 мин); "
                      "05.01 10:14 — 05.01 10:25 (11 мин) и ещё 3. Источник"),
            std::string::npos)
      << text;
}

TEST(HistoryTexts, NumbersDurationsAndSteps) {
  const std::vector<std::pair<double, std::string>> numbers = {
      {2.45, "2,5"}, {3.0, "3"}, {1.04, "1"}, {-0.04, "-0"}, {42, "42"}, {-7.25, "-7,3"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(history::number_text(value), text) << value;
  const std::vector<std::pair<std::int64_t, std::string>> durations = {
      {-5, "0 с"}, {59, "59 с"}, {60, "1 мин"}, {3599, "59 мин"}, {3600, "1 ч"}, {3659, "1 ч"}, {3660, "1 ч 1 мин"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(history::duration_text(seconds), text) << seconds;
  const std::vector<std::pair<std::int64_t, std::int64_t>> steps = {{3600, 60}, {3601, 300}, {43200, 300}, {43201, 3600}};
  for (const auto& [length, step] : steps) EXPECT_EQ(history::step_for(length), step) << length;
}

}  // namespace
}  // namespace qel_executor::metrics_mcp::testing
