/*
 * Tests the warning and alarm levels, called norms, that apply to metrics, and the core count read
 * beside them. Factory levels are the base, and overrides stored as JSON under one meta key are
 * laid over them on each read. Writing an override validates it and returns an error, while
 * reading a bad stored one logs a warning and keeps the factory level. The core count likewise
 * falls back to the machine's own when the stored facts are unusable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "qel_metrics_store/thresholds.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::thresholds {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

class NormsTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = std::make_unique<MetricsStore>(open()); }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(NormsTest, FactoryRowsWithNamesFromTheLabels) {
  const auto rows = norms_for(*store_).value();
  ASSERT_EQ(rows.size(), 10U);
  // With nothing stored, both pairs of levels are the same 80 and 95. Rows are checked by
  // position, so their order is part of the expectation.
  EXPECT_EQ(rows[0], (NormRow{"Загрузка процессора", "cpu.total", "%", 80, 95, 80, 95, false, true}));
  EXPECT_EQ(rows[4].name, "Свободно на томе");
  EXPECT_EQ(rows[5].name, "Том: время чтения");
  EXPECT_EQ(rows[9].name, "База: ошибки в журнале регистрации");
  EXPECT_TRUE(rows[1].per_core);
  EXPECT_FALSE(rows[3].higher_is_worse);
  // The braces in a pattern stand for the variable part of a key, here the volume C.
  EXPECT_EQ(find_rule(rows, "disk.C.free")->key_pattern, "disk.{}.free");
}

TEST_F(NormsTest, OverrideKeepsBothLevelsAndClearingDeletesTheRecord) {
  // The omitted alarm level is filled with the factory 95, and the record then stores both.
  // Passing neither level removes the override, and with it the whole key once no override is
  // left.
  const auto row = set_override(*store_, "cpu.total", 90.0, std::nullopt).value();
  EXPECT_EQ(row.warn, 90);
  EXPECT_EQ(row.alarm, 95);
  EXPECT_EQ(store_->meta_get(OVERRIDES_META_KEY).value(), R"({"cpu.total":{"warn":90.0,"alarm":95.0}})");
  ASSERT_TRUE(set_override(*store_, "cpu.total", std::nullopt, std::nullopt));
  EXPECT_EQ(store_->meta_get(OVERRIDES_META_KEY).value(), std::nullopt);
}

TEST_F(NormsTest, LevelsAreChecked) {
  struct Case {
    const char* pattern;
    double warn;
    double alarm;
    std::string error;
  };
  // The allowed order depends on which direction is bad. For cpu.total an alarm of 90 under a
  // warning of 95 is refused, while for mem.available low is bad, so an alarm of 2048 over 512 is.
  const Case cases[] = {
      {"cpu.total", 95, 90, "у нормы «cpu.total» уровень тревоги должен быть не ниже уровня внимания: пришло внимание 95, тревога 90"},
      {"mem.available", 512, 2048,
       "у нормы «mem.available» плохо малое значение, поэтому уровень тревоги должен быть не выше уровня внимания: пришло внимание 512, тревога 2048"},
      {"cpu.total", -1, 95, "уровень внимания нормы «cpu.total» не может быть отрицательным, пришло -1; ожидается ноль или больше"},
      {"cpu.total", std::nan(""), 95, "уровень внимания нормы «cpu.total» должен быть обычным числом, пришло NaN"},
      {"cpu.total", 2.5, INFINITY, "уровень тревоги нормы «cpu.total» должен быть обычным числом, пришло inf"},
  };
  for (const Case& c : cases) {
    const auto row = set_override(*store_, c.pattern, c.warn, c.alarm);
    ASSERT_FALSE(row) << c.error;
    EXPECT_EQ(row.error().text(), c.error);
  }
  // Equal levels satisfy either direction, and zero is the lowest level accepted.
  EXPECT_TRUE(set_override(*store_, "mem.available", 1024.0, 1024.0));
  EXPECT_TRUE(set_override(*store_, "cpu.total", 0.0, 0.0));
  const auto unknown = set_override(*store_, "cpu.core.{}", 1.0, 2.0);
  ASSERT_FALSE(unknown);
  // Sizes here are in bytes, and the Cyrillic marker takes more than one byte per letter, so its
  // length is measured, not typed in.
  const std::string list = unknown.error().text().substr(unknown.error().text().find("есть: ") + std::string("есть: ").size());
  EXPECT_EQ(list.size(), 155U);
}

TEST_F(NormsTest, StoredOverridesThatCannotApplyAreSkippedWithWarnings) {
  struct Case {
    const char* text;
    const char* warning;
  };
  // Broken JSON and a duplicate key discard the whole record. The last case fails after merging:
  // its warning of 99 is above the factory alarm of 95.
  const Case cases[] = {
      {"{bad", "правленые нормы не читаются, беру заводские"},
      {R"({"cpu.total":{"warn":1},"cpu.total":{"warn":2}})", "правленые нормы не читаются, беру заводские"},
      {R"({"cpu.core.{}":{"warn":1}})", "правленой нормы нет в словаре, пропускаю"},
      {R"({"cpu.total":{"warn":99}})", "правленая норма не проходит проверку, беру заводскую"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->meta_set(OVERRIDES_META_KEY, c.text));
    ScopedCapture capture;
    // The read itself succeeds, so a damaged record does not take the norms away from the caller.
    EXPECT_EQ(norms_for(*store_).value()[0].warn, 80) << c.text;
    EXPECT_TRUE(capture->contains(Level::Warn, "qel::metrics", c.warning)) << c.text;
  }
  // An unknown field is ignored and a null level counts as not given, so neither spoils the
  // warning of 85.
  ASSERT_TRUE(store_->meta_set(OVERRIDES_META_KEY, R"({"cpu.total":{"warn":85,"note":"x"},"cpu.queue":{"alarm":null}})"));
  EXPECT_EQ(norms_for(*store_).value()[0].warn, 85);
}

TEST_F(NormsTest, CoresFromServerFactsOrTheMachine) {
  // hardware_concurrency may return 0 when the count is unknown, so the expected value has a floor
  // of 1.
  const std::uint32_t machine = std::max(1U, std::thread::hardware_concurrency());
  // Just a positive whole JSON number that fits in 32 bits is used. 4294967296 is 2^32, which a
  // plain narrowing would turn into 0.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {R"({"cores":16})", 16}, {R"({"cores":0})", machine}, {R"({"cores":"16"})", machine},
      {R"({"cores":16.5})", machine}, {"nope", machine}, {R"({"cores":4294967296})", machine},
  };
  // Checked before the loop, while server_facts has not been written yet.
  EXPECT_EQ(server_cores(*store_).value(), machine);
  for (const auto& [facts, cores] : cases) {
    ASSERT_TRUE(store_->meta_set("server_facts", facts));
    EXPECT_EQ(server_cores(*store_).value(), cores) << facts;
  }
}

}  // namespace
}  // namespace qel_metrics_store::thresholds
