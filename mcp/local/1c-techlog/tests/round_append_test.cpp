// Index rounds over small generated trees: what is appended, what is read
// again, and where a round stops.
#include <gtest/gtest.h>

#include "round_fixture.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using long_op::AppendStop;
using testing::RoundFixture;

// Gives the number of events a full index of the generated tree should hold.
std::uint64_t total_records(const testing::GeneratedTree& tree) {
  std::uint64_t n = 0;
  for (const auto& file : tree.files) n += file.records;
  return n;
}

TEST_F(RoundFixture, FirstRoundIndexesEverythingAndASecondOnlyWhatWasAdded) {
  const auto tree = generate();
  auto first = run();
  ASSERT_TRUE(first.result) << first.result.error().human_message;
  EXPECT_FALSE(first.result->cancelled);
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(total_records(tree)));
  // The mark is the byte offset up to which a file has been taken in, so for a fully read file it
  // equals the file size.
  for (const auto& file : tree.files) EXPECT_EQ(mark(file.path), static_cast<std::int64_t>(fs::file_size(file.path)));
  EXPECT_EQ(first.record.progress.processed_files, tree.files.size());
  EXPECT_EQ(first.record.progress.total_events, total_records(tree));
  EXPECT_EQ(first.record.stats.append_stop, AppendStop::end);
  EXPECT_EQ(first.record.stats.read_bytes, tree.bytes);
  EXPECT_TRUE(first.record.stats.file_bytes);
  EXPECT_TRUE(first.record.stats.used_bytes);
  EXPECT_TRUE(first.record.stats.oldest_hour);

  // With every mark at the end of its file there is nothing to read, and the events must not be
  // added twice.
  auto idle = run();
  ASSERT_TRUE(idle.result);
  EXPECT_EQ(idle.record.stats.read_bytes, 0U);
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(total_records(tree)));

  // The record goes after the mark of one file. One event in the progress count shows that reading
  // resumed at the mark and not at the start of the file.
  append_text(tree.files[1].path, "59:59.000001-5,EXCP,1,process=rphost,Descr='added'\n");
  auto grown = run();
  ASSERT_TRUE(grown.result);
  EXPECT_EQ(grown.record.progress.total_events, 1U);
  EXPECT_EQ(indexed("props LIKE '%added%'"), 1);
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(total_records(tree) + 1));
}

// Covers two signs that a file is no longer the one indexed before. The first file becomes shorter
// than its mark; the second grows, but the byte before its old mark is an x where a line break
// ended a record. In both cases the old events must go before the file is read again, or they
// would stay beside the new ones.
TEST_F(RoundFixture, ShrunkOrReplacedFilesAreForgottenAndReadFromTheStart) {
  const auto tree = generate({.hours = 1});
  ASSERT_TRUE(run().result);
  const auto before = indexed();
  const auto& shrunk = tree.files[0].path;
  const auto& replaced = tree.files[1].path;
  const auto one_record = std::string("00:01.000000-1,CONN,1,process=rphost\n");
  fs::resize_file(shrunk, 0);
  append_text(shrunk, one_record);
  // Longer than before, and the byte before the old mark is no line break.
  const auto length = fs::file_size(replaced) + 10;
  fs::resize_file(replaced, 0);
  append_text(replaced, one_record);
  // The record, the x's and the final line break add up to exactly `length`, 10 bytes more than
  // the old size, so the file size alone does not give the change away.
  append_text(replaced, std::string(length - one_record.size() - 1, 'x') + "\n");

  auto again = run();
  ASSERT_TRUE(again.result);
  EXPECT_EQ(mark(shrunk), static_cast<std::int64_t>(one_record.size()));
  EXPECT_EQ(indexed("process_dir = '" + format::stream::file_key(shrunk).process_dir + "'"), 1);
  // The mark stops after the one good record and does not move past the x's.
  EXPECT_EQ(mark(replaced), static_cast<std::int64_t>(one_record.size()));
  EXPECT_EQ(again.record.progress.skipped_count, 1U);  // the x's are no record
  EXPECT_EQ(indexed("process_dir = '" + format::stream::file_key(replaced).process_dir + "'"), 1);
  // One record from each of the two files; any other count would mean that old events were left
  // behind.
  EXPECT_EQ(indexed(), 2);
  EXPECT_LT(indexed(), before);
}

