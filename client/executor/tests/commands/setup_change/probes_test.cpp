// The checklist's two probes: the strict reading of the query-store answer,
// and the export folder and last export mark of an infobase.
#include <gmock/gmock.h>

#include <fstream>

#include "commands/harness.hpp"
#include "commands/setup/probes.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

namespace probes = commands::setup;

// An absent field is fine and an unknown one is ignored, but a known field of the wrong type
// spoils the whole answer: a size of 1.5 is refused, not rounded, and a numeric state is refused
// too.
TEST(SetupProbes, QueryStoreAnswerIsReadStrictly) {
  struct Case {
    Value answer;
    bool read;
    std::optional<std::string> state;
  };
  const std::vector<Case> cases = {
      {Value::object(), true, std::nullopt},
      {Value{{"state", "READ_WRITE"}, {"top_queries", Value::array()}}, true, "READ_WRITE"},
      {Value{{"state", "READ_ONLY"}, {"current_storage_size_mb", 1.5}}, false, std::nullopt},
      {Value{{"state", 2}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto status = probes::read_query_store_status(c.answer);
    // Must be an ASSERT: the branches below read the value or the error, and each exists only if
    // the reading went as expected.
    ASSERT_EQ(status.has_value(), c.read) << c.answer.dump();
    if (c.read) {
      EXPECT_EQ(status->state, c.state);
      // Fields missing from the answer stay empty and do not become zero.
      EXPECT_EQ(status->current_storage_size_mb, std::nullopt);
      EXPECT_EQ(status->readonly_reason, std::nullopt);
      EXPECT_EQ(status->max_storage_size_mb, std::nullopt);
    } else {
      EXPECT_EQ(status.error().code, "QEL_E_INTERNAL");
      EXPECT_THAT(status.error().message, ::testing::StartsWith("ответ не по схеме: "));
    }
  }
}

class SetupExportProbe : public ::testing::Test {
 protected:
  // The export root is a subfolder of the temporary folder, which leaves room beside it for a
  // folder that the probe must not reach.
  SetupExportProbe() {
    std::filesystem::create_directories(root());
    auto store = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", {}, h.clock);
    EXPECT_TRUE(store.has_value());
    metrics = std::make_shared<collector::update::SharedStore>(std::move(*store));
  }
  std::filesystem::path root() const { return dir.path() / "export"; }
  static void put_export(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "2026-03-05 14-00-00-1.xml") << "<export/>";
  }
  // Makes a new probe for each call, so nothing is remembered between names; the folder and the
  // metrics store are read afresh.
  probes::BspExportState state(std::string name, std::optional<std::string> label) {
    auto probe = probes::folder_export_probe(root().string(), metrics);
    return h.run(probe->export_state(std::move(name), std::move(label)));
  }

  Harness h;
  qel_platform::testing::TempDir dir{"qel-export-probe-"};
  std::shared_ptr<collector::update::SharedStore> metrics;
};

// The infobase name is used as one folder name under the root. "../outside" really exists and
// holds an export, so its empty list shows that the name was refused and not merely missing.
TEST_F(SetupExportProbe, ListsOnlyThePlainFolderOfTheInfobaseUnderTheRoot) {
  put_export(root() / "Бухгалтерия");
  put_export(dir.path() / "outside");
  EXPECT_EQ(state("Бухгалтерия", std::nullopt).files.size(), 1u);
  // "CON" is a reserved device name on Windows; "Склад" is an ordinary name whose folder was never
  // made.
  for (const std::string name : {"../outside", "..", "CON", "Склад"}) {
    EXPECT_TRUE(state(name, std::nullopt).files.empty()) << name;
  }
  // Neither a refused name nor a missing folder is worth a warning in the log.
  EXPECT_FALSE(h.logs->find(qel_observability::Level::Warn, "qel::setup", "setup.needs: bsp export dir not listed"));
}

// The mark is read whole or not at all: a leading plus is allowed, but "17727a" gives nothing
// instead of 17727, and so do an empty text and a lone plus. The infobase has no export folder
// here, so the mark does not depend on one.
TEST_F(SetupExportProbe, LastExportMark) {
  struct Case {
    std::string stored;
    std::optional<std::int64_t> mark;
  };
  const std::vector<Case> cases = {
      {"1772719629", 1772719629}, {"+1772719629", 1772719629}, {"17727a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    // The label "buh" passed below is the middle part of this key; each pass overwrites the value
    // of the one before.
    ASSERT_TRUE(metrics->store.meta_set("bsp.history.buh.last_export", c.stored));
    EXPECT_EQ(state("Бухгалтерия", "buh").last_export, c.mark) << c.stored;
  }
  // Without a label the store is not asked.
  EXPECT_EQ(state("Бухгалтерия", std::nullopt).last_export, std::nullopt);
}

}  // namespace
}  // namespace qel_executor::testing
