/*
 * Covers what is remembered about the tech log index between rounds: the mark of a clearing, the
 * size report and the compaction request with its state, and beside them the disk limits and the
 * low-disk text. The remembered parts live as text under keys of the store, so the tests plant raw
 * text with set_meta, call the functions on the same store and read back the text or the parsed
 * state. Times are passed in as plain seconds, which lets each age limit be tried exactly at its
 * edge and one second past it.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_exec_history/ops_history/compact_request.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"

namespace qel_exec_history::testing {
namespace {

namespace cr = ops::compact_request;
using ops::CompactStage;

TEST_F(OpsTest, ClearMarkGuardsHoursAndMovesReaders) {
  auto& s = runner().store;
  set_meta("techlog.index.cleared_at", "+7200");
  // The mark reads as 7200 despite its plus sign, and it is reported only to a time below it: 7199
  // finds it, 7200 does not.
  EXPECT_TRUE(ops::index_clear::read_mark(s, 7199));
  EXPECT_FALSE(ops::index_clear::read_mark(s, 7200));
  // A start of 3600 lies before the mark, so it is moved up to 7200.
  EXPECT_EQ(ops::index_clear::start_at_mark(s, "ops.history.bookmark", 3600).value(), 7200);
  set_meta("techlog.history.bookmark", "9000");
  set_meta("techlog.index.report", R"({"file_bytes":1,"used_bytes":1,"oldest_hour":1,"max_bytes":1,"at":5,"logged_at":4})");
  // Clearing at 7200 leaves the bookmark 9000, which is already past it, and creates none where
  // there was none. The report loses its four size figures but keeps "at" and "logged_at".
  ASSERT_TRUE(ops::index_clear::clear(s, 7200));
  EXPECT_FALSE(meta("ops.history.bookmark"));
  EXPECT_EQ(meta("ops.history.backfill_done"), "1");
  EXPECT_EQ(meta("techlog.history.bookmark"), "9000");
  EXPECT_EQ(meta("techlog.history.backfill_done"), "1");
  EXPECT_EQ(meta("techlog.index.report"),
            R"({"file_bytes":null,"used_bytes":null,"oldest_hour":null,"max_bytes":null,"at":5,"logged_at":4})");
  // Text that is no number counts as no mark.
  set_meta("techlog.index.cleared_at", "soon");
  EXPECT_FALSE(ops::index_clear::read_mark(s, 0));
}

TEST_F(OpsTest, ReportIsReplacedAndLoggedOnceADay) {
  auto& s = runner().store;
  auto logged = [&] {
    return std::ranges::count_if(logs_->events(), [](const auto& e) { return e.message == "tech log index storage: size and depth"; });
  };
  const ops::IndexReport report{.file_bytes = 10, .oldest_hour = 0};
  ASSERT_TRUE(ops::index_report::write(s, report, 86'400));
  // Three hours later the report is stored again but not logged, and logged_at stays at 86400. The
  // write at 172800 comes exactly a day after that and logs again.
  ASSERT_TRUE(ops::index_report::write(s, report, 86'400 + 3 * 3600));
  EXPECT_EQ(logged(), 1);
  EXPECT_EQ(ops::index_report::read(s).value()->logged_at, 86'400);
  ASSERT_TRUE(ops::index_report::write(s, report, 2 * 86'400));
  EXPECT_EQ(logged(), 2);
  ASSERT_TRUE(ops::index_report::write(s, {}, 3 * 86'400));  // nothing reported: nothing changes
  EXPECT_EQ(ops::index_report::read(s).value()->at, 2 * 86'400);
}

TEST(OpsIndexReport, FromJsonTakesOnlyUsableMembers) {
  const auto r = ops::index_report::from_json(ops::Json::parse(
      R"({"file_bytes":-5,"used_bytes":1.5,"max_bytes":7,"compaction":"DONE","compaction_freed_bytes":3})"));
  // Each member is judged alone: the negative -5 and the fractional 1.5 are dropped, while
  // max_bytes beside them survives. "DONE" in capitals gives no outcome.
  EXPECT_FALSE(r.file_bytes);
  EXPECT_FALSE(r.used_bytes);
  EXPECT_EQ(r.max_bytes, 7u);
  EXPECT_FALSE(r.compaction);
  EXPECT_EQ(ops::index_report::from_json(ops::Json::parse(R"({"compaction":"no_room"})")).compaction,
            ops::CompactionOutcome::NoRoom);
}

TEST(OpsIndexReport, LowDiskNoticeInTenthsOfGib) {
  // 5368709120 bytes are 5 times 2^30 and 1610612736 are 1.5 times, shown with a decimal comma.
  // Without a volume name the text speaks of the index's disk.
  EXPECT_EQ(ops::low_disk_notice("D", 5'368'709'120, 1'610'612'736),
            "на диске D осталось 5,0 ГБ из 1,5 ГБ — индекс техжурнала не пополняется, пока место не освободится");
  EXPECT_EQ(ops::low_disk_notice(std::nullopt, 0, 0),
            "на диске индекса осталось 0,0 ГБ из 0,0 ГБ — индекс техжурнала не пополняется, пока место не освободится");
}

TEST(OpsIndexLimit, LongestMountPointDecides) {
  namespace il = ops::index_limit;
  const std::vector<il::Volume> volumes{{"/", 40ULL << 30}, {"/data", 500ULL << 30}, {"/data/other", 1}};
  // Both "/" and "/data" contain this path, and the longer one wins; "/data/other" does not
  // contain it. The 25 GiB to keep free are a twentieth of the 500 GiB volume.
  const auto limits = il::limits_on("/data/techlog", volumes).value();
  EXPECT_EQ(limits.volume, "/data");
  EXPECT_EQ(limits.cap_bytes, il::kDefaultCap);
  EXPECT_EQ(limits.min_free_bytes, 25ULL << 30);
  const auto root = il::limits_on("/var/x", volumes).value();
  // 4 GiB is a tenth of the 40 GiB root volume, so here the size sets the cap and the default sets
  // the free space, the reverse of "/data".
  EXPECT_EQ(root.cap_bytes, 4ULL << 30);
  EXPECT_EQ(root.min_free_bytes, il::kDefaultMinFree);
  EXPECT_FALSE(il::limits_on("/x", {{"/data", 1}}));
}

TEST_F(OpsTest, CompactionRequestLivesADay) {
  auto& s = runner().store;
  ASSERT_TRUE(cr::request(s, 1000));
  // An age of exactly 86400 seconds is still valid, and taking the request does not remove it. One
  // second later take() gives nothing, deletes the key and leaves the state failed with reason
  // "expired".
  EXPECT_EQ(cr::take(s, 1000 + 86'400), 1000);
  EXPECT_EQ(cr::read_state(s, 1000).value()->stage, "requested");
  EXPECT_FALSE(cr::take(s, 1000 + 86'401));
  EXPECT_FALSE(meta(cr::kRequested));
  const auto state = cr::read_state(s, 1000 + 86'401).value().value();
  EXPECT_EQ(state.stage, "failed");
  EXPECT_EQ(state.reason, "expired");
  set_meta(cr::kRequested, "0100");
  // The stored text is compared, not the number: "0100" also means 100 but stays.
  cr::remove(s, 100);  // not the same text
  EXPECT_EQ(meta(cr::kRequested), "0100");
}

TEST_F(OpsTest, CompactionOutcomeDecidesStageAndRequest) {
  auto& s = runner().store;
  struct Case {
    std::optional<ops::CompactionOutcome> outcome;
    bool job_failed;
    std::string stage;
    std::optional<std::string> reason;
    bool kept;
  };
  using O = ops::CompactionOutcome;
  // The request is kept for the postponed outcomes only, so that it is still there for a later
  // round; done, nothing and failed end it.
  const std::vector<Case> cases{{O::Done, false, "done", {}, false},          {O::Declined, false, "nothing", {}, false},
                                {O::OutsideWindow, false, "postponed", "not_reached", true},
                                {O::NoTime, false, "postponed", "no_time", true}, {O::NoRoom, false, "failed", "no_room", false},
                                {{}, false, "postponed", "not_reached", true}, {{}, true, "postponed", "not_reached", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(cr::request(s, 500));
    std::optional<ops::IndexReport> report;
    // A failed job passes no report at all, unlike a report without a compaction outcome; both
    // must end as postponed.
    if (!c.job_failed) report = ops::IndexReport{.compaction = c.outcome};
    ops::runner::compact::record_outcome(s, 500, report, 600);
    const auto status = cr::read_state(s, 600).value().value();
    EXPECT_EQ(status.stage, c.stage);
    EXPECT_EQ(status.reason, c.reason);
    EXPECT_EQ(meta(cr::kRequested).has_value(), c.kept) << c.stage;
  }
}

TEST_F(OpsTest, StaleRunningStateShowsPostponed) {
  auto& s = runner().store;
  cr::write_state(s, CompactStage::Running, std::nullopt, std::nullopt, 0, 0);
  // A running state is believed for an hour: at 3601 it reads as postponed, although the stored
  // text has not changed.
  EXPECT_EQ(cr::read_state(s, 3600).value()->stage, "running");
  EXPECT_EQ(cr::read_state(s, 3601).value()->reason, "not_reached");
  cr::write_state(s, CompactStage::Done, std::nullopt, 9, 0, 0);
  // A finished state is shown for seven days, 604800 seconds, and then no longer.
  EXPECT_TRUE(cr::read_state(s, 604'800).value());
  EXPECT_FALSE(cr::read_state(s, 604'801).value());
  // The state may also be stored as an array, read by position: stage, reason, freed bytes, and
  // then the two times.
  set_meta(cr::kState, R"(["done",null,9,0,0])");
  EXPECT_EQ(cr::read_state(s, 1).value()->freed_bytes, 9u);
  // A stored stage of "requested" shows nothing here, where no request is pending under its own
  // key.
  set_meta(cr::kState, R"({"stage":"requested","reason":null,"freed_bytes":null,"at":0,"requested_at":0})");
  EXPECT_FALSE(cr::read_state(s, 1).value());
}

}  // namespace
}  // namespace qel_exec_history::testing
