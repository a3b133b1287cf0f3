// Rows of several files share a transaction with the files' read marks: a
// failed commit or a crash with rows not yet committed leaves every mark
// claiming exactly the rows stored, and the next round adds the rest once.
#include <gtest/gtest.h>

#include <unistd.h>

#include "format/record_stream.hpp"
#include "round_fixture.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using testing::RoundFixture;

class RoundBatchTest : public RoundFixture {
 protected:
  // Smaller than a file and no divisor of its 40 records, so commits fall
  // inside files and span two.
  RoundBatchTest() { commit_rows_ = 25; }

  std::int64_t rows_of(const fs::path& file) {
    const auto key = format::stream::file_key(file);
    return indexed("process_dir = '" + key.process_dir + "' AND log_file = '" + key.log_file + "'");
  }

  // Whole records of the file that end at or before `mark`.
  static std::int64_t records_before(const fs::path& file, std::int64_t mark) {
    auto hour = format::timestamp::parse_file_hour(file.filename().string());
    EXPECT_TRUE(hour);
    auto records = format::stream::RecordStream::open(file, 0, *hour, true, {});
    EXPECT_TRUE(records);
    std::int64_t n = 0;
    while (true) {
      auto next = records->next_record();
      if (!next || !*next || static_cast<std::int64_t>((**next).next_offset) > mark) return n;
      ++n;
    }
  }

  // Returns how many files are fully indexed.
  std::size_t expect_marks_match_rows(const testing::GeneratedTree& tree) {
    std::size_t complete = 0;
    for (const auto& file : tree.files) {
      const auto at = mark(file.path);
      EXPECT_EQ(rows_of(file.path), at < 0 ? 0 : records_before(file.path, at)) << file.path;
      if (at == static_cast<std::int64_t>(fs::file_size(file.path))) ++complete;
    }
    return complete;
  }

  void expect_each_record_once(const testing::GeneratedTree& tree) {
    for (const auto& file : tree.files) {
      EXPECT_EQ(mark(file.path), static_cast<std::int64_t>(fs::file_size(file.path))) << file.path;
      EXPECT_EQ(rows_of(file.path), static_cast<std::int64_t>(file.records)) << file.path;
    }
  }
};

TEST_F(RoundBatchTest, FailedCommitKeepsMarksAndRowsTogetherAndTheNextRoundAddsTheRestOnce) {
  const auto tree = generate();
  // The index refuses one row, as a write failure in the middle of a
  // transaction that holds rows of two files.
  {
    auto connection = open();
    ASSERT_TRUE(connection.query(
        "CREATE TABLE techlog_events (datetime TIMESTAMP NOT NULL, duration_us UBIGINT NOT NULL, "
        "event_name VARCHAR NOT NULL, level VARCHAR NOT NULL, process_dir VARCHAR NOT NULL, "
        "log_file VARCHAR NOT NULL, props VARCHAR NOT NULL CHECK (props NOT LIKE '%poison%'), "
        "positional_tokens VARCHAR NOT NULL, session_id VARCHAR, connect_id VARCHAR)"));
  }
  std::vector<fs::path> files;
  for (const auto& file : tree.files) files.push_back(file.path);
  format::stream::sort_files_oldest_first(files);
  const auto poisoned = files[2];
  const auto clean_size = fs::file_size(poisoned);
  append_text(poisoned, "59:59.000001-5,EXCP,1,process=rphost,Descr='poison'\n");

  auto failed = run();
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().qel_code, "QEL_E_INDEX_OPEN");
  EXPECT_EQ(expect_marks_match_rows(tree), 2U);  // what came before the failing commit
  EXPECT_LT(mark(poisoned), static_cast<std::int64_t>(clean_size));

  fs::resize_file(poisoned, clean_size);
  auto again = run();
  ASSERT_TRUE(again.result) << again.result.error().human_message;
  expect_each_record_once(tree);
}

TEST_F(RoundBatchTest, CrashWithRowsNotCommittedKeepsMarksAndRowsTogether) {
  const auto tree = generate();
  counters_->set("\\Processor Information(_Total)\\% Processor Time", 100);
  guard_clock_->tick = std::chrono::milliseconds(100);
  // The first pause comes after the first file, whose last rows are still
  // in the open transaction.
  guard_clock_->on_sleep = [] { ::_exit(3); };
  const round::RoundArgs busy{.load_guard = tools::index_techlog::LoadGuardConfig{
                                  .cpu_percent = 50, .disk_busy_percent = 100, .disk_queue = 100,
                                  .check_every_ms = std::chrono::milliseconds(100),
                                  .busy_stop_ms = std::chrono::milliseconds(60'000)}};
  EXPECT_EXIT(run(busy), ::testing::ExitedWithCode(3), "");

  EXPECT_EQ(expect_marks_match_rows(tree), 0U);
  EXPECT_GT(indexed(), 0);
  EXPECT_LT(indexed(), static_cast<std::int64_t>(tree.files[0].records));

  guard_clock_->on_sleep = nullptr;
  auto again = run();
  ASSERT_TRUE(again.result) << again.result.error().human_message;
  expect_each_record_once(tree);
}

}  // namespace
}  // namespace qel_techlog_server
