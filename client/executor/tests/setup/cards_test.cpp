// Card readers of the checklist.
#include <gtest/gtest.h>

#include "qel_executor/setup/cards.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::setup::cards {
namespace {

TEST(SetupCards, ReportBases) {
  // The result is a variant: a text when there is nothing to list, otherwise the bases. A missing
  // list and one that is not an array give the same text, while an empty array gives a different
  // one.
  EXPECT_EQ(std::get<std::string>(report_bases(Value::object())), kNoBaseList);
  EXPECT_EQ(std::get<std::string>(report_bases(Value{{"infobases", Value::object()}})), kNoBaseList);
  EXPECT_EQ(std::get<std::string>(report_bases(Value{{"infobases", Value::array()}})), kNoReportBases);
  // Five entries leave two. The blank id, the boolean false in `in_reports` and the bare string
  // "b4" drop out. " b1 " is trimmed and, its name being blank, is shown under its id. The string
  // "false" does not exclude "b2".
  const Value settings{{"infobases", Value::array({Value{{"id", "  "}, {"name", "x"}}, Value{{"id", " b1 "}, {"name", " "}},
                                                   Value{{"id", "b2"}, {"name", "Склад"}, {"in_reports", "false"}},
                                                   Value{{"id", "b3"}, {"in_reports", false}}, Value("b4")})}};
  EXPECT_EQ(std::get<std::vector<ReportBase>>(report_bases(settings)),
            (std::vector<ReportBase>{{"b1", "b1"}, {"b2", "Склад"}}));
}

TEST(SetupCards, PerBaseCardStates) {
  using S = CardState;
  auto items = [](std::vector<S> states) {
    std::vector<BaseItem> out;
    for (auto s : states) out.push_back(BaseItem{false, s, std::nullopt});
    return out;
  };
  // One base that needs enabling decides the card even beside enabled ones. An unavailable base
  // does not pull down an enabled one: it shows when nothing better is there.
  EXPECT_EQ(bases_state(items({S::NeedsEnable, S::Enabled, S::Enabled})).state, S::NeedsEnable);
  EXPECT_EQ(bases_state(items({S::Unavailable, S::Enabled})).state, S::Enabled);
  EXPECT_EQ(bases_state(items({S::Unavailable})).state, S::Unavailable);
  // With the first flag set the base does not count, so a list of just this one reads as having no
  // bases for reports, despite its NeedsEnable.
  EXPECT_EQ(bases_state({BaseItem{true, S::NeedsEnable, std::nullopt}}).text, kNoReportBases);

  // The second argument says that the user put the step off. It turns NeedsEnable into Declined,
  // but a card whose bases are already enabled stays Enabled.
  const auto deferred = per_base_card(items({S::NeedsEnable}), true);
  EXPECT_EQ(deferred.state, S::Declined);
  EXPECT_EQ(deferred.text, "Отложено по вашему решению. Инструкция по-прежнему открывается здесь же.");
  EXPECT_EQ(per_base_card(items({S::Enabled}), true).state, S::Enabled);
  // A text in place of the items makes the card unavailable. Collecting the bases is offered when
  // the list is missing, and not when the list exists but has no bases for reports.
  const auto no_list = per_base_card(std::string(kNoBaseList), false);
  EXPECT_EQ(no_list.state, S::Unavailable);
  EXPECT_TRUE(no_list.can_collect_bases);
  EXPECT_TRUE(no_list.items.empty());
  EXPECT_FALSE(per_base_card(std::string(kNoReportBases), false).can_collect_bases);
  // A missing text is skipped and a repeated "a" adds nothing; the rest keep the order in which
  // they first appear.
  const std::vector<BaseItem> texts = {{false, S::Enabled, "a"}, {false, S::Enabled, std::nullopt},
                                       {false, S::Enabled, "b"}, {true, S::Enabled, "a"}};
  EXPECT_EQ(distinct_texts(texts), (std::vector<std::string>{"a", "b"}));
}

TEST(SetupCards, MetaTimes) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> time;
  };
  // One optional sign and then digits to the end: a unit, a leading space or a second sign spoils
  // the whole value. 9223372036854775807 is the largest that fits, and one more gives no time
  // instead of wrapping round.
  for (const Case& c : std::vector<Case>{{"+17", 17},
                                         {"-5", -5},
                                         {"17s", std::nullopt},
                                         {"9223372036854775808", std::nullopt},
                                         {"9223372036854775807", INT64_MAX},
                                         {"+-5", std::nullopt},
                                         {"", std::nullopt},
                                         {" 1", std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(meta_time(c.text), c.time) << c.text.value_or("<none>");
  }
  // All or nothing: one element that is not a string discards the whole list, just as a non-array
  // or broken JSON does.
  EXPECT_EQ(logcfg_events(R"(["CALL","TLOCK"])"), (std::vector<std::string>{"CALL", "TLOCK"}));
  EXPECT_EQ(logcfg_events(R"(["CALL",1])"), std::nullopt);
  EXPECT_EQ(logcfg_events("{}"), std::nullopt);
  EXPECT_EQ(logcfg_events("["), std::nullopt);
}

TEST(SetupCards, ChangeStateOfACard) {
  SetupChangeRow applied;
  applied.step_id = "bsp_export";
  applied.target = "b1";
  // One minute and forty seconds after the epoch, hence the 100 expected below.
  applied.applied_at = "1970-01-01T00:01:40Z";
  SetupChangeRow broken = applied;
  broken.target = "b2";
  // The unreadable date costs the row its time but not its place: it is still found, with no time
  // and the state Unknown.
  broken.applied_at = "вчера";
  broken.unknown = true;
  const std::vector<SetupChangeRow> open = {applied, broken};
  const auto found = find_change_state(open, "bsp_export", "b1");
  EXPECT_EQ(found->applied_at, 100);
  EXPECT_EQ(found->state, ChangeState::Applied);
  const auto unknown = find_change_state(open, "bsp_export", "b2");
  EXPECT_EQ(unknown->applied_at, std::nullopt);
  EXPECT_EQ(unknown->state, ChangeState::Unknown);
  // The target b1 is in the list, but under another step; both must match.
  EXPECT_FALSE(find_change_state(open, "techlog", "b1").has_value());
}

}  // namespace
}  // namespace qel_executor::setup::cards

