/*
 * Checks which change marks a digest shows for a requested infobase and under which name. A mark
 * carries a label such as "Торговля_УТ", while the header lists ids with display names; the two
 * are joined by turning the name into its label. Marks without an infobase concern the whole
 * server and pass any request. The tests share one set of marks and pass their own header where
 * duplicates or blank names matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_executor/collector/digest/change_marks.hpp"

namespace qel_executor::collector::digest {
namespace {

using ::testing::ElementsAre;

// The first mark belongs to no infobase, and the label of the last one matches no name in the
// shared header.
const std::vector<MarkFacts> kMarks = {
    {.kind = "platform_update", .title = "Платформа обновлена", .infobase = std::nullopt, .ts = 10},
    {.kind = "config_change", .title = "Конфигурация Торговли", .infobase = "Торговля_УТ", .ts = 20},
    {.kind = "config_change", .title = "Конфигурация ЗУП", .infobase = "ЗУП", .ts = 30},
    {.kind = "config_change", .title = "Неизвестная база", .infobase = "Склад_2", .ts = 40},
};
const std::vector<HeaderInfobase> kHeader = {{.id = "ib1", .name = "Торговля УТ"}, {.id = "ib2", .name = "ЗУП"}};

DigestChangeMark shown(const MarkFacts& mark, std::optional<std::string> infobase) {
  return {.kind = mark.kind, .ts = mark.ts, .title = mark.title, .infobase = std::move(infobase)};
}

TEST(ChangeMarks, AllKeepsEveryMarkUnderItsInfobasesName) {
  // A label unknown to the header is shown as it stands instead of being dropped.
  EXPECT_THAT(change_marks(kMarks, "all", kHeader),
              ElementsAre(shown(kMarks[0], std::nullopt), shown(kMarks[1], "Торговля УТ"), shown(kMarks[2], "ЗУП"),
                          shown(kMarks[3], "Склад_2")));
}

TEST(ChangeMarks, OneInfobaseKeepsItsOwnAndTheServersMarks) {
  EXPECT_THAT(change_marks(kMarks, "ib1", kHeader), ElementsAre(shown(kMarks[0], std::nullopt), shown(kMarks[1], "Торговля УТ")));
}

TEST(ChangeMarks, RequestedTextIsComparedExactly) {
  // Anything that is neither exactly "all" nor a known id leaves the server's mark alone.
  for (const std::string requested : {"All", " all", "all ", "nobody"}) {
    EXPECT_THAT(change_marks(kMarks, requested, kHeader), ElementsAre(shown(kMarks[0], std::nullopt))) << requested;
  }
}

TEST(ChangeMarks, OnlyTheFirstEntryOfAnIdAndTheFirstNameOfALabelCount) {
  // "Склад 2" and "Склад.2" both yield the label "Склад_2", and the earlier name is shown. The
  // second ib1 entry is ignored, so the ЗУП mark is not selected.
  const std::vector<HeaderInfobase> header = {{.id = "ib1", .name = "Склад 2"}, {.id = "ib1", .name = "ЗУП"}, {.id = "ib3", .name = "Склад.2"}};
  EXPECT_THAT(change_marks(kMarks, "ib1", header), ElementsAre(shown(kMarks[0], std::nullopt), shown(kMarks[3], "Склад 2")));
  // A blank name gives no label that could match a mark.
  const std::vector<HeaderInfobase> blank = {{.id = "ib1", .name = "  "}};
  EXPECT_THAT(change_marks(kMarks, "ib1", blank), ElementsAre(shown(kMarks[0], std::nullopt)));
}

TEST(ChangeMarks, CursorEndsWithNone) {
  ChangeMarkCursor cursor({}, "all", kHeader);
  EXPECT_EQ(cursor.next_change_mark(), std::nullopt);
  EXPECT_TRUE(change_marks({}, "all", kHeader).empty());
}

}  // namespace
}  // namespace qel_executor::collector::digest
