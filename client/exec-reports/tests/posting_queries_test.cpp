/*
 * Checks the postings block and the block on reports and heavy queries, largely through the
 * Russian texts they produce. write_runs fills a store with operations of one kind, and the
 * posting tests build their block from it. The queries block has two sources: report operations
 * from the tech log and query statistics from the DBMS. Some of its tests hand ready statistics
 * straight to build_tables, while the last one goes through build and the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_metrics_store/query_stats.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/posting.hpp"
#include "qel_exec_reports/reports/blocks/queries.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
using reports::BlockId;
using reports::BlockState;
using reports::EnableSource;
using reports::ReportPeriod;

constexpr std::int64_t kPostingDay = 86400;
constexpr std::int64_t kPostingFrom = kNow - 7 * kPostingDay;

reports::ReportBlock initial(BlockId id) { return reports::block::new_block(id); }

// `count` executions of 50 ms spread over the first `days` days, postings
// at 10:00 and the others at 12:00 (one write of an hour replaces it).
void write_runs(ms::MetricsStore& store, const std::string& kind, std::size_t count, int days,
                const std::vector<std::string>& infobases = {"Бух"}) {
  for (int d = 0; d < days; ++d) {
    // The remainder goes to the earliest days, one run apiece, so the total is exact: 11 over 5
    // days gives 3, 2, 2, 2, 2.
    const std::size_t today = count / days + (static_cast<std::size_t>(d) < count % days ? 1 : 0);
    std::vector<OperationRun> runs;
    // The day's runs are written in full for each infobase, not divided: 40 runs and two infobases
    // make 80.
    for (const auto& infobase : infobases) runs.push_back({infobase, "Операция", kind, std::vector<std::uint64_t>(today, 50'000)});
    write_operations(store, kPostingFrom + d * kPostingDay + (kind == "posting" ? 10 : 12) * 3600, runs);
  }
}

TEST(PostingBlock, NoPostingsAskForTheTechLog) {
  Rig rig;
  const BlockArgsFixture fixture{{"Бух"}};
  const auto built = reports::blocks::posting::build(fixture.args(*rig.store, {kPostingFrom, kNow}), initial(BlockId::Posting));
  ASSERT_TRUE(built);
  const auto& block = built->block;
  // With an empty store the block asks for its source, lists none as used and leaves the coverage
  // gaps unset instead of empty.
  EXPECT_EQ(block.state, BlockState::NeedsEnable);
  EXPECT_EQ(block.enable_source, EnableSource::Techlog);
  EXPECT_EQ(block.headline->text, "нужен техжурнал");
  EXPECT_TRUE(block.details.empty());
  EXPECT_TRUE(block.sources.empty());
  EXPECT_EQ(block.coverage_gaps, std::nullopt);
}

TEST(PostingBlock, HeadlineAndTableTitleByTheNumberOfPostings) {
  struct Case {
    std::size_t count;
    int days;
    const char* headline;
    const char* title;
    BlockState state;
  };
  // State follows the days and the headline follows the number of postings: 21 over 7 days are
  // Ready and still too few for a figure, while 1234 over 2 days give one in a block still
  // Collecting. A null headline marks that case. The thousands are split by a no-break space.
  const Case cases[] = {
      {12, 3, "мало данных (12 проведений)", "по 12 проведениям за 3 дня", BlockState::Collecting},
      {1, 1, "мало данных (1 проведение)", "по 1 проведению за 1 день", BlockState::Collecting},
      {21, 7, "мало данных (21 проведение)", "по 21 проведению за 7 дней", BlockState::Ready},
      {11, 5, "мало данных (11 проведений)", "по 11 проведениям за 5 дней", BlockState::Collecting},
      {1234, 2, nullptr, "по 1\u00a0234 проведениям за 2 дня", BlockState::Collecting},
  };
  for (const auto& c : cases) {
    Rig rig;
    write_runs(*rig.store, "posting", c.count, c.days);
    // These reports must not be counted as postings. They go to 12:00, so they do not replace the
    // posting hour of the same day.
    write_runs(*rig.store, "report", 40, 1);
    const BlockArgsFixture fixture{{"Бух"}};
    const auto built = reports::blocks::posting::build(
        fixture.args(*rig.store, {kPostingFrom, kNow}, ReportPeriod{kPostingFrom - 7 * kPostingDay, kPostingFrom}), initial(BlockId::Posting));
    ASSERT_TRUE(built);
    const auto& block = built->block;
    EXPECT_EQ(block.state, c.state) << c.count;
    EXPECT_EQ(block.history.days, static_cast<std::uint32_t>(c.days));
    if (c.headline) {
      EXPECT_EQ(block.headline->text, c.headline);
      EXPECT_FALSE(block.headline->value);
      EXPECT_FALSE(block.headline->change);
    } else {
      EXPECT_EQ(block.headline->text.rfind("обычно ", 0), 0U);
      EXPECT_EQ(block.headline->unit, "с");
      ASSERT_TRUE(block.headline->change);
      // Nothing was written before the report period, so the comparison can say just that the
      // history is short.
      EXPECT_EQ(block.headline->change->verdict, reports::ChangeVerdict::ShortHistory);
    }
    ASSERT_EQ(block.details.size(), 2U);
    EXPECT_EQ(block.details[0].title, c.title);
    ASSERT_EQ(block.details[0].rows.size(), 1U) << "reports stay out of the postings table";
    EXPECT_EQ(block.details[0].columns[4].id, "apdex");
    // The compare period adds this column after the one at index 4. The next test passes no
    // compare period and gets five columns.
    EXPECT_EQ(block.details[0].columns.back().id, "change");
    EXPECT_EQ(block.details[1].title, "Операция — подробнее");
  }
}

TEST(PostingBlock, SeveralInfobasesNameTheirOperations) {
  Rig rig;
  write_runs(*rig.store, "posting", 40, 1, {"Бух", "ЗУП"});
  const BlockArgsFixture fixture{{"Бух", "ЗУП"}};
  const auto built = reports::blocks::posting::build(fixture.args(*rig.store, {kPostingFrom, kNow}), initial(BlockId::Posting));
  ASSERT_TRUE(built);
  const auto& table = built->block.details.at(0);
  ASSERT_EQ(table.rows.size(), 2U);
  // With two infobases the operation name alone is ambiguous, so the infobase is appended in the
  // row and in the details title.
  EXPECT_EQ(table.rows[0].cells[0].text, "Операция · Бух");
  EXPECT_EQ(table.columns.size(), 5U);
  EXPECT_EQ(built->block.details.at(1).title, "Операция · Бух — подробнее");
}

ms::QueryStatsReport statistics(std::size_t queries, std::int64_t executions_each, bool legacy) {
  ms::QueryStatsReport stats;
  for (std::size_t i = 0; i < queries; ++i)
    stats.top.push_back({"q" + std::to_string(i), {executions_each, 1'000, 2'000'000, 10}});
  if (legacy) stats.legacy = ms::QueryTotals{5, 10, 20, 30};
  stats.by_hour = {{kPostingFrom + 3600, 30, 1'000'000}, {kPostingFrom + 7200, 10, 500'000}, {kPostingFrom + kPostingDay, 1, 0}};
  stats.has_data = true;
  return stats;
}

TEST(QueriesBlock, StatisticsPathWithoutReportOperations) {
  Rig rig;
  const BlockArgsFixture fixture{{"Бух", "ЗУП"}};
  const auto args = fixture.args(*rig.store, {kPostingFrom, kNow});
  const reports::operations::LoadedOperations none;
  struct Case {
    std::size_t queries;
    std::int64_t each;
    const char* headline;
  };
  // Executions decide the headline, not the number of queries: 25 * 0 = 0 means none, 3 * 4 = 12
  // is too few, and 25 * 2 = 50 gives a figure.
  const Case cases[] = {{25, 0, "за период тяжёлых запросов нет"},
                        {3, 4, "мало данных (12 выполнений)"},
                        {25, 2, nullptr}};
  for (const auto& c : cases) {
    const auto block = reports::blocks::queries::build_tables(args, none, statistics(c.queries, c.each, false), std::nullopt);
    EXPECT_EQ(block.sources, (std::vector{EnableSource::Dbms}));
    EXPECT_FALSE(block.enable_source);
    EXPECT_EQ(block.history.days, 2U);
    EXPECT_EQ(block.state, BlockState::Collecting);
    if (c.headline) {
      EXPECT_EQ(block.headline->text, c.headline);
    } else {
      EXPECT_EQ(block.headline->text, "тяжёлые запросы: 50 выполнений · всего 50 с");
    }
    ASSERT_EQ(block.details.size(), 3U);
    EXPECT_EQ(block.details[0].title, "Скорость отчётов");
    EXPECT_EQ(block.details[0].rows[0].cells[0].text, "нужен техжурнал");
    if (c.queries > 10) {
      EXPECT_EQ(block.details[1].title, "Тяжёлые запросы всего сервера, первые 10 из 25 по суммарной длительности");
      EXPECT_EQ(block.details[1].rows.size(), 10U);
    }
    const auto& per_day = block.details[2];
    EXPECT_EQ(per_day.title, "Тяжёлые запросы всего сервера по дням");
    ASSERT_EQ(per_day.rows.size(), 2U);
    EXPECT_EQ(per_day.rows[0].cells[0].text, "25.12");
    EXPECT_EQ(per_day.rows[0].cells[1], (reports::TableCell{"40", 40.0}));
    EXPECT_EQ(per_day.rows[0].cells[2].text, "1,5 с");
  }
}

TEST(QueriesBlock, OneInfobaseNamesItsTableAndKeepsTheUnattributedRow) {
  Rig rig;
  BlockArgsFixture fixture{{"Бух"}};
  auto args = fixture.args(*rig.store, {kPostingFrom, kNow});
  args.infobase_name = "Бухгалтерия";
  // Both queries have 0 executions. The 5 in the legacy total belong to the whole server, so the
  // headline still reports none for this base.
  const auto block = reports::blocks::queries::build_tables(args, {}, statistics(2, 0, true), std::nullopt);
  EXPECT_EQ(block.headline->text, "по этой базе тяжёлых запросов нет");
  const auto& heavy = block.details.at(1);
  EXPECT_EQ(heavy.title, "Тяжёлые запросы базы Бухгалтерия");
  ASSERT_EQ(heavy.rows.size(), 3U);
  EXPECT_EQ(heavy.rows[2].cells[0].text, "весь сервер, до разбивки по базам");
  // A mean over 0 executions is undefined and shows a dash without a value. The legacy row has 20
  // µs over 5 executions, which is 4 µs or 4e-6 s, too small for its text to give a number.
  EXPECT_EQ(heavy.rows[0].cells[3], (reports::TableCell{"—", std::nullopt}));
  EXPECT_EQ(heavy.rows[2].cells[3], (reports::TableCell{"меньше 1 мс", 4e-6}));
}

TEST(QueriesBlock, ReportOperationsWithTheQueryHistoryNote) {
  struct Case {
    std::size_t runs;
    bool collected;
    const char* headline;
    const char* note;
  };
  const Case cases[] = {{1, false, "мало данных (1 отчёт)", "история запросов не собирается"},
                        {3, true, "мало данных (3 отчёта)", "история запросов ведётся, за период записей нет"}};
  for (const auto& c : cases) {
    Rig rig;
    write_runs(*rig.store, "report", c.runs, 1);
    if (c.collected) {
      // One record from 30 days before the period shows that history is being collected, yet adds
      // nothing to the report itself.
      const ms::QueryStatPoint old{"h1", "db1", std::nullopt, kPostingFrom - 30 * kPostingDay, 1, 1, 1, 1};
      must(ms::query_stats::write_query_stats(*rig.store, std::span(&old, 1), kPostingFrom - 30 * kPostingDay));
    }
    BlockArgsFixture fixture{{"Бух"}};
    auto args = fixture.args(*rig.store, {kPostingFrom, kNow});
    args.all = true;
    const auto built = reports::blocks::queries::build(args, initial(BlockId::Queries));
    ASSERT_TRUE(built);
    const auto& block = built->block;
    // Query statistics gave nothing for the period, so the DBMS is not named as a source.
    EXPECT_EQ(block.sources, (std::vector{EnableSource::Techlog}));
    EXPECT_EQ(block.headline->text, c.headline);
    ASSERT_EQ(block.details.size(), 3U);
    EXPECT_EQ(block.details[0].title, "Отчёты");
    EXPECT_EQ(block.details[1].title, "Операция — подробнее");
    EXPECT_EQ(block.details[2].title, "Тяжёлые запросы всего сервера");
    EXPECT_EQ(block.details[2].rows[0].cells[0].text, c.note);
  }
  // With neither operations nor query statistics the block asks for its source and has no tables.
  Rig empty;
  const BlockArgsFixture fixture{{"Бух"}};
  const auto none = reports::blocks::queries::build(fixture.args(*empty.store, {kPostingFrom, kNow}), initial(BlockId::Queries));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->block.state, BlockState::NeedsEnable);
  EXPECT_TRUE(none->block.details.empty());
}

}  // namespace
}  // namespace qel_exec_reports::testing