namespace qel_executor::setup::cards {
namespace {

TEST(SetupCardsMeta, IndexRefreshingWithinTheWindow) {
  // Declared before the store, so it is destroyed after it and the folder outlives the open
  // database.
  qel_platform::testing::TempDir dir{"qel-setup-cards-"};
  auto store = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", {},
                                                     std::make_shared<qel_platform::testing::FakeClock>())
                   .value();
  const std::int64_t now = 10'000;
  // A fresh store has no status yet, and that counts as not refreshing, not as a read failure.
  EXPECT_EQ(std::get<bool>(index_refreshing(store, now)), false);
  ASSERT_TRUE(store.meta_set("techlog.index.status", "refreshing"));
  struct Case {
    std::string since;
    bool refreshing;
  };
  // The window is 1920 seconds, its end excluded: with now at 10000, a start at 8081 is inside and
  // one at 8080 is out. Subtracting the hugely negative start would overflow 64 bits, yet it has
  // to come out as long past. A start in the future counts as still refreshing.
  for (const Case& c : std::vector<Case>{{std::to_string(now - 1919), true},
                                         {std::to_string(now - 1920), false},
                                         {"soon", false},
                                         {"-9223372036854775807", false},
                                         {"9223372036854775807", true}}) {
    ASSERT_TRUE(store.meta_set("techlog.index.refreshing_since", c.since));
    EXPECT_EQ(std::get<bool>(index_refreshing(store, now)), c.refreshing) << c.since;
  }
  // The start left by the last case is far in the future and alone would read as refreshing; the
  // status "ok" outweighs it.
  ASSERT_TRUE(store.meta_set("techlog.index.status", "ok"));
  EXPECT_EQ(std::get<bool>(index_refreshing(store, now)), false);
  EXPECT_EQ(std::get<0>(read_techlog_meta(store, "techlog.index.status")), "ok");
  EXPECT_EQ(std::get<0>(read_techlog_meta(store, "absent")), std::nullopt);
}

}  // namespace
}  // namespace qel_executor::setup::cards

