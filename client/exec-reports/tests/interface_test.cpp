/*
 * Checks the interface block, which reports how long users wait for key operations and for forms
 * to open. Operation hours and, where needed, target times are put into the store, then build()
 * runs the block over one week and the tests read its state, sources, headline and tables.
 * Measurements of source "bsp" lead to key operations with APDEX scores; infobases without them
 * fall back to form opens from the tech log. The scoring and the search for unmeasured infobases
 * are also tested on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/interface.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace ui = reports::blocks::interface;
using reports::BlockState;
using reports::EnableSource;
using reports::ReportPeriod;

TEST(InterfaceApdex, ScoreOfOneOperation) {
  // With a target of 1000, the six values of 500 are satisfied, the three of 2000 lie within four
  // times the target and count half, and 10000 is beyond it. The score is (6 + 3 / 2) / 10 = 0.75,
  // kept as 75 hundredths.
  ms::Sketch sketch;
  for (int i = 0; i < 6; ++i) sketch.add(500);
  for (int i = 0; i < 3; ++i) sketch.add(2000);
  sketch.add(10000);
  EXPECT_EQ(ui::apdex_score(sketch, 1000), (ui::ApdexScore{6, 3, 1, 75}));
  EXPECT_EQ(ui::apdex_rating(75), "удовлетворительно");
  // An empty sketch has no score, which is not the same as a score of 0.
  EXPECT_FALSE(ui::apdex_score(ms::Sketch{}, 1000));
  // Values on both sides of each limit: a rating starts at 94, 85, 70 and 50 hundredths.
  const std::pair<std::uint8_t, std::string_view> ratings[] = {{94, "отлично"}, {93, "хорошо"}, {85, "хорошо"},
                                                               {84, "удовлетворительно"}, {70, "удовлетворительно"},
                                                               {69, "плохо"}, {50, "плохо"}, {49, "недопустимо"}};
  // The value is widened to int because a uint8_t would be printed as a character.
  for (const auto& [h, word] : ratings) EXPECT_EQ(ui::apdex_rating(h), word) << int{h};
}

// Makes the JSON that the tests store under bsp.targets: operation name to target in seconds and
// the long flag. A name given twice keeps its last entry, and an empty list still yields an
// object.
std::string targets_json(const std::vector<std::tuple<std::string, double, bool>>& targets) {
  qel_base::json::Value out = qel_base::json::Value::object();
  for (const auto& [name, seconds, long_op] : targets) out[name] = qel_base::json::Value{{"target_s", seconds}, {"long", long_op}};
  return qel_base::json::write_compact(out);
}

class InterfaceBlock : public ::testing::Test {
 protected:
  void SetUp() override { fixture.labels = {"Бух", "ЗУП"}; }

  // One hour a day of the week at 10:00.
  void daily(const std::vector<OperationRun>& runs) {
    // Each day gets an hour of its own, so no write replaces another and every count given by a
    // test is multiplied by seven.
    for (int day = 0; day < 7; ++day) write_operations(*rig.store, week.from + day * 86400 + 10 * 3600, runs);
  }

  // Builds the block over the week. A failed build is recorded as a test failure and yields a
  // blank block, so the checks after it run without reading an absent result.
  reports::ReportBlock build() {
    auto built = ui::build(fixture.args(*rig.store, week), reports::block::new_block(reports::BlockId::Interface));
    EXPECT_TRUE(built.has_value());
    return built ? built->block : reports::ReportBlock{};
  }

  Rig rig;
  BlockArgsFixture fixture;
  const ReportPeriod week{kNow - 7 * 86400, kNow};
};

TEST_F(InterfaceBlock, KeyOperationsWithTheirTargetsAndTheFormsOfTheUnmeasuredBase) {
  // Заказ has a target of 1 s and Отчёт, marked long, one of 2 s. Just the first is expected to be
  // flagged as a possible default.
  ASSERT_TRUE(rig.store->meta_set("bsp.targets.Бух", targets_json({{"Заказ", 1, false}, {"Отчёт", 2, true}})));
  // The runs of Заказ score 0.75 as in the test above, and Отчёт meets its target. Together a day
  // gives (6 + 3 / 2 + 1) / 11, about 0.77, which is the figure in the headline. ЗУП has only form
  // opens from the tech log, so it counts as the one infobase without measurements.
  daily({{"Бух", "Заказ", "other", {500000, 500000, 500000, 500000, 500000, 500000, 2000000, 2000000, 2000000, 10000000}, "", "bsp"},
         {"Бух", "Отчёт", "other", {1000}, "", "bsp"},
         {"ЗУП", "Документ.Заказ", "form_open", {3000, 4000}}});
  const auto block = build();
  EXPECT_EQ(block.state, BlockState::Ready);
  EXPECT_EQ(block.sources, (std::vector<EnableSource>{EnableSource::Bsp, EnableSource::Techlog}));
  ASSERT_TRUE(block.headline);
  const std::string tail =
      " · APDEX 0,77 — удовлетворительно · полное время у пользователя · 1 база без замеров БСП — только серверная часть"
      " · у 1 из 2 операций цель — возможно, по умолчанию";
  // Needed before the substr below: with a shorter headline the unsigned difference would wrap
  // round and substr would throw.
  ASSERT_GT(block.headline->text.size(), tail.size());
  EXPECT_EQ(block.headline->text.substr(block.headline->text.size() - tail.size()), tail);
  EXPECT_EQ(block.headline->unit, "с");

  ASSERT_EQ(block.details.size(), 3u);
  const auto& key = block.details[0];
  EXPECT_EQ(key.title, "Ключевые операции — полное время у пользователя");
  ASSERT_EQ(key.columns.size(), 6u);
  EXPECT_EQ(key.columns[4].title, "Цель");
  ASSERT_EQ(key.rows.size(), 2u);
  EXPECT_EQ(key.rows[0].cells[0].text, "Заказ · Бух");
  EXPECT_NE(key.rows[0].cells[4].text.find("возможно, по умолчанию"), std::string::npos);
  EXPECT_EQ(key.rows[0].cells[5], (reports::TableCell{"0,75", 0.75}));
  // A long operation is marked as measured per unit of weight, so its time is not read as that of
  // a whole run.
  EXPECT_EQ(key.rows[1].cells[0].text, "Отчёт · Бух · на единицу веса");
  EXPECT_EQ(block.details[2].title, "Открытие форм баз без замеров БСП — только серверная часть, без времени на компьютере пользователя");
  // The third table lists form opens of the unmeasured infobase, here ЗУП.
  EXPECT_EQ(block.details[2].rows[0].cells[0].text, "Документ.Заказ · ЗУП");
}

TEST_F(InterfaceBlock, AllTargetsThatMayBeDefaults) {
  // Removes ЗУП, so that no infobase lacks measurements and the tech log is not among the sources.
  fixture.labels = {"Бух"};
  std::vector<std::tuple<std::string, double, bool>> targets;
  std::vector<OperationRun> runs;
  for (int i = 0; i < 5; ++i) {
    // All five targets are 1 s, so the headline speaks of all operations instead of "1 из 2".
    targets.emplace_back("Операция" + std::to_string(i), 1, false);
    runs.push_back({"Бух", "Операция" + std::to_string(i), "other", {400, 600}, "", "bsp"});
  }
  ASSERT_TRUE(rig.store->meta_set("bsp.targets.Бух", targets_json(targets)));
  daily(runs);
  const auto block = build();
  ASSERT_TRUE(block.headline);
  const std::string tail = " · цели всех 5 операций — возможно, по умолчанию";
  EXPECT_EQ(block.headline->text.substr(block.headline->text.size() - tail.size()), tail);
  EXPECT_EQ(block.sources, std::vector<EnableSource>{EnableSource::Bsp});
}

TEST_F(InterfaceBlock, FormOpensOfTheTechLogWithoutKeyOperations) {
  daily({{"Бух", "Справочник.Товары", "form_open", {3000, 4000}}, {"ЗУП", "Документ.Заказ", "form_open", {5000}}});
  const auto block = build();
  EXPECT_EQ(block.sources, std::vector<EnableSource>{EnableSource::Techlog});
  ASSERT_TRUE(block.headline);
  // Two runs for Бух and one for ЗУП on seven days make 21 form opens. The headline calls that too
  // little data and gives the count in place of a duration.
  EXPECT_EQ(block.headline->text,
            "мало данных (21 открытие формы) · только серверная часть, без времени на компьютере пользователя"
            " · замеров времени (БСП) по этим базам ещё не было — выгрузку настраивают на экране «Что нужно для полного отчёта»");
  ASSERT_EQ(block.details.size(), 2u);
  EXPECT_EQ(block.details[0].title, "Открытие форм — серверная часть");
  EXPECT_EQ(block.details[0].rows.size(), 2u);
}

// With an empty store the block asks for the tech log, not for the BSP measurements, and carries a
// headline but no tables.
TEST_F(InterfaceBlock, NothingMeasuredAsksForTheTechLog) {
  const auto block = build();
  EXPECT_EQ(block.state, BlockState::NeedsEnable);
  EXPECT_EQ(block.enable_source, EnableSource::Techlog);
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text, "нужен техжурнал");
  EXPECT_TRUE(block.details.empty());
}

TEST(InterfaceBases, WithoutMeasurementsInReportOrder) {
  reports::operations::OperationSummary measured;
  measured.identity.infobase = "ЗУП";
  measured.durations.add(100);
  // A summary without durations does not count as a measurement, so Бух is still listed. The
  // result follows the order of the infobases passed in, not that of the summaries.
  reports::operations::OperationSummary empty;
  empty.identity.infobase = "Бух";
  EXPECT_EQ(ui::bases_without_bsp({"Склад", "ЗУП", "Бух"}, {measured, empty}), (std::vector<std::string>{"Склад", "Бух"}));
}

}  // namespace
}  // namespace qel_exec_reports::testing
