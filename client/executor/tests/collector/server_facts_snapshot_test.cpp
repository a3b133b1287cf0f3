/*
 * Checks the snapshot of server facts from its JSON text to its life in a metrics store. The first
 * tests call the pure functions: writing and reading the text, size wording, and the lists of
 * differences between two snapshots. The fixture tests then open a real SQLite store, where the
 * snapshot sits under the meta key "server_facts" and each write compares the new facts with the
 * stored ones, turning differences into moments. Settings of the DBMS come by a separate merge,
 * which has an effect only once a snapshot is stored.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_executor/collector/server_facts/server_facts.hpp"
#include "qel_executor/collector/server_facts/settings_sink.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace {

namespace fs = std::filesystem;
namespace ms = qel_metrics_store;
using namespace qel_executor::collector::server_facts;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::string_view kServerFactsSnapshotTarget = "qel::collector::server_facts";
constexpr std::uint64_t kGiB = 1ULL << 30;

// Leaves platform and dbms unset, so a test that needs them must add them itself. Two calls with
// the same arguments give equal facts, which the tests of unchanged snapshots rely on.
ServerFacts facts(std::uint64_t cores = 8, std::map<std::string, std::uint64_t> volumes = {{"C", 256'000'000'000}}) {
  ServerFacts f;
  f.cpu = "Xeon";
  f.cores = cores;
  f.memory_bytes = 16 * kGiB;
  f.volumes = std::move(volumes);
  return f;
}

// Pins the text character by character, since other tests compare the stored string as a whole.
// Unknown values are written as null instead of being left out, and the key order is fixed.
TEST(ServerFactsRecord, WritesTheFixedCompactForm) {
  ServerFacts bare;
  EXPECT_EQ(serialize_facts(bare),
            R"({"cpu":null,"cores":0,"memory_bytes":0,"volumes":{},"platform":null,"dbms":null})");
  // The volumes are given as D, C but come out as C, D, because std::map iterates in key order.
  // Equal facts therefore give equal text whatever order the volumes were found in.
  ServerFacts full = facts(4, {{"D", 2}, {"C", 1}});
  full.cpu = "Intel \"X\"";
  full.platform = "8.3.24.1467";
  full.dbms = DbmsSettings{};
  full.dbms->version = "16.0";
  full.dbms->maxdop = -1;
  EXPECT_EQ(serialize_facts(full),
            R"({"cpu":"Intel \"X\"","cores":4,"memory_bytes":17179869184,"volumes":{"C":1,"D":2},)"
            R"("platform":"8.3.24.1467","dbms":{"max_server_memory_mb":null,"maxdop":-1,"cost_threshold":null,)"
            R"("optimize_for_ad_hoc":null,"tempdb_data_files":null,"version":"16.0","edition":null}})");
  EXPECT_EQ(read_facts(serialize_facts(full)), full);
}

// Unknown keys are skipped and missing ones keep their defaults, so a text with fewer or more
// fields still reads. A repeated key, a negative or fractional count, a value of the wrong type,
// text after the object and a top level that is not an object each make the whole read fail.
TEST(ServerFactsRecord, ReadsAnyOrderWithDefaultsAndRefusesBadText) {
  const auto read = read_facts(R"( {"platform":"8.3","extra":[1],"cpu":null} )");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->platform, "8.3");
  EXPECT_EQ(read->cores, 0U);
  EXPECT_TRUE(read->volumes.empty());
  const std::vector<std::string_view> bad = {
      R"({"cores":1,"cores":2})", R"({"cores":-1})",    R"({"cores":1.5})",       R"({"cpu":3})",
      R"({"volumes":{"C":-2}})",  R"({"cores":1} x)",   R"({"dbms":{"maxdop":"1"}})", "[]",
  };
  for (const auto text : bad) EXPECT_FALSE(read_facts(text)) << text;
  // The capture begins after the loop, so the warning found below can come only from this parse
  // call.
  ScopedCapture capture;
  EXPECT_FALSE(parse("{"));
  EXPECT_TRUE(capture->contains(Level::Warn, kServerFactsSnapshotTarget, "facts snapshot json does not parse"));
}

// Sizes are decimal: one ГБ is 10^9 bytes and one ТБ is 10^12. The unit is chosen before rounding,
// so 999'999'999'999 stays in ГБ and becomes "1000 ГБ". From 10^12 on there is one digit after a
// comma, dropped when it is zero: 1.24 gives "1,2", 1.26 gives "1,3" and 2.0 gives "2".
TEST(ServerFactsTexts, SizeText) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {256'000'000'000, "256 ГБ"}, {999'600'000'000, "1000 ГБ"}, {999'999'999'999, "1000 ГБ"},
      {1'000'000'000'000, "1 ТБ"}, {1'240'000'000'000, "1,2 ТБ"},  {1'260'000'000'000, "1,3 ТБ"},
      {1'500'000'000'000, "1,5 ТБ"}, {2'000'000'000'000, "2 ТБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(ServerFactsTexts, HardwareChangesInOrder) {
  auto today = facts(16, {{"C", 256'000'000'000}, {"D", 500'000'000'000}});
  today.cpu = "Epyc";
  // One byte more than a hundredth of the stored memory, the smallest growth that counts as a
  // change. Integer division makes that hundredth 171'798'691 bytes.
  today.memory_bytes = 16 * kGiB + 16 * kGiB / 100 + 1;
  auto stored = facts(8, {{"C", 256'000'000'000}, {"E", 1'000'000'000'000}});
  // The order is processor, cores, memory, added volumes, vanished volumes. Memory is shown in
  // units of 2^30, unlike volumes: 16 GiB would be 17 in decimal units. The texts of both sides
  // may match, as in "16 → 16", because the comparison uses bytes and not the rounded figure.
  EXPECT_EQ(hardware_changes(stored, today),
            (std::vector<std::string>{"процессор Xeon → Epyc", "ядер 8 → 16", "память 16 → 16 ГБ",
                                      "добавлен том D: 500 ГБ", "исчез том E: 1 ТБ"}));
  today = stored;
  // Growth of exactly a hundredth is still no change, and neither is a processor that is unknown
  // today.
  today.memory_bytes = 16 * kGiB + 16 * kGiB / 100;
  today.cpu.reset();
  EXPECT_TRUE(hardware_changes(stored, today).empty());
}

TEST(ServerFactsTexts, DbmsChanges) {
  // The values are positional, in the order the JSON test shows: memory limit, maxdop, cost
  // threshold, ad hoc flag, tempdb files, version, edition. A limit of 2147483647 is worded as
  // unlimited, and 65536 MB is divided by 1024 to give 64 ГБ. Equal values add no text, nor does
  // the edition, which is known on one side only.
  DbmsSettings stored{2147483647, 4, 5, 0, 8, "15.0", "Standard"};
  DbmsSettings fresh{65536, 4, 50, 1, 8, "16.0", std::nullopt};
  EXPECT_EQ(dbms_changes(stored, fresh),
            (std::vector<std::string>{"память SQL Server: не ограничена → 64 ГБ", "порог параллельности 5 → 50",
                                      "optimize for ad hoc workloads: выкл → вкл", "SQL Server 15.0 → 16.0"}));
}

// Gives each test its own store in a folder named after the process id and the test, so test
// processes running side by side do not share a file.
class FactsStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("qel-facts-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover folder from an earlier process with the same id would bring its old snapshot into
    // the test.
    fs::remove_all(dir_);
    auto opened = ms::MetricsStore::open(dir_ / "metrics.sqlite", {}, std::make_shared<qel_platform::testing::FakeClock>());
    ASSERT_TRUE(opened) << ms::to_string(opened.error());
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The store is closed before its folder is deleted, so no open database outlives its files.
    store_.reset();
    fs::remove_all(dir_);
  }

  std::optional<std::string> stored() { return store_->meta_get("server_facts").value(); }
  std::vector<ms::StoredMoment> moments(std::string_view kind) {
    return ms::moments::latest_of_kind(*store_, kind, 10).value();
  }

  fs::path dir_;
  std::optional<ms::MetricsStore> store_;
  bool busy_ = false;
};

// The zeros are counts of moments noted. A first snapshot has nothing to be compared with, and the
// later time 200 does not alter the stored text because the facts carry no time.
TEST_F(FactsStoreFixture, FirstSnapshotHasNoMomentsAndAnUnchangedOneWritesNothing) {
  EXPECT_EQ(write_snapshot(*store_, busy_, facts(), 100), 0U);
  const auto first = stored();
  EXPECT_EQ(first, serialize_facts(facts()));
  EXPECT_EQ(write_snapshot(*store_, busy_, facts(), 200), 0U);
  EXPECT_EQ(stored(), first);
  EXPECT_TRUE(moments("hardware_change").empty());
}

TEST_F(FactsStoreFixture, ChangesBecomeMomentsAndTheStoredPlatformAndDbmsAreCarried) {
  auto yesterday = facts(8, {{"C", 256'000'000'000}, {"E", 1'000'000'000'000}});
  yesterday.platform = "8.3.23.1";
  // Tests only that the write succeeded; a count of 0 inside the result passes as well.
  ASSERT_TRUE(write_snapshot(*store_, busy_, yesterday, 100));
  // The first settings merged into a snapshot note nothing, as there were none before to differ
  // from.
  ASSERT_EQ(merge_dbms_settings(*store_, DbmsSettings{.maxdop = 4}, 150), (MergeResult{true, 0}));

  auto today = facts(8, {{"C", 256'000'000'000}, {"D", 500'000'000'000}});
  // Two differences, D added and E gone, share one moment, hence 1. The unset platform and dbms
  // are filled from the stored snapshot instead of erasing it.
  EXPECT_EQ(write_snapshot(*store_, busy_, today, 200), 1U);  // rac failed today: no platform
  const auto carried = read_facts(*stored());
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->platform, "8.3.23.1");
  EXPECT_EQ(carried->dbms, DbmsSettings{.maxdop = 4});
  const auto hardware = moments("hardware_change");
  ASSERT_EQ(hardware.size(), 1U);
  EXPECT_EQ(hardware[0].moment.title, "Железо сервера сменилось: добавлен том D: 500 ГБ, исчез том E: 1 ТБ");
  EXPECT_EQ(hardware[0].moment.source, "server_facts");
  EXPECT_EQ(hardware[0].moment.level, "info");
  EXPECT_EQ(hardware[0].moment.ts, 200);

  today.platform = "8.3.24.1467";
  // The hardware equals that of the previous write, so the single moment is the platform's.
  EXPECT_EQ(write_snapshot(*store_, busy_, today, 300), 1U);
  const auto update = moments("platform_update");
  ASSERT_EQ(update.size(), 1U);
  EXPECT_EQ(update[0].moment.title, "Платформа 1С обновилась: 8.3.23.1 → 8.3.24.1467");
}

// A stored text that cannot be read is treated like no snapshot: nothing to compare with, so it is
// overwritten and no moments are noted.
TEST_F(FactsStoreFixture, AnUnreadableStoredTextIsReplacedWithoutMoments) {
  ASSERT_TRUE(store_->meta_set("server_facts", "{broken"));
  EXPECT_EQ(write_snapshot(*store_, busy_, facts(2), 100), 0U);
  EXPECT_EQ(stored(), serialize_facts(facts(2)));
}

TEST_F(FactsStoreFixture, MergeNeedsASnapshotAndNotesSettingChanges) {
  ScopedCapture capture;
  EXPECT_EQ(merge_dbms_settings(*store_, DbmsSettings{.maxdop = 1}, 10), (MergeResult{false, 0}));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(capture->contains(Level::Debug, kServerFactsSnapshotTarget,
                                "no facts snapshot yet; dbms settings wait for the collector's first one"));
  ASSERT_TRUE(write_snapshot(*store_, busy_, facts(), 20));
  EXPECT_EQ(merge_dbms_settings(*store_, DbmsSettings{.optimize_for_ad_hoc = 0}, 30), (MergeResult{true, 0}));
  // Repeating a value notes nothing; only the step from 0 to 1 below does.
  EXPECT_EQ(merge_dbms_settings(*store_, DbmsSettings{.optimize_for_ad_hoc = 0}, 35), (MergeResult{true, 0}));
  EXPECT_EQ(merge_dbms_settings(*store_, DbmsSettings{.optimize_for_ad_hoc = 1}, 40), (MergeResult{true, 1}));
  const auto change = moments("dbms_settings_change");
  ASSERT_EQ(change.size(), 1U);
  EXPECT_EQ(change[0].moment.title, "Настройки SQL Server сменились: optimize for ad hoc workloads: выкл → вкл");
}

TEST_F(FactsStoreFixture, ABusyTickDefersTheStepWithItsPlatformUntilTheNextStep) {
  DeferredPlatform deferred{"8.3.24.1", true};
  const LocalFacts local{"Xeon", 8, 16 * kGiB};
  const std::vector<qel_platform::Disk> disks = {{"/", 100, 50, false}, {"/media/usb", 10, 5, true}};
  std::uint64_t due = 0;
  std::uint64_t elapsed = 10;
  const auto clock = [&] { return elapsed; };
  busy_ = true;
  ScopedCapture capture;
  // The context is built anew on each call, so a step sees the current busy_ and the same deferred
  // platform.
  const auto step = [&] { facts_step({*store_, busy_, nullptr, deferred, local, disks}, due, clock, 1000, 100); };
  step();
  const auto busy = capture->find(Level::Debug, kServerFactsSnapshotTarget,
                                  "server facts snapshot deferred: store file busy; rac will not start until it frees");
  ASSERT_TRUE(busy);
  EXPECT_NE(busy->field_text("error")->find("the file was busy earlier in this tick"), std::string::npos);
  // A deferred step leaves due where it was, so the next call tries again at once instead of
  // waiting a full period.
  EXPECT_EQ(due, 0U);
  EXPECT_TRUE(deferred.deferred);

  busy_ = false;
  elapsed = 250;
  step();
  // Due stays on multiples of the period 100 counted from the old due of 0: at 250 the next one is
  // 300, not 350.
  EXPECT_EQ(due, 300U);
  EXPECT_FALSE(deferred.deferred);
  EXPECT_FALSE(capture->contains(Level::Warn, kServerFactsSnapshotTarget, "rac is not configured; platform is unknown in today's facts snapshot"));
  const auto info = capture->find(Level::Info, kServerFactsSnapshotTarget, "server facts snapshot stored; change moments noted");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->field_text("noted"), "0");
  const auto written = read_facts(*stored());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->platform, "8.3.24.1");
  // The disk mounted at "/" is stored as "root" with the first of its numbers, and the one whose
  // flag is true is left out.
  EXPECT_EQ(written->volumes, (std::map<std::string, std::uint64_t>{{"root", 100}}));

  step();  // not due yet
  EXPECT_EQ(due, 300U);
}

}  // namespace

namespace {

// A `server_settings` answer as 1c-db-mssql gives it.
nlohmann::json settings_answer(std::int64_t maxdop) {
  // The brace depth matters: nlohmann::json makes an object of a list whose items are all pairs
  // starting with a string, and an array of other lists. "settings" thus becomes an array of two
  // objects.
  return {{"settings",
           {{{"name", "max degree of parallelism"}, {"value_in_use", maxdop}},
            {{"name", "max server memory (MB)"}, {"value_in_use", 28672}}}},
          {"tempdb_data_file_count", 4},
          {"cpu_count", 8},
          {"physical_memory_kb", 33554432},
          {"edition", "Standard Edition (64-bit)"},
          {"product_version", "16.0.4135.4"}};
}

TEST_F(FactsStoreFixture, TheSettingsSinkChecksTheAnswerAndMergesItsSettings) {
  FactsSettingsSink sink;
  EXPECT_EQ(sink.check(settings_answer(4)), std::nullopt);
  auto broken = settings_answer(4);
  broken.erase("tempdb_data_file_count");
  EXPECT_TRUE(sink.check(broken).has_value());
  // The merge refuses an incomplete answer by itself, even if the caller has not run the check.
  EXPECT_FALSE(sink.merge(*store_, broken, 10).has_value());

  const auto early = sink.merge(*store_, settings_answer(4), 10);
  ASSERT_TRUE(early);
  // Without a snapshot the merge succeeds but stores nothing, so the merge after write_snapshot is
  // the first to count and the change from 4 to 8 the first to be noted.
  EXPECT_FALSE(early->stored);
  ASSERT_TRUE(write_snapshot(*store_, busy_, facts(), 20));
  ASSERT_TRUE(sink.merge(*store_, settings_answer(4), 30));
  const auto changed = sink.merge(*store_, settings_answer(8), 40);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->stored);
  EXPECT_EQ(changed->noted, 1U);
  const auto carried = read_facts(*stored());
  ASSERT_TRUE(carried && carried->dbms);
  EXPECT_EQ(carried->dbms->maxdop, 8);
  EXPECT_EQ(carried->dbms->max_server_memory_mb, 28672);
  EXPECT_EQ(carried->dbms->tempdb_data_files, 4);
  EXPECT_EQ(carried->dbms->version, "16.0.4135.4");
}

}  // namespace
