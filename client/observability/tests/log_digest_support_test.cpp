#include "qel_observability/log_digest_support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_digest_testing.hpp"
#include "qel_base/unicode.hpp"

namespace qel_observability::log_digest {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::record;

constexpr std::string_view kHeading = "Журнал программы за последние 7 дней (UTC)\n";

TEST(LogDigestTimes, FractionOnlyWhenNotZeroInThreeSixOrNineDigits) {
  struct Case {
    std::chrono::nanoseconds offset;
    const char* json;
    const char* support;
  };
  const std::vector<Case> cases = {
      {0ns, "2025-03-01T00:00:00Z", "2025-03-01 00:00:00 UTC"},
      {13h + 5min + 9s + 120ms, "2025-03-01T13:05:09.120Z", "2025-03-01 13:05:09.120 UTC"},
      {1s + 1us, "2025-03-01T00:00:01.000001Z", "2025-03-01 00:00:01.000001 UTC"},
      {1ns, "2025-03-01T00:00:00.000000001Z", "2025-03-01 00:00:00.000000001 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_time(at(c.offset)), c.json);
    EXPECT_EQ(support_time(at(c.offset)), c.support);
  }
}

TEST(LogDigestRender, NoRecordsGivesTheHeadingAlone) {
  const LogDigest digest = support::render(DigestBuilder{});
  EXPECT_TRUE(digest.groups.empty());
  EXPECT_EQ(digest.omitted_records, 0u);
  EXPECT_EQ(digest.support_text, kHeading);
  EXPECT_EQ(to_json(digest).dump(), R"({"groups":[],"omitted_records":0,"support_text":")" +
                                        std::string(kHeading.substr(0, kHeading.size() - 1)) + R"(\n"})");
}

DigestBuilder two_passes(const std::vector<LogRecord>& records) {
  RecentGroups recent;
  for (const auto& r : records) group_records(recent, r);
  DigestBuilder builder = collect_recent(std::move(recent));
  for (const auto& r : records) add_record(builder, r);
  return builder;
}

TEST(LogDigestRender, GroupsNewestFirstAndTheFiveLatestRecordsInTheText) {
  std::vector<LogRecord> records;
  for (int i = 0; i < 7; ++i) records.push_back(record(fmt::format("retry {} failed", i), std::chrono::seconds(i)));
  records.push_back(record("database is locked; Причина: busy", 1h + 500ms, LogLevel::Error, LogSource::Collector,
                           "qel_metrics_store"));
  const LogDigest digest = support::render(two_passes(records));
  ASSERT_EQ(digest.groups.size(), 2u);
  EXPECT_EQ(digest.support_text,
            "Журнал программы за последние 7 дней (UTC)\n"
            "\n"
            "ERROR | сборщик | qel_metrics_store | База данных занята другой операцией\n"
            "Повторений: 1; первое: 2025-03-01 01:00:00.500 UTC; последнее: 2025-03-01 01:00:00.500 UTC\n"
            "2025-03-01 01:00:00.500 UTC | ERROR | сборщик | qel_metrics_store | database is locked; Причина: busy\n"
            "\n"
            "WARN | окно | qel::test | retry 0 failed\n"
            "Повторений: 7; первое: 2025-03-01 00:00:00 UTC; последнее: 2025-03-01 00:00:06 UTC\n"
            "2025-03-01 00:00:02 UTC | WARN | окно | qel::test | retry 2 failed\n"
            "2025-03-01 00:00:03 UTC | WARN | окно | qel::test | retry 3 failed\n"
            "2025-03-01 00:00:04 UTC | WARN | окно | qel::test | retry 4 failed\n"
            "2025-03-01 00:00:05 UTC | WARN | окно | qel::test | retry 5 failed\n"
            "2025-03-01 00:00:06 UTC | WARN | окно | qel::test | retry 6 failed\n");
}

TEST(LogDigestRender, EqualLastTimesStayInKeyOrderAndEmptyGroupsAreLeftOut) {
  RecentGroups recent;
  for (const char* target : {"c", "a", "b", "unused"}) {
    group_records(recent, record("x", 1s, LogLevel::Warn, LogSource::Window, target));
  }
  DigestBuilder builder = collect_recent(std::move(recent));
  for (const char* target : {"c", "a", "b"}) {
    add_record(builder, record("x", 1s, LogLevel::Warn, LogSource::Window, target));
  }
  const LogDigest digest = support::render(std::move(builder));
  ASSERT_EQ(digest.groups.size(), 3u);
  EXPECT_EQ(digest.groups[0].target, "a");
  EXPECT_EQ(digest.groups[1].target, "b");
  EXPECT_EQ(digest.groups[2].target, "c");
}

