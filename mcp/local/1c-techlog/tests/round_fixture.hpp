// A technological-log tree beside a fresh index, and one round over it with
// fake clocks, fake counters and the round's lines collected.
#pragma once

#include <fstream>

#include "format/file_key.hpp"
#include "format/scan.hpp"
#include "guard_fakes.hpp"
#include "indexer_fixture.hpp"
#include "qel_platform/testing/fake_perf_counters.hpp"
#include "round/round.hpp"
#include "support/techlog_generator.hpp"

namespace qel_techlog_server::testing {

// Runs a whole index round directly against a generated log tree and gives back both its result
// and its job record. A test generates the tree, adjusts the protected members if needed, calls
// run() and then queries the index through indexed() and mark(). Those two open and close their
// own connection, so they leave the index free for the next round.
class RoundFixture : public indexer::testing::IndexFixture {
 protected:
  RoundFixture() { clock_->set_unix_seconds(1717200000); }  // 2024-06-01: every generated hour is closed

  std::filesystem::path log_root() const { return dir_ / "logs"; }

  GeneratedTree generate(TechlogTreeOptions options = {}) { return generate_techlog_tree(log_root(), options); }

  // Built anew for each run(), so a changed commit_rows_ or compaction_sizes_ counts from the next
  // round on. The job sleeper reads context_.sleep only when asked for it.
  round::RoundDeps deps() {
    return {.index = context_,
            .counters = counters_,
            .make_clock = [this] { return guard_clock_; },
            .compaction_sizes = compaction_sizes_,
            .job_sleeper = [this](const long_op::manager::CancelToken&) { return context_.sleep; },
            .commit_rows = commit_rows_};
  }

  // The record stays useful when `result` holds an error: its statistics show how far the round
  // came.
  struct Run {
    std::expected<round::RoundFinished, long_op::manager::JobError> result;
    long_op::manager::JobRecord record;
  };

  Run run(round::RoundArgs args = {}) {
    // Scans again on each run, so text appended or files resized since the last round are seen.
    auto scan = format::stream::scan_techlog_dir(log_root());
    EXPECT_TRUE(scan) << (scan ? "" : scan.error().to_string());
    round::RoundInput input{.index_path = index_path(), .files = scan->files, .scan = *scan, .args = args};
    format::stream::sort_files_oldest_first(input.files);
    long_op::manager::JobRecord record;
    record.progress.total_files = input.files.size();
    long_op::manager::JobHandle job(record, clock_);
    auto result = round::run_round(job, token_, input, deps());
    return {std::move(result), job.copy()};
  }

  std::int64_t indexed(std::string_view where = "TRUE") {
    auto connection = open();
    return count(connection, std::string("SELECT COUNT(*) FROM techlog_events WHERE ") + std::string(where));
  }

  // Position up to which the index claims the file as read, in bytes. The batch tests take a
  // negative value as no mark.
  std::int64_t mark(const std::filesystem::path& file) {
    auto connection = open();
    const auto key = format::stream::file_key(file);
    return count(connection, "SELECT indexed_bytes FROM techlog_index_progress WHERE process_dir = '" +
                                 key.process_dir + "' AND log_file = '" + key.log_file + "'");
  }

  // Uses the same open_files as the round, so a connection kept open can get in the way of run();
  // tests close theirs first.
  indexer::duckdb::Connection open() {
    auto connection = indexer::duckdb::Connection::open(*context_.open_files, index_path(),
                                                        indexer::duckdb::OpenConfig{"512MB", 1, std::nullopt, {}});
    EXPECT_TRUE(connection) << (connection ? "" : connection.error().message);
    return std::move(*connection);
  }

  // Binary mode keeps "\n" as one byte on Windows, so sizes match the text given. The temporary
  // stream closes at the end of the statement, before a round can read the file.
  static void append_text(const std::filesystem::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }

  std::shared_ptr<qel_platform::testing::FakePerfCounters> counters_ =
      std::make_shared<qel_platform::testing::FakePerfCounters>();
  std::shared_ptr<FakeGuardClock> guard_clock_ = std::make_shared<FakeGuardClock>();
  long_op::manager::CancelToken token_;
  indexer::compaction::CompactionSizes compaction_sizes_;
  // Starts from the round's own default, so only tests that set it commit in other portions.
  std::size_t commit_rows_ = round::RoundDeps{}.commit_rows;
};

}  // namespace qel_techlog_server::testing