// The damage ends the reading of that file, not of the round. The mark stays at the damaged
// offset, the events before it are kept, the second file is indexed in full, and both files count
// as processed.
TEST_F(RoundFixture, DamagedRecordSkipsTheFileAndKeepsWhatCameBefore) {
  const auto tree = generate({.process_dirs = {"rphost_1"}, .hours = 2, .damaged_line = true});
  auto round = run();
  ASSERT_TRUE(round.result);
  ASSERT_EQ(round.record.skipped_files.size(), 1U);
  EXPECT_EQ(round.record.skipped_files[0].qel_code, "QEL_E_PARSE");
  EXPECT_TRUE(round.record.skipped_files[0].human_message.starts_with(
      "Не удалось проиндексировать " + tree.files[0].path.string() + ": "));
  EXPECT_EQ(mark(tree.files[0].path), static_cast<std::int64_t>(tree.files[0].damaged_offset));
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(tree.files[0].records + tree.files[1].records));
  EXPECT_EQ(round.record.progress.processed_files, 2U);
  EXPECT_EQ(round.record.stats.append_stop, AppendStop::end);
}

TEST_F(RoundFixture, UnfinishedLastRecordOfAnOpenFileWaitsForTheNextRound) {
  clock_->set_unix_seconds(1716300000);  // 2024-05-21 14:00 UTC: the second hour is still written
  const auto tree = generate({.process_dirs = {"rphost_1"}, .hours = 2, .unfinished_last_record = true});
  auto round = run();
  ASSERT_TRUE(round.result);
  // The cut-off record is not counted as skipped. The mark stays where the complete records end,
  // so a later round can read that record from its beginning once it is finished.
  EXPECT_EQ(round.record.progress.skipped_count, 0U);
  EXPECT_EQ(mark(tree.files[1].path), static_cast<std::int64_t>(tree.files[1].complete_bytes));
}

// A cap of one byte is passed by the first portion, which is committed all the same. Every round
// therefore gets some work done however small its cap is, and reaching the cap is not a
// cancellation.
TEST_F(RoundFixture, ReadCapCommitsTheFirstPortionThenStops) {
  generate();
  auto round = run({.max_read_bytes = 1});
  ASSERT_TRUE(round.result);
  EXPECT_FALSE(round.result->cancelled);
  EXPECT_EQ(round.record.stats.append_stop, AppendStop::round_cap);
  EXPECT_EQ(round.record.progress.processed_files, 1U);
  // Looked up by its start, because the number of bytes read varies with the generated tree.
  const auto cap_line = std::ranges::find_if(lines_, [](const auto& l) { return l.starts_with("appending stopped (RoundCap): "); });
  ASSERT_NE(cap_line, lines_.end());
  EXPECT_TRUE(cap_line->ends_with(" bytes of the tech log read, the round cap is 1")) << *cap_line;
}

TEST_F(RoundFixture, LoadGuardEndsTheRoundEarlyKeepingWhatIsDone) {
  const auto tree = generate();
  counters_->set("\\Processor Information(_Total)\\% Processor Time", 100);
  // The tick equals check_every_ms, so samples come due during the round without the test
  // advancing the clock. With the CPU at 100% against 50 and a busy limit of 0 ms, the first busy
  // sample ends appending.
  guard_clock_->tick = std::chrono::milliseconds(100);
  auto round = run({.load_guard = tools::index_techlog::LoadGuardConfig{
                        .cpu_percent = 50, .disk_busy_percent = 100, .disk_queue = 100,
                        .check_every_ms = std::chrono::milliseconds(100), .busy_stop_ms = std::chrono::milliseconds(0)}});
  ASSERT_TRUE(round.result);
  EXPECT_EQ(round.record.stats.append_stop, AppendStop::load);
  EXPECT_TRUE(round.record.stats.load_stopped);
  EXPECT_EQ(round.record.stats.load_pauses, 1U);
  // The events of the first file were committed before the stop and remain.
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(tree.files[0].records));
}