TEST(LogDigestJson, MembersInTheirFixedOrder) {
  DigestBuilder builder = two_passes(
      {record("ws.connect.failed", 1s + 5ms, LogLevel::Error), record("ws.connect.failed", 2s, LogLevel::Error)});
  builder.omitted = 3;
  const LogDigest digest = support::render(std::move(builder));
  nlohmann::ordered_json json = to_json(digest);
  json["support_text"] = "…";
  EXPECT_EQ(json.dump(),
            R"({"groups":[{"source":"window","level":"ERROR","target":"qel::test",)"
            R"("message":"Не удалось соединиться с сервером","count":2,)"
            R"("first_at":"2025-03-01T00:00:01.005Z","last_at":"2025-03-01T00:00:02Z","recent_records":[)"
            R"({"timestamp":"2025-03-01T00:00:01.005Z","level":"ERROR","source":"window","target":"qel::test",)"
            R"("message":"ws.connect.failed"},)"
            R"({"timestamp":"2025-03-01T00:00:02Z","level":"ERROR","source":"window","target":"qel::test",)"
            R"("message":"ws.connect.failed"}]}],"omitted_records":3,"support_text":"…"})");
}

// A group built by hand: one record with a one-letter message, so that the
// block's size is a fixed overhead plus the size of `message`.
GroupStats group_with(std::string message, std::chrono::seconds last) {
  return GroupStats{.source = LogSource::Window,
                    .level = LogLevel::Warn,
                    .target = "t",
                    .message = std::move(message),
                    .count = 1,
                    .first_at = at(),
                    .last_at = at(last),
                    .recent_records = {record("r", last, LogLevel::Warn, LogSource::Window, "t")}};
}

// Groups in the given order (newest first) rendered into the text.
LogDigest render_groups(const std::vector<std::string>& messages) {
  DigestBuilder builder;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto last = std::chrono::seconds(static_cast<std::int64_t>(messages.size() - i));
    builder.groups.emplace(GroupKey{LogSource::Window, LogLevel::Warn, fmt::format("t{:03}", i), "m"},
                           group_with(messages[i], last));
  }
  return support::render(std::move(builder));
}

// Block size without its message; every time in these blocks is whole
// seconds, so the overhead does not change from group to group.
std::size_t block_overhead() { return render_groups({""}).support_text.size() - kHeading.size(); }

struct TruncationCase {
  const char* name;
  // Bytes the last block takes beyond the room left for it; 0 fits exactly.
  // Past about 70 the cut falls inside its message.
  std::size_t over;
  bool cyrillic;  // the last message made of two-byte letters
  bool followed;  // one more group after it
  bool truncated;
  std::size_t expected_size;
};

class LogDigestSupportTextLimit : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(LogDigestSupportTextLimit, CutsAtTheByteLimitWithTheNotice) {
  const TruncationCase& c = GetParam();
  const std::size_t overhead = block_overhead();
  // Fifteen blocks of 4000-byte messages, then one sized to the case.
  std::vector<std::string> messages(15, std::string(4000, 'a'));
  const std::size_t used = kHeading.size() + 15 * (overhead + 4000);
  const std::size_t last_size = kSupportTextLimit - used - overhead + c.over;
  std::string last;
  if (c.cyrillic) {
    // Put the cut at 65,461 bytes inside a letter: the message starts
    // after "\nWARN | окно | t | " in its block.
    const std::size_t cut_in_message =
        kSupportTextLimit - kTruncationNotice.size() - used - std::string_view("\nWARN | окно | t | ").size();
    if (cut_in_message % 2 == 0) last += 'b';
    while (last.size() + 2 <= last_size) last += "ж";
  }
  last.resize(last_size, 'b');
  messages.push_back(last);
  if (c.followed) messages.push_back("after the cut");

  const LogDigest digest = render_groups(messages);
  EXPECT_EQ(digest.groups.size(), messages.size());
  EXPECT_EQ(digest.support_text.size(), c.expected_size);
  EXPECT_TRUE(qel_base::unicode::is_valid_utf8(digest.support_text));
  EXPECT_EQ(digest.support_text.ends_with(kTruncationNotice), c.truncated);
  EXPECT_EQ(digest.support_text.find("after the cut"), std::string::npos);
  EXPECT_TRUE(digest.support_text.starts_with(std::string(kHeading) + "\nWARN | окно | t | aaa"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogDigestSupportTextLimit,
    ::testing::Values(TruncationCase{"exact_fit", 0, false, false, false, kSupportTextLimit},
                      // The text is full; it is cut back to make room for the notice.
                      TruncationCase{"exact_fit_then_another_group", 0, false, true, true, kSupportTextLimit},
                      TruncationCase{"one_byte_over", 1, false, false, true, kSupportTextLimit},
                      TruncationCase{"cut_inside_a_letter", 200, true, true, true, kSupportTextLimit - 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_observability::log_digest
