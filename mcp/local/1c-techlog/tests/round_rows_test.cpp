// A round stores each record's row as the row building gives it: more rows
// than one appended chunk holds, texts short enough to lie inline and long
// ones, Cyrillic, and absent session and connection ids as NULL.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "format/record_stream.hpp"
#include "round/rows.hpp"
#include "round_fixture.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using testing::RoundFixture;

struct StoredRow {
  std::int64_t micros = 0;
  std::uint64_t duration = 0;
  std::vector<std::optional<std::string>> texts;
  bool operator==(const StoredRow&) const = default;
};

// Every fifth record has a connection id, every third a session id; props
// alternate between a few bytes and a long Cyrillic context.
std::string rows_test_log(int records) {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < records; ++i) {
    text += fmt::format("{:02}:{:02}.{:06}-{},{},{}", i / 3600, (i / 60) % 60, i % 1'000'000, i * 7,
                        i % 2 == 0 ? "DBMSSQL" : "EXCPCNTX", i % 4);
    if (i % 5 == 0) text += ",t:connectID=" + std::to_string(i);
    if (i % 3 == 0) text += ",SessionID=" + std::to_string(i % 97);
    if (i % 2 == 0) {
      text += ",p=1";
    } else {
      text += fmt::format(",Context='Форма.Вызов : ОбщийМодуль.Модуль{} \"кавычки\" \\ и\tтаб'", i);
    }
    text += '\n';
  }
  return text;
}

std::vector<StoredRow> built_rows(const fs::path& file) {
  auto hour = format::timestamp::parse_file_hour(file.filename().string());
  EXPECT_TRUE(hour);
  auto records = format::stream::RecordStream::open(file, 0, *hour, true, {});
  EXPECT_TRUE(records);
  round::RowPortion portion{.key = format::stream::file_key(file), .text = {}, .rows = {}};
  while (true) {
    auto next = records->next_record();
    EXPECT_TRUE(next);
    if (!next || !*next) break;
    portion.add((**next).record, (**next).next_offset);
  }
  std::vector<StoredRow> rows;
  for (const auto& row : portion.rows) {
    rows.push_back({row.datetime.micros, row.duration_us,
                    {std::string(portion.view(row.event_name)), std::string(portion.view(row.level)),
                     portion.key.process_dir, portion.key.log_file, std::string(portion.view(row.props)),
                     std::string(portion.view(row.positional_tokens)),
                     row.session_id ? std::optional<std::string>(portion.view(*row.session_id)) : std::nullopt,
                     row.connect_id ? std::optional<std::string>(portion.view(*row.connect_id)) : std::nullopt}});
  }
  return rows;
}

TEST_F(RoundFixture, StoredRowsAreTheBuiltRowsAcrossChunksWithNulls) {
  const auto file = log_root() / "rphost_1234" / "24053112.log";
  fs::create_directories(file.parent_path());
  constexpr int records = 5000;
  std::ofstream(file, std::ios::binary) << rows_test_log(records);
  const auto expected = built_rows(file);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(records));

  auto done = run();
  ASSERT_TRUE(done.result) << done.result.error().human_message;
  auto connection = open();
  auto result = connection.query(
      "SELECT datetime, duration_us, event_name, level, process_dir, log_file, props, positional_tokens, "
      "session_id, connect_id FROM techlog_events ORDER BY datetime");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->row_count(), expected.size());
  for (std::uint64_t r = 0; r < expected.size(); ++r) {
    StoredRow stored{result->timestamp(0, r).value_or(indexer::duckdb::Timestamp{}).micros,
                     result->uint64(1, r).value_or(0), {}};
    for (std::uint64_t c = 2; c < 10; ++c) {
      stored.texts.push_back(result->is_null(c, r) ? std::nullopt : result->text(c, r));
    }
    ASSERT_EQ(stored, expected[r]) << "row " << r;
  }
  // A few rows as literals: NULL ids, an inline and a long text.
  EXPECT_EQ(expected[1].texts[6], std::nullopt);
  EXPECT_EQ(expected[1].texts[7], std::nullopt);
  EXPECT_EQ(expected[15].texts[6], "15");
  EXPECT_EQ(expected[15].texts[7], "15");
  EXPECT_EQ(expected[0].texts[0], "DBMSSQL");
  EXPECT_EQ(expected[1].texts[4],
            "{\"Context\":\"Форма.Вызов : ОбщийМодуль.Модуль1 \\\"кавычки\\\" \\\\ и\\tтаб\"}");
}

}  // namespace
}  // namespace qel_techlog_server
