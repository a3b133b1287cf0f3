// Card readers of the checklist.
#include <gtest/gtest.h>

#include "qel_executor/setup/cards.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::setup::cards {
namespace {

TEST(SetupCards, ReportBases) {
  EXPECT_EQ(std::get<std::string>(report_bases(Value::object())), kNoBaseList);
  EXPECT_EQ(std::get<std::string>(report_bases(Value{{"infobases", Value::object()}})), kNoBaseList);
  EXPECT_EQ(std::get<std::string>(report_bases(Value{{"infobases", Value::array()}})), kNoReportBases);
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
  EXPECT_EQ(bases_state(items({S::NeedsEnable, S::Enabled, S::Enabled})).state, S::NeedsEnable);
  EXPECT_EQ(bases_state(items({S::Unavailable, S::Enabled})).state, S::Enabled);
  EXPECT_EQ(bases_state(items({S::Unavailable})).state, S::Unavailable);
  EXPECT_EQ(bases_state({BaseItem{true, S::NeedsEnable, std::nullopt}}).text, kNoReportBases);

  const auto deferred = per_base_card(items({S::NeedsEnable}), true);
  EXPECT_EQ(deferred.state, S::Declined);
  EXPECT_EQ(deferred.text, "Отложено по вашему решению. Инструкция по-прежнему открывается здесь же.");
  EXPECT_EQ(per_base_card(items({S::Enabled}), true).state, S::Enabled);
  const auto no_list = per_base_card(std::string(kNoBaseList), false);
  EXPECT_EQ(no_list.state, S::Unavailable);
  EXPECT_TRUE(no_list.can_collect_bases);
  EXPECT_TRUE(no_list.items.empty());
  EXPECT_FALSE(per_base_card(std::string(kNoReportBases), false).can_collect_bases);
  const std::vector<BaseItem> texts = {{false, S::Enabled, "a"}, {false, S::Enabled, std::nullopt},
                                       {false, S::Enabled, "b"}, {true, S::Enabled, "a"}};
  EXPECT_EQ(distinct_texts(texts), (std::vector<std::string>{"a", "b"}));
}

TEST(SetupCards, MetaTimes) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> time;
  };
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
  EXPECT_EQ(logcfg_events(R"(["CALL","TLOCK"])"), (std::vector<std::string>{"CALL", "TLOCK"}));
  EXPECT_EQ(logcfg_events(R"(["CALL",1])"), std::nullopt);
  EXPECT_EQ(logcfg_events("{}"), std::nullopt);
  EXPECT_EQ(logcfg_events("["), std::nullopt);
}

TEST(SetupCards, ChangeStateOfACard) {
  SetupChangeRow applied;
  applied.step_id = "bsp_export";
  applied.target = "b1";
  applied.applied_at = "1970-01-01T00:01:40Z";
  SetupChangeRow broken = applied;
  broken.target = "b2";
  broken.applied_at = "вчера";
  broken.unknown = true;
  const std::vector<SetupChangeRow> open = {applied, broken};
  const auto found = find_change_state(open, "bsp_export", "b1");
  EXPECT_EQ(found->applied_at, 100);
  EXPECT_EQ(found->state, ChangeState::Applied);
  const auto unknown = find_change_state(open, "bsp_export", "b2");
  EXPECT_EQ(unknown->applied_at, std::nullopt);
  EXPECT_EQ(unknown->state, ChangeState::Unknown);
  EXPECT_FALSE(find_change_state(open, "techlog", "b1").has_value());
}

}  // namespace
}  // namespace qel_executor::setup::cards

namespace qel_executor::setup::cards {
namespace {

TEST(SetupCardsMeta, IndexRefreshingWithinTheWindow) {
  qel_platform::testing::TempDir dir{"qel-setup-cards-"};
  auto store = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", {},
                                                     std::make_shared<qel_platform::testing::FakeClock>())
                   .value();
  const std::int64_t now = 10'000;
  EXPECT_EQ(std::get<bool>(index_refreshing(store, now)), false);
  ASSERT_TRUE(store.meta_set("techlog.index.status", "refreshing"));
  struct Case {
    std::string since;
    bool refreshing;
  };
  for (const Case& c : std::vector<Case>{{std::to_string(now - 1919), true},
                                         {std::to_string(now - 1920), false},
                                         {"soon", false},
                                         {"-9223372036854775807", false},
                                         {"9223372036854775807", true}}) {
    ASSERT_TRUE(store.meta_set("techlog.index.refreshing_since", c.since));
    EXPECT_EQ(std::get<bool>(index_refreshing(store, now)), c.refreshing) << c.since;
  }
  ASSERT_TRUE(store.meta_set("techlog.index.status", "ok"));
  EXPECT_EQ(std::get<bool>(index_refreshing(store, now)), false);
  EXPECT_EQ(std::get<0>(read_techlog_meta(store, "techlog.index.status")), "ok");
  EXPECT_EQ(std::get<0>(read_techlog_meta(store, "absent")), std::nullopt);
}

}  // namespace
}  // namespace qel_executor::setup::cards
