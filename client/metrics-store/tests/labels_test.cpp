/*
 * Tests how series keys match label patterns, which label a key gets, and how the label of the
 * techlog volume is taken from a JSON value in the meta table. The label tables are tested without
 * a store; only the disk label needs one.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/labels.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

TEST(KeyPatterns, PrefixAndSegmentForms) {
  struct Case {
    const char* pattern;
    const char* key;
    bool matches;
    std::optional<std::string> capture;
  };
  // A trailing star needs at least one character after the dot and captures nothing. A pair of
  // braces stands for exactly one segment, which may be empty, and with two pairs the last one
  // supplies the capture, here c.
  const Case cases[] = {
      {"disk.*", "disk.C.free", true, std::nullopt}, {"disk.*", "disk.", false, std::nullopt},
      {"disk.{}.free", "disk.C.free", true, "C"},     {"disk.{}.free", "disk.C.D.free", false, std::nullopt},
      {"disk.{}.free", "disk.C", false, std::nullopt}, {"cpu.total", "cpu.totals", false, std::nullopt},
      {"disk.{}.free", "disk..free", true, ""},        {"a.{}.{}", "a.b.c", true, "c"},
  };
  for (const Case& c : cases) {
    const auto match = key_matches(c.pattern, c.key);
    EXPECT_EQ(match.has_value(), c.matches) << c.pattern << " " << c.key;
    if (match) {
      EXPECT_EQ(match->capture, c.capture) << c.pattern << " " << c.key;
    }
  }
}

TEST(Labels, FirstMatchingRowWithItsCapture) {
  const std::pair<const char*, SeriesLabel> cases[] = {
      {"cpu.core.3", {"Загрузка ядра 3", "%"}},
      {"proc.rphost.4120.mem", {"Рабочий процесс 4120: память", "МБ"}},
      {"eventlog.Buh.errors", {"База Buh: ошибки в журнале регистрации", "шт"}},
      {"disk.C.free", {"Свободно на томе C", "МБ"}},
      {"cpu.cores.max", {"Самое загруженное ядро", "%"}},
      {"db.sessions", {"СУБД: активные сеансы", "шт"}},
      {"db.sessions.blocked", {"СУБД: сеансы, ждущие блокировку", "шт"}},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(labels::lookup(key), label) << key;
  // Capturing starts after the lookups above, so the single event comes from label_for, which
  // falls back to the key itself with an empty unit.
  ScopedCapture capture;
  EXPECT_EQ(labels::label_for("disk.C.D.free"), (SeriesLabel{"disk.C.D.free", ""}));
  EXPECT_EQ(capture->with_target("qel::metrics").size(), 1U);
}

class DiskLabelTest : public testing::StoreTest {};

TEST_F(DiskLabelTest, TechlogVolumeNamesItsFolder) {
  auto store = open();
  const std::string key = "techlog.disk.target.disk.1c_techlog.free";
  // In the raw strings the double backslash is a JSON escape, so both the input and the expected
  // label mean a single one. Spaces around the path are trimmed, and a path that is blank, absent
  // or not a string gives no label.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"path":"  D:\\logs  ","window":1})", "Свободно на томе техжурнала (D:\\logs)"},
      {"not json", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"({"path":5})", std::nullopt},
      {R"({"path":"  "})", std::nullopt},
  };
  for (const auto& [value, label] : cases) {
    // Each case overwrites the same key, so the label must be read afresh every time.
    ASSERT_TRUE(store.meta_set(key, value));
    EXPECT_EQ(labels::disk_label(store, "disk.1c_techlog.free"), label) << value;
  }
  // The value stored last holds only blanks, but the point here is the key: neither the queue of
  // this volume nor another volume gets a folder label.
  EXPECT_EQ(labels::disk_label(store, "disk.1c_techlog.queue"), std::nullopt);
  EXPECT_EQ(labels::disk_label(store, "disk.C.free"), std::nullopt);
}

}  // namespace
}  // namespace qel_metrics_store