namespace qel_executor::setup::cards {
namespace {

// Gives null when the check holds complete settings instead of a note, so a test that expects a
// note has to get the right alternative.
const DbSettingsNote* note_of(const QueryStoreBase& base) { return std::get_if<DbSettingsNote>(&base.check); }

TEST(SetupCards, QueryStoreBases) {
  EXPECT_EQ(std::get<std::string>(query_store_bases(Value::object())), kNoBaseList);
  // The kind and host at the top serve bases that name none: "ok" becomes a base on sql1, trimmed
  // from " sql1 ". Of the two bases kept out of reports, "chat_own" stays because it has a
  // credential alias of its own.
  const Value settings{
      {"dbms_kind", "MSSQLServer"},
      {"db_host", " sql1 "},
      {"infobases",
       Value::array({Value{{"id", "pg"}, {"dbms", "PostgreSQL"}, {"db_name", "x"}},
                     Value{{"id", "odd"}, {"dbms", "Oracle"}},
                     Value{{"id", "noname"}, {"name", "Без имени"}},
                     Value{{"id", "ok"}, {"db_name", " zup "}},
                     Value{{"id", "half"}, {"db_name", "h"}, {"db_user_alias", "u"}},
                     Value{{"id", "chat"}, {"in_reports", false}, {"db_name", "c"}},
                     Value{{"id", "chat_own"}, {"in_reports", false}, {"db_name", "c"}, {"db_user_alias", "u"}}})}};
  const auto bases = std::get<std::vector<QueryStoreBase>>(query_store_bases(settings));
  ASSERT_EQ(bases.size(), 6u);  // the chat-only base without settings of its own is left out
  EXPECT_EQ(note_of(bases[0])->text, "хранилище запросов есть только у SQL Server, а эта база — на PostgreSQL");
  EXPECT_EQ(note_of(bases[1])->text, "вид СУБД этой базы не известен");
  // The first flag marks a missing database name, the second a problem with credentials, as in
  // "half" below, where an alias alone counts as incomplete and the shared settings do not fill
  // the gap.
  EXPECT_EQ(*note_of(bases[2]), (DbSettingsNote{"имя базы данных не известно", true, false}));
  EXPECT_EQ(bases[2].name, "Без имени");
  ASSERT_TRUE(std::holds_alternative<Value>(bases[3].check));
  EXPECT_EQ(bases[3].db_name, "zup");
  EXPECT_EQ(bases[3].db_server, "sql1");
  EXPECT_EQ(*note_of(bases[4]), (DbSettingsNote{"неполные собственные учётные данные СУБД на сервере sql1", false, true}));
  EXPECT_TRUE(bases[5].chat_only);
  EXPECT_EQ(bases[5].id, "chat_own");
  EXPECT_TRUE(note_of(bases[5])->credentials);
}

TEST(SetupCards, DbSettingsTexts) {
  using O = qel_exec_launcher::local_mcp_launcher::launch_spec::InfobaseDbOutcome;
  EXPECT_EQ(db_settings_text({O::NoServer{}})->text, "не задан сервер СУБД, и общего сервера в профиле нет");
  EXPECT_EQ(db_settings_text({O::PortNotInteger{}})->text, "порт СУБД базы задан не целым числом");
  // The refusal's own text opens the note and the advice is added to it, with the credentials flag
  // set. Complete settings, last, give no note at all.
  EXPECT_EQ(*db_settings_text({O::Refused{"другой сервер СУБД"}}),
            (DbSettingsNote{"другой сервер СУБД, а своих учётных данных у базы нет — задайте их в полях ниже", false, true}));
  EXPECT_EQ(db_settings_text({O::Settings{Value::object()}}), std::nullopt);
}

TEST(SetupCards, NeedsStepLog) {
  // Has to exist before the call that logs, or the line would not be captured.
  qel_observability::testing::ScopedCapture logs;
  // Both moments are made up and passed in, so the duration is exactly 1234 ms however slowly the
  // test runs.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
  log_needs_step(start, start + std::chrono::milliseconds(1234), 3, "query store checked");
  const auto line = logs->find(qel_observability::Level::Info, "qel::setup", "setup.needs: query store checked");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field_text("bases"), "3");
  EXPECT_EQ(line->field_text("duration_ms"), "1234");
}

}  // namespace
}  // namespace qel_executor::setup::cards