TEST_F(RoundFixture, CancelMidRoundKeepsCommittedPortions) {
  const auto tree = generate();
  counters_->set("\\Processor Information(_Total)\\% Processor Time", 100);
  guard_clock_->tick = std::chrono::milliseconds(100);
  // Cancels from inside the first pause. The busy limit of 60 s is far off by then, so the stop
  // must be reported as cancelled and not as load.
  guard_clock_->on_sleep = [this] { token_.set(); };
  auto round = run({.load_guard = tools::index_techlog::LoadGuardConfig{
                        .cpu_percent = 50, .disk_busy_percent = 100, .disk_queue = 100,
                        .check_every_ms = std::chrono::milliseconds(100), .busy_stop_ms = std::chrono::milliseconds(60'000)}});
  ASSERT_TRUE(round.result);
  // A cancelled round still returns a result; cancellation is a flag in it, not an error.
  EXPECT_TRUE(round.result->cancelled);
  EXPECT_EQ(round.record.stats.append_stop, AppendStop::cancelled);
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(tree.files[0].records));
  // The second file must have no rows at all: a portion is committed whole or not at all.
  const auto second = format::stream::file_key(tree.files[1].path);
  EXPECT_EQ(indexed("process_dir = '" + second.process_dir + "' AND log_file = '" + second.log_file + "'"), 0);
}

TEST_F(RoundFixture, ReadPacingSleepsToTheCapAndReports) {
  const auto tree = generate({.process_dirs = {"rphost_1"}, .hours = 1});
  // The cap per second equals the size of the whole tree, so reading it should take one second.
  // The fixture's clock does not run by itself, which leaves the full 1000 ms to a single pause.
  auto round = run({.max_read_bytes_per_sec = tree.bytes});
  ASSERT_TRUE(round.result);
  EXPECT_EQ(round.record.stats.read_bytes_per_sec, tree.bytes);
  EXPECT_EQ(round.record.stats.read_pauses, 1U);
  // The byte-order mark is read before the first observed read.
  EXPECT_NEAR(static_cast<double>(round.record.stats.read_paused_ms), 1000.0, 1.0);
  EXPECT_TRUE(lines_.back().starts_with("read pace: " + std::to_string(tree.bytes) + " bytes read, cap " +
                                        std::to_string(tree.bytes) + " bytes/s, 1 pauses, "))
      << lines_.back();
}

TEST_F(RoundFixture, PruningByAgeFollowsACompleteAppend) {
  const auto tree = generate({.process_dirs = {"rphost_1"}, .hours = 2});
  ASSERT_TRUE(run().result);
  // The size limit of 2^40 bytes is far above this small index, so only age pruning acts. The tree
  // covers hours 13 and 14; a boundary of 14:00 removes hour 13, which is the first file, and
  // 14:00 becomes the oldest hour.
  auto pruned = run({.max_bytes = 1ULL << 40, .prune_before = indexer::testing::at(2024, 5, 21, 14)});
  ASSERT_TRUE(pruned.result) << pruned.result.error().human_message;
  EXPECT_EQ(pruned.record.stats.max_bytes, 1ULL << 40);
  EXPECT_EQ(pruned.record.stats.pruned_by_age_hours, 1U);
  EXPECT_EQ(pruned.record.stats.pruned_by_age_events, tree.files[0].records);
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(tree.files[1].records));
  EXPECT_EQ(pruned.record.stats.oldest_hour,
            long_op::LocalDateTime{std::chrono::sys_days{std::chrono::year{2024} / 5 / 21} + std::chrono::hours{14}});
}

// Two process directories over hours 13 to 16 give eight files. No index fits into one byte, but
// pruning spares the newest hour, so three hours go and the floor becomes 16:00. The six files
// before the floor are left unread and two are processed.
TEST_F(RoundFixture, PruningBySizeRaisesTheFloorAndOlderFilesAreNotReadAgain) {
  const auto tree = generate({.hours = 4});
  ASSERT_TRUE(run().result);
  std::uint64_t newest_hour_records = 0;
  for (const auto& file : tree.files) {
    if (file.path.filename() == "24052116.log") newest_hour_records += file.records;
  }
  // A record added to an hour that pruning removes would be read again
  // if the floor did not keep the file out.
  append_text(tree.files[0].path, "59:59.000001-5,EXCP,1,process=rphost,Descr='late'\n");

  auto pruned = run({.max_bytes = 1});
  ASSERT_TRUE(pruned.result) << pruned.result.error().human_message;
  EXPECT_EQ(pruned.record.stats.pruned_by_size_hours, 3U);
  // The late record is not in this sum: pruning removed what the first round had indexed, and the
  // floor then kept the grown file out.
  EXPECT_EQ(pruned.record.stats.pruned_by_size_events, total_records(tree) - newest_hour_records);
  EXPECT_EQ(pruned.record.stats.compaction, long_op::CompactionOutcome::not_needed);
  const auto floor = indexer::local_time::text(indexer::testing::at(2024, 5, 21, 16));
  EXPECT_TRUE(std::ranges::any_of(lines_, [&](const auto& l) {
    return l.starts_with("pruning by size removed 3 hours; tech log hours before " + floor + " are not indexed");
  })) << ::testing::PrintToString(lines_);
  EXPECT_TRUE(std::ranges::find(lines_, "6 tech log files are older than the index floor " + floor +
                                            " (index cleared or pruned by size) and are not read") != lines_.end());
  // The two files of hour 16 are the ones left to process; without the floor, the pruned hours
  // would be indexed again.
  EXPECT_EQ(pruned.record.progress.processed_files, 2U);
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(newest_hour_records));
}

// The cap stops the round after the file of hour 13, so thinning is held back from the requested
// 16:00 to 14:00, the hour of the first file not fully read. This matters because a thinned hour
// is marked and skipped from then on: events appended to it later would stay unthinned.
TEST_F(RoundFixture, EarlyStopThinsOnlyHoursBeforeTheFirstFileNotFullyRead) {
  generate({.process_dirs = {"rphost_1"}, .hours = 3});
  const auto thin_before = indexer::testing::at(2024, 5, 21, 16);
  auto capped = run({.max_read_bytes = 1, .thin_before = thin_before});
  ASSERT_TRUE(capped.result);
  EXPECT_EQ(capped.record.stats.append_stop, AppendStop::round_cap);
  EXPECT_EQ(capped.record.stats.thinned_hours, 1U);
  EXPECT_GT(capped.record.stats.thinned_events, 0U);
  EXPECT_TRUE(std::ranges::any_of(lines_, [](const auto& l) {
    return l.starts_with("thinning below " + indexer::local_time::text(indexer::testing::at(2024, 5, 21, 14)));
  })) << ::testing::PrintToString(lines_);

  // Without the cap the remaining files are read to the end, and the boundary of 16:00 applies in
  // full. Hour 13 is already marked, so hours 14 and 15 make up the two thinned now.
  auto rest = run({.thin_before = thin_before});
  ASSERT_TRUE(rest.result);
  EXPECT_EQ(rest.record.stats.append_stop, AppendStop::end);
  EXPECT_EQ(rest.record.stats.thinned_hours, 2U);
}

}  // namespace
}  // namespace qel_techlog_server
