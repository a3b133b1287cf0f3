/*
 * Drives the metrics commands through their registered entries, as a caller would, and checks the
 * JSON answers and the exact refusal texts. A test builds a Rig, takes the entries from its deps,
 * fills the rig's store and sends a command name with a payload. What one command or a direct
 * store call writes is read back by the next, so the order of steps inside a test matters.
 * Payloads come as objects or as positional arrays, and both forms must keep working. The texts
 * about data sources are also checked by calling their builders directly, with the state and the
 * clock passed in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixture_store.hpp"
#include "qel_exec_reports/metrics/sources.hpp"
#include "qel_platform/host.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

// Thirty days before kNow. The same value goes to fill_month and into the requests, so expected
// timestamps fall exactly on the points that were written.
constexpr std::int64_t kMetricsFrom = kNow - 30 * 86400;

TEST(MetricsCommands, NoStoreRegistersNoMetricsType) {
  Rig rig(false);
  // Without a store there is nothing to answer from, so the commands are absent altogether and not
  // registered as failing ones.
  EXPECT_TRUE(metrics_entries(rig.deps()).empty());
  Rig with;
  // Ten distinct command names are sent in this file; adding or removing a command changes this
  // number.
  EXPECT_EQ(metrics_entries(with.deps()).size(), 10u);
}

TEST(MetricsList, EmptyStoreAndPeriodFilterWithKeep) {
  Rig rig;
  const auto entries = metrics_entries(rig.deps());
  // A null payload is accepted here and means no filter; metrics.query refuses null.
  EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.list", nullptr)), (Value{{"hidden_count", 0}, {"series", Value::array()}}));
  const auto ids = fill_month(*rig.store, kMetricsFrom);
  // A series that exists but has no points. It shows below how keep and the period filter treat a
  // series with no first or last time.
  const auto empty = must(qel_metrics_store::ensure_series(*rig.store, "cluster.sessions", "шт", "qel_service"));

  const Value all = payload_of(rig.send(entries, "qel/metrics.list", Value::object()));
  ASSERT_EQ(all["series"].size(), 4u);
  const Value cpu = all["series"][1];
  // Ids travel as strings, not numbers. The name is copied from the answer itself, so this
  // comparison leaves it unchecked. last_ts is kNow - 3600, one hourly step before the end of the
  // filled month.
  EXPECT_EQ(cpu, (Value{{"first_ts", kMetricsFrom}, {"id", std::to_string(ids.cpu)}, {"key", "cpu.total"}, {"last_ts", kNow - 3600},
                        {"name", cpu["name"]}, {"source", "os_counters"}, {"step_s", 3600}, {"unit", "%"}}));
  EXPECT_EQ(all["series"][0]["source"], "onec_journal");
  // The positional form is from, to, keep. The pointless series stays in the last hour's list
  // because its id is in keep; of the four series three are returned, and the remaining one shows
  // up just in hidden_count.
  const Value window = payload_of(rig.send(entries, "qel/metrics.list", Value::array({kNow - 3600, kNow, Value::array({std::to_string(empty)})})));
  std::vector<std::string> keys;
  for (const auto& row : window["series"]) keys.push_back(row["key"]);
  EXPECT_THAT(keys, ::testing::ElementsAre("cpu.total", "cluster.sessions", "mem.available"));
  EXPECT_EQ(window["hidden_count"], 1);
  // No points means null and not zero, since zero would read as a real time in 1970.
  EXPECT_TRUE(window["series"][1]["first_ts"].is_null());
  EXPECT_EQ(window["series"][2]["step_s"], 10);

  // A lone from does not form a window. Had it filtered, the series without points would have been
  // hidden and counted, but hidden_count stays 0.
  const Value only_from = payload_of(rig.send(entries, "qel/metrics.list", Value{{"from", kNow}}));
  EXPECT_EQ(only_from["hidden_count"], 0);
  // Equal bounds are refused too: the end must be strictly greater than the start.
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.list", Value{{"from", 5}, {"to", 5}})).detail(),
            "конец периода должен быть позже начала, пришло from=5, to=5");
  // The ids in keep must be strings, like the ids in the answer, so the integer 1 is refused.
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.list", Value{{"keep", Value::array({1})}})).code(), "QEL_E_INVALID_ARGS");
  // An explicit null is not the same as leaving keep out: the requests above omit it and succeed,
  // this one fails.
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.list", Value{{"keep", nullptr}})).code(), "QEL_E_INVALID_ARGS");
}

TEST(MetricsMeasure, StartWritesTheEndAndStopRemovesIt) {
  Rig rig;
  const auto entries = metrics_entries(rig.deps());
  // The measurement runs for 900 seconds, so the answer gives the moment it ends, not its length.
  EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.measure_start", nullptr)), (Value{{"measure_until", kNow + 900}}));
  // The end is kept in the store's meta table as decimal text; metrics.sources reports the same
  // moment to its callers.
  EXPECT_EQ(must(rig.store->meta_get("measure_until")), std::optional<std::string>(std::to_string(kNow + 900)));
  EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.sources", nullptr))["measure_until"], kNow + 900);
  // Stopping twice gives the same answer, so a caller need not know whether a measurement is
  // running.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.measure_stop", nullptr)), (Value{{"measure_until", nullptr}}));
  }
  // The key itself is gone after the stop, so a reader gets no value instead of an outdated end.
  EXPECT_FALSE(must(rig.store->meta_get("measure_until")));
}

TEST(MetricsQuery, LayerFollowsTheStepAndRefusalsCarryTheirTexts) {
  Rig rig;
  const auto entries = metrics_entries(rig.deps());
  const auto ids = fill_month(*rig.store, kMetricsFrom);
  const auto id = std::to_string(ids.cpu);
  // Without a step the layer follows the length of the period: one day at 60 s is 1440 points,
  // seven days at 300 s are 2016, thirty days at 3600 s are 720, nine hours at 10 s are 3240. A
  // requested step goes down to a stored layer, so 3599 gives 300, and -5 ends at the finest, 10.
  // The field is accepted as step or step_s, and the id may carry a plus sign.
  const std::pair<Value, std::int64_t> layers[] = {
      {Value{{"series_id", id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 86400}}, 60},
      {Value{{"series_id", id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 7 * 86400}}, 300},
      {Value{{"series_id", id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 30 * 86400}}, 3600},
      {Value{{"series_id", id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 9 * 3600}}, 10},
      {Value::array({id, kMetricsFrom, kMetricsFrom + 86400, 3599}), 300},
      {Value{{"series_id", "+" + id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 86400}, {"step", 3600}}, 3600},
      {Value{{"series_id", id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 86400}, {"step_s", -5}}, 10},
  };
  for (const auto& [payload, step] : layers) EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.query", payload))["step_s"], step) << payload;

  // One day at the hourly layer gives 86400 / 3600 = 24 points. A point is an array that starts
  // with its time, followed by three values, here 15, 20 and 25 for the first hour.
  const Value day = payload_of(rig.send(entries, "qel/metrics.query", Value{{"series_id", id}, {"from", kMetricsFrom}, {"to", kMetricsFrom + 86400}, {"step_s", 3600}}));
  EXPECT_EQ(day["points"].size(), 24u);
  EXPECT_EQ(day["points"][0], (Value::array({kMetricsFrom, 15.0, 20.0, 25.0})));
  EXPECT_EQ(day["gaps"], Value::array());
  EXPECT_EQ(day["source"], "os_counters");
  // The window starts where the filled data ends, so it comes back as one gap covering all of it,
  // and the request still succeeds.
  const Value none = payload_of(rig.send(entries, "qel/metrics.query", Value{{"series_id", id}, {"from", kNow}, {"to", kNow + 100}}));
  EXPECT_EQ(none["gaps"], (Value::array({Value::array({kNow, kNow + 100})})));

  // The cases fail at different stages. "4.2", " 42" and "-" are not whole numbers, while "-1" is
  // one and fails later, when no such series is found. The widest int64 bounds are in the right
  // order, but their difference does not fit in int64, so they get a text of their own. step and
  // step_s name one field, so giving both is a duplicate.
  const std::pair<Value, const char*> refusals[] = {
      {Value{{"series_id", "4.2"}, {"from", 0}, {"to", 10}}, "идентификатор ряда должен быть числом в строке, пришло «4.2»"},
      {Value{{"series_id", " 42"}, {"from", 0}, {"to", 10}}, "идентификатор ряда должен быть числом в строке, пришло « 42»"},
      {Value{{"series_id", "-"}, {"from", 0}, {"to", 10}}, "идентификатор ряда должен быть числом в строке, пришло «-»"},
      {Value{{"series_id", "-1"}, {"from", 0}, {"to", 10}}, "ряд -1 не найден"},
      {Value{{"series_id", id}, {"from", 10}, {"to", 10}}, "конец периода должен быть позже начала, пришло from=10, to=10"},
      {Value{{"series_id", id}, {"from", INT64_MIN}, {"to", INT64_MAX}},
       "период не помещается во время в секундах, пришло from=-9223372036854775808, to=9223372036854775807"},
      {Value{{"series_id", id}, {"from", 0}, {"to", 10}, {"step", 1}, {"step_s", 1}}, "duplicate field `step_s`"},
      {Value{{"series_id", 42}, {"from", 0}, {"to", 10}}, "invalid type: integer `42`, expected a string"},
      {Value(nullptr), "invalid type: null, expected struct QueryRequest"},
  };
  for (const auto& [payload, detail] : refusals) {
    // The code is the same for all these refusals; the detail text is what tells them apart, hence
    // the exact comparison.
    const auto error = error_of(rig.send(entries, "qel/metrics.query", payload));
    EXPECT_EQ(error.code(), "QEL_E_INVALID_ARGS");
    EXPECT_EQ(error.detail(), detail) << payload;
  }
}

TEST(MetricsThresholds, GetListsTenNormsAndSetKeepsTheOtherLevel) {
  Rig rig;
  const auto entries = metrics_entries(rig.deps());
  // The payload 42 has no meaning for this command and is ignored.
  const Value rows = payload_of(rig.send(entries, "qel/metrics.thresholds.get", 42))["thresholds"];
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0]["key_pattern"], "cpu.total");
  EXPECT_EQ(rows[9]["key_pattern"], "eventlog.{}.errors");
  // An omitted level keeps its current value for the check: warn 99 is compared with the alarm of
  // 95 still in force and is refused, because the alarm may not be lower.
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.thresholds.set", Value{{"key_pattern", "cpu.total"}, {"warn", 99}})).detail(),
            "у нормы «cpu.total» уровень тревоги должен быть не ниже уровня внимания: пришло внимание 99, тревога 95");
  // Levels are not converted from text: the string "1" is refused where a number would be taken.
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.thresholds.set", Value{{"key_pattern", "cpu.total"}, {"warn", "1"}})).code(),
            "QEL_E_INVALID_ARGS");
  // The unknown field x is ignored. The new warn of 70 is reported beside the default of 80, so a
  // caller can show both.
  const Value set = payload_of(rig.send(entries, "qel/metrics.thresholds.set", Value{{"key_pattern", "cpu.total"}, {"warn", 70}, {"x", 1}}));
  EXPECT_EQ(set["threshold"]["warn"], 70.0);
  EXPECT_EQ(set["threshold"]["warn_default"], 80.0);
  // Positional order is key pattern, warn, alarm. The null leaves warn as the previous call set
  // it, 70, while alarm becomes 90; this check depends on that call.
  const Value alarm = payload_of(rig.send(entries, "qel/metrics.thresholds.set", Value::array({"cpu.total", nullptr, 90})));
  EXPECT_EQ(alarm["threshold"]["warn"], 70.0);
  EXPECT_EQ(alarm["threshold"]["alarm"], 90.0);
  // Naming neither level is a reset, not an empty change: warn goes from 70 back to its default of
  // 80.
  const Value reset = payload_of(rig.send(entries, "qel/metrics.thresholds.set", Value{{"key_pattern", "cpu.total"}}));
  EXPECT_EQ(reset["threshold"]["warn"], 80.0);
}

TEST(MetricsFamilyAndMoments, AnswerTheTableAndTheMomentsNewestFirst) {
  Rig rig;
  const auto entries = metrics_entries(rig.deps());
  fill_month(*rig.store, kMetricsFrom);
  // Both the pattern and the period are wrong here, and the text names the pattern, so the pattern
  // is checked first.
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.family", Value{{"key_pattern", ""}, {"from", 5}, {"to", 1}})).detail(),
            "образец ключа не может быть пустым");
  const Value family = payload_of(rig.send(entries, "qel/metrics.family", Value::array({"cpu.*", kMetricsFrom, kNow})));
  EXPECT_EQ(family["name"], "cpu.*");
  EXPECT_EQ(family["rows_total"], 1);
  EXPECT_EQ(family["matrix"]["rows"][0]["key"], "cpu.total");
  EXPECT_EQ(family["step_s"], 3600);
  // Thirty days hold 720 hourly steps, but the matrix has at most 96 columns, so its width cannot
  // be derived from step_s; a reader has to use col_ts.
  EXPECT_LE(family["matrix"]["col_ts"].size(), 96u);

  // The level ignores case and acts as a lower bound: asking for warnings also returns the error.
  // The answer runs from the newest moment to the oldest.
  const Value moments = payload_of(rig.send(entries, "qel/metrics.moments", Value{{"from", kMetricsFrom}, {"to", kNow}, {"level", "WARNING"}}));
  ASSERT_EQ(moments["moments"].size(), 2u);
  EXPECT_EQ(moments["moments"][0]["level"], "error");
  EXPECT_EQ(moments["moments"][1]["level"], "warning");
  EXPECT_TRUE(moments["moments"][1]["infobase"].is_null());
  // A limit of 0 is taken literally and gives an empty list; it does not stand for a missing
  // limit.
  EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.moments", Value{{"from", kMetricsFrom}, {"to", kNow}, {"limit", 0}}))["moments"],
            Value::array());
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.moments", Value{{"from", kMetricsFrom}, {"to", kNow}, {"level", "debug"}})).detail(),
            "уровень бывает info, warning или error, пришло «debug»");
}

TEST(MetricsOverview, AnswersTilesGroupsCoresAndTheStoreOffset) {
  // The second argument is the offset from UTC in seconds: 10800 is three hours, and the overview
  // must answer with the same number.
  Rig rig(true, 10800);
  const auto entries = metrics_entries(rig.deps());
  fill_month(*rig.store, kMetricsFrom);
  EXPECT_EQ(error_of(rig.send(entries, "qel/metrics.overview", Value{{"from", 100}, {"to", 100}})).detail(),
            "конец периода должен быть позже начала, пришло from=100, to=100");
  const Value overview = payload_of(rig.send(entries, "qel/metrics.overview", Value{{"from", kMetricsFrom}, {"to", kNow}}));
  EXPECT_EQ(overview["day_utc_offset_s"], 10800);
  EXPECT_FALSE(overview["tiles"].empty());
  // The type alone is checked, since no expected count of cores is set up by this test.
  EXPECT_TRUE(overview["cores"].is_number_unsigned());
  // Tiles are checked for a known verdict and not for a particular one, so changing a norm does
  // not break this test.
  for (const auto& tile : overview["tiles"]) {
    EXPECT_THAT(tile["verdict"].get<std::string>(), ::testing::AnyOf("ok", "warn", "alarm", "no_data"));
  }
}

TEST(MetricsSources, FreshStoreTextsAndTheWriterSentence) {
  Rig rig(true, 0);
  const auto entries = metrics_entries(rig.deps());
  const Value fresh = payload_of(rig.send(entries, "qel/metrics.sources", nullptr));
  // Null here means that no measurement is running, the same answer that measure_stop gives.
  EXPECT_EQ(fresh["measure_until"], nullptr);
  EXPECT_EQ(fresh["sources"][0],
            (Value{{"available", false},
                   {"id", "own_recording"},
                   {"summary", "Записей пока нет — сбор ещё не начинался. Сборщик не запущен — данные пишутся, только пока программа открыта."},
                   {"title", "Собственная запись"}}));
  EXPECT_EQ(fresh["sources"][1]["summary"], "Ещё не проверялся: чтение журнала регистрации начинается через несколько минут после запуска программы.");
  EXPECT_EQ(fresh["sources"][2]["summary"],
            "Ещё не проверялся: чтение технологического журнала начинается через несколько минут после запуска программы.");

  using metrics::sources::OwnState;
  // The heartbeat has uneven limits around now: up to 120 seconds old or 90 seconds ahead counts
  // as alive, one second more in either direction does not. Times are cut to the minute, so kNow -
  // 121, which is 23:57:59, prints as 23:57. A missing heartbeat has its own sentence.
  const std::pair<std::optional<std::int64_t>, const char*> beats[] = {
      {kNow - 120, "Записей пока нет — сбор начался, первые точки ещё не записаны. Сборщик пишет данные, последний признак жизни в 31.12.2025 23:58."},
      {kNow - 121, "Записей пока нет — сбор начался, первые точки ещё не записаны. Сборщик писал данные, но признаков жизни нет с 31.12.2025 23:57."},
      {kNow + 90, "Записей пока нет — сбор начался, первые точки ещё не записаны. Сборщик пишет данные, последний признак жизни в 01.01.2026 00:01."},
      {kNow + 91, "Записей пока нет — сбор начался, первые точки ещё не записаны. Сборщик писал данные, но признаков жизни нет с 01.01.2026 00:01."},
      {std::nullopt, "Записей пока нет — сбор начался, первые точки ещё не записаны. Сборщик взял запись на себя, признака жизни ещё не было."},
  };
  for (const auto& [beat, text] : beats) {
    // The builder takes the current time inside OwnState, so the limits can be tested to the
    // second without a store or a real clock.
    EXPECT_EQ(metrics::sources::own_text(OwnState{false, 0, 0, "service", beat, false, kNow}, 0).summary, text);
  }
  // The program took the writer role and collects while it is open.
  EXPECT_EQ(metrics::sources::own_text(OwnState{false, 0, 0, "client", std::nullopt, false, kNow}, 0).summary,
            "Записей пока нет — сбор начался, первые точки ещё не записаны. Сборщик не запущен — данные пишутся, только пока "
            "программа открыта.");
  ASSERT_TRUE(rig.store->meta_set("rac.cluster_login_unneeded", ""));
  ASSERT_TRUE(rig.store->meta_set("writer_role", "service"));
  // A heartbeat that is not a number reads as none at all, so the sentence below matches the one
  // for a missing heartbeat.
  ASSERT_TRUE(rig.store->meta_set("service_heartbeat", "soon"));
  const Value marked = payload_of(rig.send(entries, "qel/metrics.sources", nullptr));
  // With these marks in the store the source also names the settings tab to open, and the sentence
  // about the cluster follows the writer's sentence.
  EXPECT_EQ(marked["sources"][0]["settings_tab"], "access");
  EXPECT_THAT(marked["sources"][0]["summary"].get<std::string>(), ::testing::HasSubstr("признака жизни ещё не было. У кластера 1С"));
}

// A collector started at 23:24:25, as the store holds it five minutes on:
// the five-minute bucket of 23:20, the hour of 23:00, minute buckets, raw
// points. The recording is named by its first and last points; as the finer
// layers are thinned out, by the finest that still holds them.
TEST(MetricsSources, TheOwnRecordingIsNamedByItsFirstAndLastPoints) {
  namespace ms = qel_metrics_store;
  Rig rig(true, 0);
  const auto entries = metrics_entries(rig.deps());
  const auto cpu = must(ms::ensure_series(*rig.store, "cpu.total", "%", "os_counters"));
  // kNow is midnight UTC, so this is 23:20, the start of the five-minute bucket. All later times
  // are offsets from it: 265 seconds on is 23:24:25.
  const std::int64_t start = kNow - 3600 + 20 * 60;
  std::vector<ms::Point> raw;
  // Thirty points, ten seconds apart, from 23:24:25 to 23:29:15.
  for (std::int64_t ts = start + 265; ts < start + 565; ts += 10) raw.push_back({cpu, ts, 30});
  must(ms::write_points(*rig.store, raw, start + 565));
  must(ms::write_buckets(*rig.store, ms::Layer::Hour, std::vector<ms::SeriesBucket>{{cpu, kNow - 3600, 30, 30, 30, 30}}));
  must(ms::write_buckets(*rig.store, ms::Layer::FiveMinute, std::vector<ms::SeriesBucket>{{cpu, start, 30, 30, 30, 4}}));
  // The minute 23:24 got four points, at 25, 35, 45 and 55 seconds. The four minutes after it are
  // full with six each, and 23:29 has no bucket yet.
  std::vector<ms::SeriesBucket> minutes{{cpu, start + 240, 30, 30, 30, 4}};
  for (int m = 5; m < 9; ++m) minutes.push_back({cpu, start + m * 60, 30, 30, 30, 6});
  must(ms::write_buckets(*rig.store, ms::Layer::Minute, minutes));
  // The deletions add up, so the order of rows matters: each step leaves the next coarser layer as
  // the finest one. Buckets are named by their start, which is why the end moves from 23:29 to
  // 23:28, then to 23:20 and 23:00.
  const std::pair<const char*, const char*> thinned[] = {
      {"", "Запись с 31.12.2025 23:24 по 31.12.2025 23:29."},
      {"DELETE FROM points_raw", "Запись с 31.12.2025 23:24 по 31.12.2025 23:28."},
      {"DELETE FROM points_1m", "Запись с 31.12.2025 23:20 по 31.12.2025 23:20."},
      {"DELETE FROM points_5m", "Запись с 31.12.2025 23:00 по 31.12.2025 23:00."},
  };
  for (const auto& [statement, text] : thinned) {
    // The first statement is empty and changes nothing. Later rows change the store behind the
    // entries, which were built once, so the text has to be computed anew on each request.
    ASSERT_EQ(sqlite3_exec(rig.store->connection(), statement, nullptr, nullptr, nullptr), SQLITE_OK);
    const Value sources = payload_of(rig.send(entries, "qel/metrics.sources", nullptr));
    EXPECT_THAT(sources["sources"][0]["summary"].get<std::string>(), ::testing::StartsWith(text)) << statement;
  }
}

// The system log has an entry only while the collector's account cannot read it.
TEST(MetricsSources, AnUnreadableSystemJournalIsListedWithTheWayIn) {
  Rig rig(true, 0);
  const auto entries = metrics_entries(rig.deps());
  EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.sources", nullptr))["sources"].size(), 3u);
  // A readable log gives the same three sources as no mark at all.
  ASSERT_TRUE(rig.store->meta_set("oslog.system_journal", "readable"));
  EXPECT_EQ(payload_of(rig.send(entries, "qel/metrics.sources", nullptr))["sources"].size(), 3u);
  ASSERT_TRUE(rig.store->meta_set("oslog.system_journal", "unreadable"));
  const Value sources = payload_of(rig.send(entries, "qel/metrics.sources", nullptr))["sources"];
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[3]["id"], "os_log");
  EXPECT_EQ(sources[3]["available"], false);
  const std::string summary = sources[3]["summary"].get<std::string>();
  EXPECT_THAT(summary, ::testing::HasSubstr("не читает системный журнал"));
  // The command contains the account name, which differs between machines, so the expected text is
  // built from the host's own answer.
  EXPECT_THAT(summary, ::testing::HasSubstr("«sudo usermod -aG systemd-journal " + qel_platform::account_name() + "»"));
}

TEST(MetricsSources, EventlogAndTechlogTexts) {
  using metrics::sources::EventlogState;
  struct Case {
    EventlogState state;
    bool available;
    const char* summary;
  };
  // The optional fields are the detail, the last check and the last successful round. Time 0 is a
  // real time and prints as 01.01.1970 00:00. Reasons come in a fixed order, directory before
  // name, whatever order the detail has. In the JSON detail an entry without a name is skipped,
  // and text that is not JSON falls back to a general sentence. The status is case-sensitive: "OK"
  // counts as not checked yet.
  const Case cases[] = {
      {{"ok", std::nullopt, std::nullopt, std::nullopt}, true, "Чтение работает; успешный круг уже был."},
      {{"no_bases", std::nullopt, 0, 60}, false,
       "Список баз есть, но ни одна база не отмечена для отчётов. Последняя проверка 01.01.1970 00:00. Последний успешный круг 01.01.1970 00:01."},
      {{"unusable_bases", "no_name,no_directory", std::nullopt, std::nullopt}, false,
       "Отмеченные базы есть, но ни одна не пригодна: нет каталога журнала, нет имени."},
      {{"unusable_bases", "", std::nullopt, std::nullopt}, false, "Отмеченные базы есть, но ни одна не пригодна."},
      {{"catch_up_deferred", R"([{"name":"Бух","retry_at":0},{"name":"ЗУП","retry_at":3600},{"x":1}])", std::nullopt, std::nullopt}, false,
       "Текущий файл журнала базы Бух не читается за 10 минут — свежие часы пропускаются, следующая попытка 01.01.1970 00:00. "
       "Текущий файл журнала базы ЗУП не читается за 10 минут — свежие часы пропускаются, следующая попытка 01.01.1970 01:00."},
      {{"catch_up_deferred", "not json", std::nullopt, std::nullopt}, false,
       "Текущий файл журнала не читается за 10 минут — свежие часы пропускаются."},
      {{"OK", std::nullopt, std::nullopt, std::nullopt}, false,
       "Ещё не проверялся: чтение журнала регистрации начинается через несколько минут после запуска программы."},
  };
  for (const auto& c : cases) {
    const auto text = metrics::sources::eventlog_text(c.state, 0);
    EXPECT_EQ(text.available, c.available) << c.summary;
    EXPECT_EQ(text.summary, c.summary);
  }
  metrics::sources::TechlogState techlog;
  techlog.card.history_status = "ok";
  techlog.oldest = 0;
  // An oldest time without a bookmark does not make the source available, even with the status ok.
  EXPECT_EQ(metrics::sources::techlog_text(techlog, 0), (metrics::sources::SourceText{false, "Журнал включён, но событий за прочитанные часы не нашлось."}));
  techlog.bookmark = 7200;
  // Both ends are shifted by the offset: 0 becomes 03:00 and 7200 becomes 05:00 at +3 hours.
  EXPECT_EQ(metrics::sources::techlog_text(techlog, 10800), (metrics::sources::SourceText{true, "Записи с 01.01.1970 03:00 по 01.01.1970 05:00."}));
  // A time too large for a calendar date is printed as its plain number instead of failing.
  EXPECT_EQ(metrics::sources::local_time_text(INT64_MAX, 0), std::to_string(INT64_MAX));
}

}  // namespace
}  // namespace qel_exec_reports::testing
