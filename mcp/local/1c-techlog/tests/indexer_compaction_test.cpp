/*
 * Checks index compaction in three stages: the decision whether a file is worth compacting, the
 * run that copies the index and puts the copy in its place, and the log line and job value made
 * from the outcome. Decisions rest on sizes, free space and the age of marker files beside the
 * index, so the fixture supplies a fake volume probe and sets marker times from the fake clock. A
 * run writes markers that hold back later runs, which is why tests that run twice depend on what
 * the first run left behind. Connections are closed before a run, since it opens and replaces the
 * same file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "indexer/compaction.hpp"
#include "indexer/schema.hpp"
#include "indexer/side_files.hpp"
#include "indexer_fixture.hpp"
#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer {
namespace {

using namespace std::chrono_literals;
using namespace compaction;
using compact_copy::Pause;
using side_files::side_file_path;
using testing::at;
using testing::IndexFixture;

// The temporary stream closes at the end of the statement, so the content is on the file before
// its size or time is looked at. Existing content is replaced.
void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// The stream buffer iterator keeps whitespace. A file that cannot be opened reads as an empty
// string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds a controllable volume probe, marker files and small indexes to the index fixture. Tests
// steer a run through free_, the markers and the policy.
class CompactionTest : public IndexFixture {
 protected:
  // Removes root_ and not dir_, because a test may point dir_ at a subdirectory and the parent
  // would then be left behind.
  ~CompactionTest() override { std::filesystem::remove_all(root_); }

  // The probe reads free_ at the time of the call, so a test can change the free space between two
  // runs.
  CompactionEnv env() {
    return CompactionEnv{context_,
                         [this](const std::filesystem::path& path)
                             -> std::expected<format::stream::VolumeSpace, format::stream::IoError> {
                           // Recorded before the failure branch, so a failed probe can be checked
                           // for its path as well.
                           probed_.push_back(path);
                           // An empty free_ makes the probe fail instead of reporting zero bytes.
                           if (!free_) return std::unexpected(format::stream::IoError{{}, "boom"});
                           return format::stream::VolumeSpace{*free_, *free_ * 2};
                         }};
  }

  // A marker last written `age` before the fake clock's now (negative: after).
  void marker(std::string_view suffix, std::chrono::seconds age) {
    const auto path = side_file_path(index_path(), suffix);
    // The marker's content is empty, as its time carries the meaning. The write comes first
    // because it would stamp the file with the real time.
    write_text(path, "");
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(clock_->now() - age));
  }

  bool exists(std::string_view suffix) { return std::filesystem::exists(side_file_path(index_path(), suffix)); }

  // Fills an index with events ten minutes apart, from 13:00 on. For up to six events the minutes
  // differ and each event makes a chunk of its own, so 5 events are copied as 5 chunks. The
  // connection closes on return, which frees the file for the run.
  void make_index(std::uint64_t events) {
    auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(schema::ensure_progress_table(*connection));
    std::vector<testing::Event> rows;
    for (std::uint64_t i = 0; i < events; ++i)
      rows.push_back({at(2024, 5, 21, 13, static_cast<unsigned>(i * 10 % 60))});
    insert(*connection, rows);
  }

  // Opens the index anew, so after a run it also proves that the file in place is a usable index.
  // The -1 makes the caller's comparison fail without touching a missing connection.
  std::int64_t events_in_index() {
    auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    EXPECT_TRUE(connection);
    return connection ? count(*connection, "SELECT COUNT(*) FROM techlog_events") : -1;
  }

  // Makes a small test file worth compacting.
  static CompactionPolicy small_policy() {
    // Under the round's own policy a test file of a few rows would be declined: even a request
    // needs 1 GiB of file, and the volume must hold 1 GiB in reserve.
    CompactionPolicy policy;
    policy.requested = true;
    policy.requested_minimum = 0;
    policy.copy_reserve = 0;
    policy.size_limit = 1;
    return policy;
  }

  // Copied from dir_ once the base class has set it, and unchanged when a test moves dir_.
  std::filesystem::path root_ = dir_;
  std::optional<std::uint64_t> free_ = 1ULL << 50;
  std::vector<std::filesystem::path> probed_;
};

constexpr std::uint64_t gib = 1'073'741'824;
constexpr std::uint64_t mib = 1'048'576;

// Sizes are handed in as numbers, so no gigabyte file is needed. The markers are real files.
TEST_F(CompactionTest, DecisionTable) {
  struct Case {
    std::string name;
    std::uint64_t file;
    std::uint64_t used;
    std::uint64_t max_bytes;
    std::optional<std::uint64_t> min_free;
    bool requested;
    std::vector<std::pair<std::string, std::chrono::seconds>> markers;
    Decision expected;
  };
  // In the first row 10 GiB with 4 GiB used would gain 6 GiB, less than the required 9'663'676'410
  // bytes, which is a hundredth of 30 GiB, rounded down, times 30. The round's policy doubles
  // min_free: 600 gives a trigger of 1200, above the 1000 bytes free, and compacts for space; 400
  // gives 800 and does not. A request overrides a recent done marker, but not a failed or stopped
  // one. A marker two hours in the future still counts as recent.
  const std::vector<Case> cases{
      {"gain small", 10 * gib, 4 * gib, 30 * gib, std::nullopt, false, {}, GainSmall{10 * gib, 4 * gib, 9'663'676'410}},
      {"space trigger above free", 10 * gib, 4 * gib, 30 * gib, 600, false, {}, Compact{true, 1000}},
      {"space trigger below free",
       10 * gib,
       4 * gib,
       30 * gib,
       400,
       false,
       {},
       GainSmall{10 * gib, 4 * gib, 9'663'676'410}},
      {"bloated", 10 * gib, 3 * gib, 20 * gib, std::nullopt, false, {}, Compact{}},
      {"done 2 h ago", 10 * gib, 3 * gib, 20 * gib, std::nullopt, false, {{".compact-done", 2h}}, DoneRecently{}},
      {"done 2 h ahead", 10 * gib, 3 * gib, 20 * gib, std::nullopt, false, {{".compact-done", -2h}}, DoneRecently{}},
      {"done 25 h ago", 10 * gib, 3 * gib, 20 * gib, std::nullopt, false, {{".compact-done", 25h}}, Compact{}},
      {"done recently, requested", 10 * gib, 3 * gib, 20 * gib, std::nullopt, true, {{".compact-done", 2h}}, Compact{}},
      {"requested small file", 900 * mib, 100 * mib, 20 * gib, std::nullopt, true, {}, NotNeeded{}},
      {"requested without a third", 2 * gib, 1536 * mib, 20 * gib, std::nullopt, true, {}, NotNeeded{}},
      {"requested with a third", 2 * gib, 1 * gib, 20 * gib, std::nullopt, true, {}, Compact{}},
      {"failed 5 h ago, requested",
       10 * gib,
       3 * gib,
       20 * gib,
       std::nullopt,
       true,
       {{".compact-failed", 5h}},
       FailedRecently{}},
      {"failed 7 h ago, requested",
       10 * gib,
       3 * gib,
       20 * gib,
       std::nullopt,
       true,
       {{".compact-failed", 7h}},
       Compact{}},
      {"stopped 30 min ago",
       10 * gib,
       3 * gib,
       20 * gib,
       std::nullopt,
       true,
       {{".compact-stopped", 30min}},
       StoppedRecently{}},
      {"stopped 61 min ago",
       10 * gib,
       3 * gib,
       20 * gib,
       std::nullopt,
       false,
       {{".compact-stopped", 61min}},
       Compact{}},
      {"failed before stopped",
       10 * gib,
       3 * gib,
       20 * gib,
       std::nullopt,
       false,
       {{".compact-stopped", 1min}, {".compact-failed", 1min}},
       FailedRecently{}},
      {"small file", 1 * gib, 1, 20 * gib, 1ULL << 60, false, {}, NotNeeded{}},
      {"used a third or more", 3 * gib, 2 * gib, 20 * gib, 1ULL << 60, false, {}, NotNeeded{}},
      {"used beyond 64 bits thrice", ~0ULL, ~0ULL / 2 + 1, 20 * gib, std::nullopt, true, {}, NotNeeded{}},
  };
  // The two space trigger rows are built around this number.
  free_ = 1000;
  for (const auto& c : cases) {
    // The rows share one index path, so a marker left by the row before would change the next
    // decision. Removing an absent file is no error.
    for (const auto* suffix : {".compact-done", ".compact-failed", ".compact-stopped"}) {
      std::filesystem::remove(side_file_path(index_path(), suffix));
    }
    for (const auto& [suffix, age] : c.markers) marker(suffix, age);
    auto decision =
        compaction_decision(env(), index_path(), c.file, c.used, round_policy(c.max_bytes, c.min_free, c.requested));
    ASSERT_TRUE(decision) << c.name;
    // A wrong alternative is reported here and the test goes on. The std::get calls below then
    // throw instead of reading the wrong type.
    EXPECT_EQ(decision->index(), c.expected.index()) << c.name;
    if (const auto* small = std::get_if<GainSmall>(&c.expected)) {
      const auto& got = std::get<GainSmall>(*decision);
      EXPECT_EQ(got.required_gain, small->required_gain) << c.name;
      EXPECT_EQ(got.file, small->file);
      EXPECT_EQ(got.used, small->used);
    }
    if (const auto* compact = std::get_if<Compact>(&c.expected)) {
      EXPECT_EQ(std::get<Compact>(*decision).space_trigger, compact->space_trigger) << c.name;
      EXPECT_EQ(std::get<Compact>(*decision).free_bytes, compact->free_bytes) << c.name;
    }
  }
}

// With a min_free given the decision needs the volume, so a failed probe has to surface as an
// error and not as a decision.
TEST_F(CompactionTest, SpaceOfTheIndexDirectoryAndItsFailure) {
  free_.reset();
  auto decision = compaction_decision(env(), index_path(), 10 * gib, 4 * gib, round_policy(30 * gib, 100, false));
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error(), "свободное место тома: boom");
  // One probe, made on the directory that holds the index and not on the file.
  EXPECT_EQ(probed_, std::vector<std::filesystem::path>{dir_});
}

TEST_F(CompactionTest, PolicyOfTheRound) {
  // The second argument is 2^63. Doubled it would wrap to 0 in 64 bits and switch the trigger off,
  // so the policy stops at the largest value.
  const auto policy = round_policy(20 * gib, ~0ULL / 2 + 1, true);
  EXPECT_EQ(policy.space_trigger, ~0ULL);
  EXPECT_EQ(round_policy(1, 5, false).space_trigger, 10u);
  // Without a min_free there is no trigger, which differs from a trigger of zero.
  EXPECT_FALSE(round_policy(1, std::nullopt, false).space_trigger);
  // The pauses are 24 hours after success, 6 after a failure and 1 after a stop. The report lines
  // quote the same terms.
  EXPECT_EQ(policy.done_pause, 86'400s);
  EXPECT_EQ(policy.failure_pause, 21'600s);
  EXPECT_EQ(policy.chunk_pause, 500ms);
  EXPECT_EQ(policy.stop_pause, 3'600s);
  EXPECT_EQ(policy.requested_minimum, gib);
  EXPECT_EQ(policy.minimum_gain, 3 * gib);
  EXPECT_EQ(policy.size_limit, 20 * gib);
  EXPECT_EQ(policy.copy_reserve, gib);
  EXPECT_EQ(policy.write_cap, 32 * mib);
  EXPECT_TRUE(policy.requested);
}

TEST_F(CompactionTest, RunReplacesTheIndexWithTheCheckedCopy) {
  // An apostrophe in the path must survive the attachment.
  dir_ /= "o'brien";
  // The new subdirectory has to exist before the index and its side files are written into it.
  std::filesystem::create_directories(dir_);
  make_index(5);
  write_text(side_file_path(index_path(), ".compact.wal"), "left");
  write_text(side_file_path(index_path(), ".compact"), "");  // an empty copy is a leftover too
  // The nested directory makes sure the leftover is removed with its contents.
  std::filesystem::create_directories(side_file_path(index_path(), ".compact.tmp") / "sub");
  // Both markers are past their pauses of 6 hours and 1 hour. They do not decline the run, and
  // success has to clear them.
  marker(".compact-failed", 7h);
  marker(".compact-stopped", 2h);
  const auto before = std::filesystem::file_size(index_path());

  // The 1 is the used size, which makes nearly the whole file count as gain. The empty function
  // means no time limit.
  auto outcome = run_compaction(env(), index_path(), 1, small_policy(), {}, [] { return Pause::go_on; });
  ASSERT_TRUE(std::holds_alternative<RunDone>(outcome)) << outcome.index();
  const auto& done = std::get<RunDone>(outcome);
  EXPECT_EQ(done.before, before);
  EXPECT_EQ(done.after, std::filesystem::file_size(index_path()));
  EXPECT_TRUE(done.done_marker);
  // Five events ten minutes apart, so one chunk for each.
  EXPECT_EQ(done.chunks, 5u);
  EXPECT_FALSE(done.space_trigger);
  EXPECT_TRUE(exists(".compact-done"));
  EXPECT_FALSE(exists(".compact-failed"));
  EXPECT_FALSE(exists(".compact-stopped"));
  EXPECT_FALSE(exists(".compact"));
  EXPECT_FALSE(exists(".compact.wal"));
  EXPECT_FALSE(exists(".compact.tmp"));
  EXPECT_EQ(compaction_value(outcome), long_op::CompactionOutcome::done);
  EXPECT_EQ(events_in_index(), 5);
}

TEST_F(CompactionTest, FreeSpaceMustCoverTheCopyAndItsReserve) {
  make_index(2);
  auto policy = small_policy();
  policy.copy_reserve = 1000;
  const std::uint64_t used = 400;  // needs 400 + 100 + 1000
  // One byte short of the 1500 needed. The used size is the number passed in, not the real content
  // of the file.
  free_ = 1499;
  auto outcome = run_compaction(env(), index_path(), used, policy, {}, [] { return Pause::go_on; });
  ASSERT_TRUE(std::holds_alternative<RunNoRoom>(outcome));
  EXPECT_EQ(std::get<RunNoRoom>(outcome).needed, 1500u);
  EXPECT_EQ(std::get<RunNoRoom>(outcome).free, 1499u);
  EXPECT_EQ(compaction_value(outcome), long_op::CompactionOutcome::no_room);
  // An exact fit is enough. That this run gets through also shows that lack of room leaves no
  // marker to hold back the next one.
  free_ = 1500;
  EXPECT_TRUE(std::holds_alternative<RunDone>(
      run_compaction(env(), index_path(), used, policy, {}, [] { return Pause::go_on; })));
}

TEST_F(CompactionTest, RunEndsWithoutMarkerBeforeTheCopy) {
  make_index(2);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string message_start;
  };
  // The rows build on one another. The second removes the log of the first and puts a foreign file
  // in the copy's place, and that file is still there in the third. Since the third reports the
  // volume, the space is measured before leftovers are dealt with.
  const std::vector<Case> cases{
      {"log beside the index", [&] { write_text(side_file_path(index_path(), ".wal"), "x"); },
       "рядом с индексом лежит журнал .wal, сжатие отложено"},
      {"foreign file in the copy's place",
       [&] {
         std::filesystem::remove(side_file_path(index_path(), ".wal"));
         write_text(side_file_path(index_path(), ".compact"), "not ours");
       },
       "брошенная копия " + side_file_path(index_path(), ".compact").string() + ": "},
      {"free space not measured", [&] { free_.reset(); }, "свободное место тома: boom"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto outcome = run_compaction(env(), index_path(), 1, small_policy(), {}, [] { return Pause::go_on; });
    ASSERT_TRUE(std::holds_alternative<RunFailed>(outcome)) << c.name;
    EXPECT_TRUE(std::get<RunFailed>(outcome).message.starts_with(c.message_start))
        << std::get<RunFailed>(outcome).message;
    // These ends come before any copying, so they start no pause and the next round may try again
    // at once.
    EXPECT_FALSE(exists(".compact-failed")) << c.name;
    EXPECT_FALSE(exists(".compact-done")) << c.name;
  }
  // A file that is not recognised as an old copy must survive with its content, as it may belong
  // to someone else.
  EXPECT_EQ(read_text(side_file_path(index_path(), ".compact")), "not ours");
  EXPECT_EQ(events_in_index(), 2);
}

TEST_F(CompactionTest, StoppedCopyIsRemovedAndPausesLaterTries) {
  make_index(3);
  unsigned checks = 0;
  // Checks one and two say go on and the third says stop. By then one of the three chunks has been
  // copied.
  auto outcome = run_compaction(env(), index_path(), 1, small_policy(), {},
                                [&] { return ++checks > 2 ? Pause::stop : Pause::go_on; });
  ASSERT_TRUE(std::holds_alternative<RunStopped>(outcome)) << outcome.index();
  EXPECT_EQ(std::get<RunStopped>(outcome).done, 1u);
  EXPECT_EQ(std::get<RunStopped>(outcome).all, 3u);
  // The run that was stopped reports busy, while the later run held back by its marker reports
  // paused.
  EXPECT_EQ(compaction_value(outcome), long_op::CompactionOutcome::busy);
  EXPECT_TRUE(exists(".compact-stopped"));
  EXPECT_FALSE(exists(".compact"));
  EXPECT_FALSE(exists(".compact.wal"));
  EXPECT_EQ(events_in_index(), 3);

  // The marker's age is measured against the clock.
  clock_->set(*qel_platform::files::modified_time(side_file_path(index_path(), ".compact-stopped")) + 59min);
  // The clock now stands 59 minutes after the marker was written, one minute inside the pause, so
  // the run is declined although the policy requests it.
  auto again = run_compaction(env(), index_path(), 1, small_policy(), {}, [] { return Pause::go_on; });
  ASSERT_TRUE(std::holds_alternative<RunDeclined>(again));
  EXPECT_TRUE(std::holds_alternative<StoppedRecently>(std::get<RunDeclined>(again).decision));
  EXPECT_EQ(compaction_value(again), long_op::CompactionOutcome::paused);
}

TEST_F(CompactionTest, FailedCopyIsRemovedAndStartsTheFailurePause) {
  make_index(2);
  {
    // A column the copy's schema lacks makes the transfer fail.
    auto connection = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->query("ALTER TABLE techlog_events ADD COLUMN extra INTEGER"));
  }
  const auto copy_start = "перенос в " + side_file_path(index_path(), ".compact").string() + ": ";
  // The failure is the same in both passes; what differs is whether its marker can be written.
  for (bool marker_writable : {false, true}) {
    const auto marker_path = side_file_path(index_path(), ".compact-failed");
    std::filesystem::remove_all(marker_path);
    // A directory with something in it blocks the marker's path, so the marker cannot be written
    // as a file. It is cleared by remove_all at the start of the next pass.
    if (!marker_writable) std::filesystem::create_directories(marker_path / "held");
    auto outcome = run_compaction(env(), index_path(), 1, small_policy(), {}, [] { return Pause::go_on; });
    ASSERT_TRUE(std::holds_alternative<RunFailed>(outcome)) << outcome.index();
    const auto& message = std::get<RunFailed>(outcome).message;
    EXPECT_TRUE(message.starts_with(copy_start)) << message;
    // The note about the marker is appended to the transfer error, which stays at the front. It
    // must be absent when the marker was written.
    EXPECT_EQ(message.find("; отметка паузы не записана: " + marker_path.string() + ": ") != std::string::npos,
              !marker_writable)
        << message;
    EXPECT_EQ(std::filesystem::is_regular_file(marker_path), marker_writable);
    EXPECT_FALSE(exists(".compact"));
    EXPECT_FALSE(exists(".compact.wal"));
    EXPECT_FALSE(exists(".compact-done"));
  }
  // Neither failure touched the original: both events are still in the index.
  EXPECT_EQ(events_in_index(), 2);
}

TEST_F(CompactionTest, CopyThatCannotFinishInTimeIsNotStarted) {
  make_index(3);
  auto policy = small_policy();
  // At 1 byte per second the 2 used bytes take 2 s to write, and the pauses between chunks push
  // the estimate past the 2 s left.
  policy.write_cap = 1;
  auto outcome = run_compaction(
      env(), index_path(), 2, policy, [] { return std::optional{2s}; }, [] { return Pause::go_on; });
  ASSERT_TRUE(std::holds_alternative<RunNoTime>(outcome)) << outcome.index();
  EXPECT_EQ(std::get<RunNoTime>(outcome).estimate, 3s);  // 2 s of writing, 3 chunks of 0.5 s
  EXPECT_EQ(std::get<RunNoTime>(outcome).remaining, 2s);
  // The copy was not begun, so there is nothing to clean up and no marker to delay a round with
  // more time.
  EXPECT_FALSE(exists(".compact"));
  EXPECT_FALSE(exists(".compact-stopped"));
  EXPECT_FALSE(exists(".compact-failed"));
}

TEST_F(CompactionTest, DeclinedRunKeepsTheDecision) {
  make_index(1);
  // Nobody requested this run and the file is tiny, so the decision comes out as NotNeeded and is
  // handed back inside the outcome.
  auto outcome =
      run_compaction(env(), index_path(), 1, round_policy(gib, std::nullopt, false), {}, [] { return Pause::go_on; });
  ASSERT_TRUE(std::holds_alternative<RunDeclined>(outcome));
  EXPECT_TRUE(std::holds_alternative<NotNeeded>(std::get<RunDeclined>(outcome).decision));
  EXPECT_EQ(compaction_value(outcome), long_op::CompactionOutcome::not_needed);
  // An index that needs no compaction is the usual case and gives no log line.
  EXPECT_FALSE(report_compaction(index_path(), 1, outcome, round_policy(gib, std::nullopt, false)));
}

// The duration of 77 ms is an argument, so the lines are exact. Sizes are cut down to whole MiB:
// 9'663'676'410 bytes print as 9215.
TEST(CompactionReport, LinesTable) {
  const std::filesystem::path path = "/d/techlog.duckdb";
  const auto policy = round_policy(30 * gib, std::nullopt, false);
  struct Case {
    RunOutcome outcome;
    std::optional<std::string> line;
    std::optional<long_op::CompactionOutcome> value;
  };
  // A decision and a full run outcome go through the same two functions. A recent success counts
  // as declined, a recent failure or stop as paused. The last row shows that a marker that could
  // not be written leaves the result done and adds a warning. Positions 9 and 10 are read again
  // below, so new rows belong at the end.
  const std::vector<Case> cases{
      {RunDeclined{NotNeeded{}}, std::nullopt, long_op::CompactionOutcome::not_needed},
      {RunDeclined{GainSmall{10 * gib, 4 * gib, 9'663'676'410}},
       "index file /d/techlog.duckdb is bloated (10240 MiB file, 4096 MiB used), but the gain is small: compaction "
       "needs the file over twice the used and over 9215 MiB extra; compaction skipped",
       long_op::CompactionOutcome::declined},
      {RunDeclined{DoneRecently{}},
       "index file /d/techlog.duckdb is bloated, but the last compaction was less than 24 h ago; compaction skipped",
       long_op::CompactionOutcome::declined},
      {RunDeclined{FailedRecently{}},
       "index file /d/techlog.duckdb is bloated, but the last compaction failed less than 6 h ago; compaction skipped",
       long_op::CompactionOutcome::paused},
      {RunDeclined{StoppedRecently{}},
       "index file /d/techlog.duckdb is bloated, but the last compaction was stopped less than 60 min ago; compaction "
       "skipped",
       long_op::CompactionOutcome::paused},
      {RunNoRoom{3 * gib, 2 * gib},
       "WARN index file /d/techlog.duckdb is bloated, but the volume has 2048 MiB free of 3072 MiB needed for the "
       "copy; compaction skipped",
       long_op::CompactionOutcome::no_room},
      {RunNoTime{std::chrono::seconds{300}, std::chrono::seconds{120}},
       "index file /d/techlog.duckdb is bloated, but the copy needs about 300 s and the round has 120 s left; "
       "compaction not started",
       long_op::CompactionOutcome::no_time},
      {RunStopped{3, 40},
       "index file /d/techlog.duckdb compaction stopped after 77 ms between chunks: 3 of 40 chunks copied, the copy "
       "is removed and the file is left as it was (job cancelled, prune budget spent or server busy); next try in 60 "
       "min",
       long_op::CompactionOutcome::busy},
      {RunFailed{"подмена файла: x"},
       "WARN compaction of /d/techlog.duckdb failed in 77 ms, the file is left as it was: подмена файла: x",
       long_op::CompactionOutcome::failed},
      {RunDone{false, 0, {}, 12, 1500ms, 10 * gib, 3 * gib},
       "index file /d/techlog.duckdb compacted in 77 ms: 10240 -> 3072 MiB, 12 chunks, paused 1500 ms, data write cap "
       "32 MiB/s",
       long_op::CompactionOutcome::done},
      {RunDone{true, 5 * gib, std::unexpected(std::string("m: denied")), 1, 0ms, 2 * mib, 3 * mib},
       "index file /d/techlog.duckdb compacted in 77 ms: 2 -> 3 MiB, 1 chunks, paused 0 ms, data write cap 32 MiB/s; "
       "done for the space: the volume had 5120 MiB free; WARN the mark of the done compaction is not written, the "
       "next round may compact again: m: denied",
       long_op::CompactionOutcome::done},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_compaction(path, 77, c.outcome, policy), c.line);
    EXPECT_EQ(compaction_value(c.outcome), c.value);
  }
  // From 10 GiB down to 3 GiB frees 7 GiB.
  EXPECT_EQ(freed_bytes(cases[9].outcome), 7 * gib);
  // This file grew from 2 to 3 MiB. The answer is empty, as an unsigned difference would wrap to a
  // huge number.
  EXPECT_FALSE(freed_bytes(cases[10].outcome));
  // The decision to compact is not yet a result, so it has neither a line nor a value.
  EXPECT_FALSE(report_compaction(path, 77, Decision{Compact{}}, policy));
  EXPECT_FALSE(compaction_value(Decision{Compact{}}));
}

TEST_F(CompactionTest, MarkersAndLengths) {
  const auto path = dir_ / "m";
  write_text(path, "old content");
  // Touching an existing file also empties it.
  ASSERT_TRUE(touch_marker(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  ASSERT_TRUE(touch_marker(dir_ / "n"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "n"));
  // The parent directory is missing and is not created. The error starts with the path, so a log
  // line names the file.
  auto failed = touch_marker(dir_ / "missing" / "m");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with((dir_ / "missing" / "m").string() + ": ")) << failed.error();

  write_text(path, "12345");
  EXPECT_EQ(file_length(path), 5u);
  auto missing = file_length(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("длина " + (dir_ / "none").string() + ": ")) << missing.error();
}

}  // namespace
}  // namespace qel_techlog_server::indexer
