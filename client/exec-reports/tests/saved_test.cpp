/*
 * Checks saved reports at two levels: whole commands sent through `Rig`, and the parsing, writing
 * and pinning functions called directly. The command tests first put a profile, a summary or raw
 * rows into the client database, then build the handlers and compare their JSON answers. A save's
 * header is expected back unchanged from the list and the get, and the saved report must equal a
 * fresh build of the same period. Refusals are compared by exact text, so rewording a message
 * means changing the tests too. Each test that needs a database makes its own rig, which is why
 * row ids can be written as constants.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include "fixture_store.hpp"
#include "qel_exec_core/db/report_summaries.hpp"
#include "qel_exec_core/db/saved_reports.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/pins.hpp"
#include "qel_exec_reports/reports/saved.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace saved = reports::saved;
// Thirty days before `kNow`, which is 2025-12-02T00:00:00Z. The metrics fixture and the saved
// period both start here, so the report covers the filled data.
constexpr std::int64_t kSavedFrom = kNow - 30 * 86400;

// The ids are what requests name and the names are what answers show: `b1` is accepted as an
// infobase, while a change mark carries «Бух». No Apdex targets are set, so the round trip expects
// `from_profile` to be false.
const Value kSavedProfile = {{"infobases", {{{"id", "b1"}, {"name", "Бух"}}, {{"id", "b2"}, {"name", "ЗУП"}}}}};

// Counts copies of `text`, not bytes. 200 copies of the two-byte letter «я» make 400 bytes, so the
// name tests show that the limit of 200 counts characters.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The name is padded with spaces on purpose: the stored header must hold it trimmed. The defaults
// form a valid request that other tests spoil one part at a time.
Value save_payload(std::string infobase = "all") {
  return Value{{"infobase", infobase}, {"period", {{"from", kSavedFrom}, {"to", kNow}}}, {"name", " Месяц "}};
}

// Follows one report through its whole life. The order matters: profile, metrics and summary must
// be in place before the save, and the comparison build runs before anything changes the store or
// the clock.
TEST(SavedReports, SaveListGetDeleteRoundTrip) {
  Rig rig;
  rig.set_profile(kSavedProfile);
  fill_month(*rig.store, kSavedFrom);
  // This summary has the same infobase and period as the report saved below, and the get must
  // return its text as the conclusion.
  rig.with_db([](sqlite3* connection) {
    const qel_exec_core::db::report_summaries::NewReportSummary summary{"all", 30, kSavedFrom, kNow, "Вывод", {"Абзац"}, std::nullopt, "1"};
    ASSERT_TRUE(qel_exec_core::db::report_summaries::insert(connection, qel_platform::testing::FakeClock(), summary));
  });
  const auto entries = report_entries(rig.deps());
  const Value stored = payload_of(rig.send(entries, "qel/report.save", save_payload()));
  ASSERT_TRUE(stored["refusal"].is_null());
  const Value header = stored["saved"];
  EXPECT_EQ(header["id"], 1);
  EXPECT_EQ(header["name"], "Месяц");
  EXPECT_EQ(header["report_format"], 1);
  EXPECT_EQ(header["saved_at"], "2026-01-01T00:00:00Z");
  EXPECT_TRUE(header["compare"].is_null() && header["compare_mode"].is_null() && header["compare_event"].is_null());

  // The list must repeat the header the save returned, member for member.
  EXPECT_EQ(payload_of(rig.send(entries, "qel/report.list", Value::object())), (Value{{"reports", Value::array({header})}}));
  // The id is sent here as a one-element array and later as an object; both forms must reach the
  // same row.
  const Value got = payload_of(rig.send(entries, "qel/report.get", Value::array({1})))["saved"];
  EXPECT_EQ(got["info"], header);
  // Builds the same period again on the unmoved clock. Equality shows that the stored JSON
  // survived the database without loss.
  const Value built = payload_of(rig.send(entries, "qel/report.build", Value{{"infobase", "all"}, {"period", {{"from", kSavedFrom}, {"to", kNow}}}}));
  EXPECT_EQ(got["report"], built);
  EXPECT_EQ(got["conclusion"]["summary"], "Вывод");
  EXPECT_EQ(got["rules_versions"], Value::array({"r1"}));
  EXPECT_EQ(got["apdex_targets"],
            (Value::array({{{"from_profile", false}, {"kind", "form_open"}, {"target_ms", 1000.0}},
                           {{"from_profile", false}, {"kind", "posting"}, {"target_ms", 2000.0}},
                           {{"from_profile", false}, {"kind", "report"}, {"target_ms", 5000.0}}})));
  // The resources block's processor and memory series are pinned with it.
  Value pinned = Value::array();
  // Collects references in stored order, since the comparison with the block's `series_refs` below
  // also checks their order.
  for (const auto& chart : got["chart_points"]) pinned.push_back(chart["series_ref"]);
  const auto resources = std::ranges::find_if(built["blocks"], [](const Value& b) { return b["id"] == "resources"; });
  // Must stop the test here, because the iterator is dereferenced on the next line.
  ASSERT_NE(resources, built["blocks"].end());
  EXPECT_EQ(pinned, (*resources)["series_refs"]);
  EXPECT_EQ(pinned.size(), 2u);
  ASSERT_EQ(got["change_marks"].size(), 2u);
  EXPECT_EQ(got["change_marks"][0]["kind"], "platform_update");
  EXPECT_EQ(got["change_marks"][0]["level"], "warning");
  EXPECT_EQ(got["change_marks"][1]["infobase"], "Бух");

  EXPECT_EQ(payload_of(rig.send(entries, "qel/report.delete", Value{{"id", 1}})), (Value{{"deleted", true}}));
  // Deleting a missing id is an answer of false, not an error, and getting one answers with a null
  // `saved`.
  EXPECT_EQ(payload_of(rig.send(entries, "qel/report.delete", Value{{"id", 1}})), (Value{{"deleted", false}}));
  EXPECT_EQ(payload_of(rig.send(entries, "qel/report.get", Value{{"id", 1}})), (Value{{"saved", nullptr}}));
  EXPECT_EQ(payload_of(rig.send(entries, "qel/report.list", Value::array())), (Value{{"reports", Value::array()}}));
}

// Separates two kinds of no: a full table is a normal reply with `refusal` filled and `saved`
// null, while an infobase missing from the profile is a command error. No metrics are written, so
// the last save also shows that a report over an empty store can be saved.
TEST(SavedReports, FullTableIsRefusedBeforeTheBuildAndUnknownInfobaseAfterIt) {
  Rig rig;
  rig.set_profile(kSavedProfile);
  rig.with_db([](sqlite3* connection) {
    qel_exec_core::db::saved_reports::NewSavedReport row;
    row.name = "x";
    row.infobase = "all";
    row.period = {0, 10};
    row.report = "{}";
    row.rules_versions = row.apdex_targets = row.chart_points = row.change_marks = "[]";
    // Fills the table to exactly the 100 reports named in the refusal text, writing rows directly
    // so that no report has to be built.
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(qel_exec_core::db::saved_reports::insert(connection, qel_platform::testing::FakeClock(), row, 1000, 1 << 20));
    }
  });
  const auto entries = report_entries(rig.deps());
  EXPECT_EQ(payload_of(rig.send(entries, "qel/report.save", save_payload())),
            (Value{{"saved", nullptr},
                   {"refusal",
                    {{"code", "too_many"},
                     {"text", "Сохранено уже 100 отчётов — больше хранить нельзя. Удалите ненужные, чтобы сохранить этот."}}}}));
  // Takes the count from 100 to 99. Without the free place the next save would get `too_many`
  // again and never reach the infobase error.
  ASSERT_TRUE(payload_of(rig.send(entries, "qel/report.delete", Value{{"id", 5}}))["deleted"]);
  EXPECT_EQ(error_of(rig.send(entries, "qel/report.save", save_payload("b9"))).detail(), "базы «b9» нет в профиле — сохранять нечего");
  // The refused `b9` save must not have used the free place, so this one brings the count back to
  // 100 and is accepted.
  EXPECT_TRUE(payload_of(rig.send(entries, "qel/report.save", save_payload("b1")))["refusal"].is_null());
}

// One broken request: `patch` is laid over a valid payload, and `detail` is the exact error text
// expected.
struct SaveRefusal {
  const char* name;
  Value patch;
  const char* detail;
};

class SaveRequestRefusal : public ::testing::TestWithParam<SaveRefusal> {};

// Starts from a request that is valid with a comparison period, so the patch is the sole source of
// faults. Where a patch breaks two members, the expected text shows which is checked first: a
// blank name is reported ahead of a blank infobase.
TEST_P(SaveRequestRefusal, NamesTheFirstFault) {
  Value payload = save_payload();
  payload["compare"] = Value{{"from", 0}, {"to", 100}};
  for (const auto& [key, value] : GetParam().patch.items()) {
    // A null in the patch removes the member, as `mode_without_compare` does with `compare`. For
    // `compare_event` and `compare_mode` a null would be passed on as a null.
    if (value.is_null() && key != "compare_event" && key != "compare_mode") {
      payload.erase(key);
    } else {
      payload[key] = value;
    }
  }
  const auto parsed = saved::parse_save_request(payload);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().detail(), GetParam().detail);
}

// Several rows sit just past a limit whose accepted side is tested below: 201 characters against
// 200, and a time of -1 against 0. The event given as an array is read by position as kind, ts and
// title, so its -1 is reported as `compare_event.ts`.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SaveRequestRefusal,
    ::testing::Values(
        SaveRefusal{"blank_name_and_infobase", {{"name", "  "}, {"infobase", ""}}, "name — непустое имя до 200 знаков"},
        SaveRefusal{"long_name", {{"name", repeat("я", 201)}}, "name — непустое имя до 200 знаков"},
        SaveRefusal{"blank_infobase", {{"infobase", " "}}, "infobase — идентификатор базы или «all»"},
        SaveRefusal{"mode_without_compare", {{"compare", nullptr}, {"compare_mode", "previous"}},
                    "compare_mode — режим сравнения, только при compare"},
        SaveRefusal{"event_with_previous", {{"compare_mode", "previous"}, {"compare_event", {{"kind", "config_update"}, {"ts", 1}, {"title", "t"}}}},
                    "compare_event — только при compare_mode «event»"},
        SaveRefusal{"event_missing", {{"compare_mode", "event"}}, "compare_event — событие обязательно при compare_mode «event»"},
        SaveRefusal{"event_kind_case", {{"compare_mode", "event"}, {"compare_event", {{"kind", "Config_update"}, {"ts", 1}, {"title", "t"}}}},
                    "compare_event.kind — вид отметки изменения: settings_change, config_update, infobase_restore, "
                    "platform_update, dbms_settings_change, hardware_change, ops_rules_change"},
        SaveRefusal{"event_before_1970", {{"compare_mode", "event"}, {"compare_event", Value::array({"config_update", -1, "t"})}},
                    "compare_event.ts — время отметки, секунды Unix не раньше 1970 года"},
        SaveRefusal{"event_blank_title", {{"compare_mode", "event"}, {"compare_event", {{"kind", "config_update"}, {"ts", 0}, {"title", " "}}}},
                    "compare_event.title — непустой заголовок отметки"},
        SaveRefusal{"mode_capital", {{"compare_mode", "Baseline"}}, "unknown variant `Baseline`, expected one of `previous`, `event`, `baseline`"},
        SaveRefusal{"unknown_member", {{"x", 1}},
                    "unknown field `x`, expected one of `infobase`, `period`, `compare`, `compare_mode`, `compare_event`, `name`"},
        SaveRefusal{"extra_in_period", {{"period", {{"from", 0}, {"to", 1}, {"x", 2}}}}, "unknown field `x`, expected `from` or `to`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the rules above: a 200-character name, an event at second 0, a comparison
// period given as a two-element array, and the mode given as an object with a null value instead
// of a string.
TEST(SavedReports, SaveRequestTrimsAndAcceptsTheModeInBothForms) {
  Value payload = save_payload(" all ");
  payload["compare"] = Value::array({0, 100});
  payload["compare_mode"] = Value{{"event", nullptr}};
  payload["compare_event"] = Value{{"kind", "config_update"}, {"ts", 0}, {"title", " Обновление "}};
  payload["name"] = repeat("я", 200);
  const auto parsed = saved::parse_save_request(payload);
  ASSERT_TRUE(parsed) << parsed.error().detail();
  EXPECT_EQ(parsed->infobase, "all");
  EXPECT_EQ(parsed->compare_mode, saved::CompareMode::Event);
  EXPECT_EQ(parsed->compare_event->title, "Обновление");
  // The row keeps the mode as its lower-case name and the event as compact JSON with the trimmed
  // title. An empty document is enough, because only the request's members are compared.
  const auto row = saved::write(*parsed, reports::ReportDocument{});
  EXPECT_EQ(row.compare_mode, "event");
  EXPECT_EQ(row.compare_event, "{\"kind\":\"config_update\",\"ts\":0,\"title\":\"Обновление\"}");
}

// Ids start at 1, so 0 and -3 fail on range, while 1.5 already fails on type. The array `[7]` is
// accepted and must give 7.
TEST(SavedReports, IdRequestsAndEmptyListRequest) {
  struct Case {
    Value payload;
    const char* detail;  // empty: accepted
  };
  const Case ids[] = {{Value{{"id", 0}}, "id — номер отчёта, от 1"},
                      {Value{{"id", -3}}, "id — номер отчёта, от 1"},
                      {Value{{"id", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
                      {Value{{"id", 7}, {"x", 1}}, "unknown field `x`, expected `id`"},
                      {Value::array({7}), ""}};
  for (const auto& c : ids) {
    const auto id = saved::parse_id("qel/report.get", c.payload);
    if (*c.detail == '\0') {
      EXPECT_EQ(id.value(), 7);
    } else {
      ASSERT_FALSE(id) << c.payload;
      EXPECT_EQ(id.error().detail(), c.detail);
    }
  }
  // A request without parameters must still be an empty object or an empty array, both of which
  // the round trip sends. Null, an extra member and a non-empty array are refused.
  for (const auto& refused : {Value(nullptr), Value{{"limit", 5}}, Value::array({1})}) {
    EXPECT_FALSE(saved::parse_empty("qel/report.list", refused)) << refused;
  }
}

// A megabyte is 1,048,576 bytes here: 5,242,880 is exactly 5, and one byte more already shows as
// 5,1. Rounding up keeps a single byte from showing as 0. The separator is a comma, and a whole
// number has no decimal part.
TEST(SavedReports, MegabytesAreTenthsRoundedUp) {
  const std::pair<std::uint64_t, const char*> cases[] = {{5'242'880, "5"}, {5'242'881, "5,1"}, {1'572'864, "1,5"}, {1, "0,1"}, {0, "0"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(saved::megabytes_text(bytes), text) << bytes;
}

// One unreadable column must not hide the list: the row still appears with its comparison period
// and a null mode. Opening that report fails instead.
TEST(SavedReports, BrokenStoredCompareModeListsTheRowWithoutItAndFailsTheGet) {
  Rig rig;
  rig.with_db([](sqlite3* connection) {
    ASSERT_EQ(sqlite3_exec(connection,
                           "INSERT INTO saved_reports (name, infobase, period_from, period_to, compare_from, compare_to, report, "
                           "report_format, rules_versions, apdex_targets, saved_at, compare_mode) VALUES ('n', 'all', 0, 10, 0, 5, "
                           "'{}', 1, '[]', '[]', '2026-01-01T00:00:00Z', 'previous')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_exec(connection, "PRAGMA ignore_check_constraints = ON", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(connection, "UPDATE saved_reports SET compare_mode = 'Previous'", nullptr, nullptr, nullptr), SQLITE_OK);
  });
  const auto entries = report_entries(rig.deps());
  const Value list = payload_of(rig.send(entries, "qel/report.list", Value::object()));
  EXPECT_TRUE(list["reports"][0]["compare_mode"].is_null());
  EXPECT_EQ(list["reports"][0]["compare"], (Value{{"from", 0}, {"to", 5}}));
  const auto error = error_of(rig.send(entries, "qel/report.get", Value{{"id", 1}}));
  EXPECT_EQ(error.code(), "QEL_E_INTERNAL");
  EXPECT_THAT(error.detail(), ::testing::StartsWith("json (de)serialization error: unknown variant `Previous`"));
}

// First the reference grammar: prefix, series id, from, to and step, with to after from, a step
// above zero and no sign on the id. Then pinning over a document that repeats one reference and
// holds two unusable ones.
TEST(SavedReports, PinsEachReferenceOnceAndSkipsBadOnes) {
  const std::pair<const char*, bool> refs[] = {{"qel-metrics:12:100:86500:3600", true},
                                               {"qel-metrics:12:1:1:60", false},
                                               {"qel-metrics:12:1:2:0", false},
                                               {"qel-metrics:+12:1:2:60", false},
                                               {"qel-metrics:12:1:2", false},
                                               {"metrics:12:1:2:60", false}};
  for (const auto& [text, valid] : refs) EXPECT_EQ(reports::saved::pins::parse_series_ref(text).has_value(), valid) << text;

  Rig rig(true, 0);
  const auto ids = fill_month(*rig.store, kSavedFrom);
  reports::ReportDocument document = reports::build::report_skeleton({"all", {kSavedFrom, kNow}, std::nullopt}, 0);
  // One day at a step of 3600 gives 86400 / 3600 = 24 points. The memory reference below covers
  // one hour at a step of 10, giving 360.
  const std::string cpu = "qel-metrics:" + std::to_string(ids.cpu) + ":" + std::to_string(kSavedFrom) + ":" + std::to_string(kSavedFrom + 86400) + ":3600";
  const std::string memory = "qel-metrics:" + std::to_string(ids.memory) + ":" + std::to_string(kNow - 3600) + ":" + std::to_string(kNow) + ":10";
  // An unknown series id and a text that does not parse are skipped without failing the pinning.
  document.blocks[0].series_refs = {cpu, "qel-metrics:99999:1:2:60", "junk"};
  document.blocks[1].spark_refs = {memory};
  // Repeats `cpu` inside a table row. Block references, spark references and table rows are all
  // searched, yet the result must hold `cpu` once.
  document.blocks[2].details = {reports::ReportTable{"t", {}, {{{}, cpu, std::nullopt}}, false}};
  // The second period lies wholly inside the first, so a change mark found in both must still be
  // listed once.
  const auto pinned = reports::saved::pins::pin_series(*rig.store, document, {kSavedFrom, kNow}, reports::ReportPeriod{kSavedFrom + 86400, kNow},
                                                       qel_base::Uuid{});
  ASSERT_TRUE(pinned);
  ASSERT_EQ(pinned->chart_points.size(), 2u);
  EXPECT_EQ(pinned->chart_points[0].series_ref, cpu);
  EXPECT_EQ(pinned->chart_points[0].series.step_s, 3600);
  // The two steps come back as different alternatives of the `points` variant: hourly points in
  // the second, 10-second points in the first. `std::get` throws if a series arrives in the other
  // form.
  EXPECT_EQ(std::get<1>(pinned->chart_points[0].series.points).size(), 24u);
  EXPECT_EQ(std::get<0>(pinned->chart_points[1].series.points).size(), 360u);
  ASSERT_EQ(pinned->change_marks.size(), 2u);
  // Newest first; the strict comparison also rules out the same moment twice.
  EXPECT_GT(pinned->change_marks[0].ts, pinned->change_marks[1].ts);
}

}  // namespace
}  // namespace qel_exec_reports::testing
