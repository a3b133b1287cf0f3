#include "qel_observability/log_digest.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "log_digest_testing.hpp"
#include "qel_observability/log_digest_messages.hpp"
#include "qel_observability/log_digest_support.hpp"

namespace qel_observability::log_digest {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::record;

struct NormalizeCase {
  const char* name;
  std::string text;
  std::string expected;
};

class LogDigestNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(LogDigestNormalize, ReplacesVariablePartsOnly) {
  EXPECT_EQ(normalize_message(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Alternatives, LogDigestNormalize,
    ::testing::Values(NormalizeCase{"double_quoted_path", R"(open "C:\Users\Иван Петров\a b.txt" failed)",
                                    "open <…> failed"},
                      NormalizeCase{"double_quoted_unc", R"(open "\\srv\share\x y" failed)", "open <…> failed"},
                      NormalizeCase{"single_quoted_path", "open '/var/lib/my data/x' failed", "open <…> failed"},
                      NormalizeCase{"unquoted_windows_path", R"(open c:/Temp/x.log; retry)", "open <…>; retry"},
                      NormalizeCase{"unquoted_unc_path", R"(share \\srv\Общие\файл.txt gone)", "share <…> gone"},
                      NormalizeCase{"url", "GET https://api.example.com/v1/x?y=1 failed", "GET <…> failed"},
                      NormalizeCase{"websocket_url", "connect WSS://host:8443/ws; closed", "connect <…>; closed"},
                      NormalizeCase{"slash_path", "read /home/user/данные/*.log/: denied", "read <…>: denied"},
                      NormalizeCase{"uuid", "session 123E4567-e89b-12d3-a456-426614174000 lost", "session <…> lost"},
                      NormalizeCase{"ipv4_with_port", "connect 10.0.0.1:8080 refused", "connect <…> refused"},
                      NormalizeCase{"bracketed_ipv6", "connect [fe80::1]:443 refused", "connect <…> refused"},
                      NormalizeCase{"ipv6_groups", "addr fe80:1:2::5 down", "addr <…> down"},
                      NormalizeCase{"ipv6_compressed_after_group", "peer 2001::1 gone", "peer <…> gone"},
                      NormalizeCase{"ipv6_leading_compression", "bind ::1 failed", "bind <…> failed"},
                      NormalizeCase{"host_with_port", "host db.example.local:5432 unreachable", "host <…> unreachable"},
                      NormalizeCase{"file_name", "cannot parse settings.json", "cannot parse <…>"},
                      NormalizeCase{"clock_time", "started at 10:30 late", "started at <…> late"},
                      // Hex groups with colons come before clock times: the seconds
                      // field is taken as an IPv6-like run and the fraction as a number.
                      NormalizeCase{"clock_time_with_seconds", "at 12:30:45.123 slow", "at <…>.<…> slow"},
                      NormalizeCase{"number", "timeout after 5000 ms", "timeout after <…> ms"},
                      NormalizeCase{"decimal", "took 1.5 s", "took <…> s"},
                      NormalizeCase{"nothing_variable", "profile not found", "profile not found"},
                      NormalizeCase{"event_code", "ws.connect.failed", "ws.connect.failed"},
                      NormalizeCase{"event_code_with_underscores", "_sync.run_2.done", "_sync.run_2.done"},
                      NormalizeCase{"capitalised_code_is_a_name", "Ws.Connect.Failed", "<…>"},
                      NormalizeCase{"code_inside_text_is_a_name", "event ws.connect.failed", "event <…>"},
                      // The anchor does not match before a final line feed.
                      NormalizeCase{"code_with_line_feed", "ws.connect.failed\n", "<…>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogDigestGroupKey, NormalisesMessageAndCauseApart) {
  // Normalised as one text, the quoted path would swallow the separator.
  const GroupKey key = group_key(record(R"(read "/a; Причина: b 42"; Причина: c)"));
  EXPECT_EQ(key.message, R"(read "<…>; Причина: b <…>"; Причина: c)");
  EXPECT_EQ(key.target, "qel::test");
  EXPECT_EQ(normalize_message(R"(read "/a; Причина: b 42"; Причина: c)"), "read <…>; Причина: c");
}

struct KnownCase {
  std::string message;
  std::string expected;
};

TEST(LogDigestDisplay, KnownMessagesBeforeTheCause) {
  std::vector<KnownCase> cases;
  for (const auto& known : messages::kKnownMessages) {
    cases.push_back({fmt::format("poller: {} (attempt 3)", known.logged), std::string(known.display)});
  }
  const std::vector<KnownCase> more = {
      {"database is locked; Причина: SQLITE_BUSY", "База данных занята другой операцией"},
      {"save failed; Причина: database is locked", "save failed; Причина: database is locked"},
      // Table order decides when two known texts occur.
      {"MCP call timed out: database is locked", "База данных занята другой операцией"},
      {"Database Is Locked", "Database Is Locked"},
      {"something else entirely", "something else entirely"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) EXPECT_EQ(display_message(c.message), c.expected) << c.message;
}

DigestBuilder second_pass(const RecentGroups& recent, const std::vector<LogRecord>& records) {
  DigestBuilder builder = collect_recent(recent);
  for (const auto& r : records) add_record(builder, r);
  return builder;
}

LogDigest digest_of(const std::vector<LogRecord>& records) {
  RecentGroups recent;
  for (const auto& r : records) group_records(recent, r);
  return support::render(second_pass(recent, records));
}

TEST(LogDigestPasses, RepetitionsWithDifferentNumbersFormOneGroup) {
  const LogDigest digest = digest_of({record("timeout after 5000 ms", 2min), record("timeout after 300 ms", 1min)});
  ASSERT_EQ(digest.groups.size(), 1u);
  const GroupStats& group = digest.groups[0];
  EXPECT_EQ(group.count, 2u);
  EXPECT_EQ(group.message, "timeout after 5000 ms");  // the first one read, not the earliest
  EXPECT_EQ(group.first_at, at(1min));
  EXPECT_EQ(group.last_at, at(2min));
  ASSERT_EQ(group.recent_records.size(), 2u);
  EXPECT_EQ(group.recent_records[0].message, "timeout after 300 ms");
}

TEST(LogDigestPasses, LevelSourceAndTargetSplitGroups) {
  const LogDigest digest = digest_of({
      record("timeout after 5000 ms", 1s, LogLevel::Warn),
      record("timeout after 300 ms", 2s, LogLevel::Error),
      record("timeout after 300 ms", 3s, LogLevel::Warn, LogSource::Collector),
      record("timeout after 300 ms", 4s, LogLevel::Warn, LogSource::Window, "qel::other"),
  });
  EXPECT_EQ(digest.groups.size(), 4u);
}

TEST(LogDigestPasses, MessagesDifferingInVariablePartsShareAGroup) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {R"(open "C:\a\b.txt" failed)", R"(open "D:\other folder\c.txt" failed)"},
      {"GET https://a.example/x failed", "GET http://b.example:8080/y?z failed"},
      {"session 123e4567-e89b-12d3-a456-426614174000 lost", "session 00000000-0000-0000-0000-000000000000 lost"},
      {"connect 10.0.0.1:80 refused", "connect 192.168.1.20 refused"},
      {"host db1.local unreachable", "host cache.example.com:6379 unreachable"},
      {"started at 10:30 late", "started at 9:05 late"},
      {"read /var/a: denied", "read /opt/b/c.d: denied"},
      {"retry 1 of 5", "retry 4 of 5"},
  };
  for (const auto& [a, b] : pairs) {
    const LogDigest digest = digest_of({record(a, 1s), record(b, 2s)});
    ASSERT_EQ(digest.groups.size(), 1u) << a << " / " << b;
    EXPECT_EQ(digest.groups[0].count, 2u);
  }
}

TEST(LogDigestPasses, EventCodesStayApart) {
  const LogDigest digest = digest_of({record("ws.connect.failed", 2s), record("ws.send.failed", 1s)});
  ASSERT_EQ(digest.groups.size(), 2u);
  EXPECT_EQ(digest.groups[0].message, "Не удалось соединиться с сервером");
  EXPECT_EQ(digest.groups[1].message, "ws.send.failed");
}

TEST(LogDigestPasses, KeepsTheTwentyLatestRecordsOfAGroup) {
  // 25 records arriving out of time order, two of them at the same time.
  std::vector<LogRecord> records;
  for (int i = 0; i < 25; ++i) {
    const int minute = (i * 7) % 25;  // a permutation of 0..24
    records.push_back(record(fmt::format("step {} failed", i), std::chrono::minutes(minute)));
  }
  records.push_back(record("step 99 failed", 24min));  // ties with the latest
  const LogDigest digest = digest_of(records);
  ASSERT_EQ(digest.groups.size(), 1u);
  const GroupStats& group = digest.groups[0];
  EXPECT_EQ(group.count, 26u);
  EXPECT_EQ(group.first_at, at(0min));
  EXPECT_EQ(group.last_at, at(24min));
  ASSERT_EQ(group.recent_records.size(), 20u);
  for (std::size_t i = 1; i < group.recent_records.size(); ++i) {
    EXPECT_LE(group.recent_records[i - 1].timestamp, group.recent_records[i].timestamp);
  }
  EXPECT_EQ(group.recent_records.front().timestamp, at(6min));
  // Equal times keep their arrival order.
  EXPECT_EQ(group.recent_records[18].message, "step 7 failed");
  EXPECT_EQ(group.recent_records[19].message, "step 99 failed");
  EXPECT_EQ(group.message, "step 0 failed");
  // The support text shows the five latest of them, oldest first.
  std::size_t shown = 0;
  for (std::size_t pos = 0; (pos = digest.support_text.find("\n2025-03-01 ", pos)) != std::string::npos; ++pos) ++shown;
  EXPECT_EQ(shown, 5u);
  EXPECT_TRUE(digest.support_text.ends_with("2025-03-01 00:24:00 UTC | WARN | окно | qel::test | step 99 failed\n"));
}

std::vector<LogRecord> distinct_problems(int n) {
  std::vector<LogRecord> records;
  // Targets are not normalised, so each one is its own problem.
  for (int i = 0; i < n; ++i) {
    records.push_back(
        record("failed", std::chrono::seconds(i), LogLevel::Warn, LogSource::Window, fmt::format("t{}", i)));
  }
  return records;
}

TEST(LogDigestPasses, KeepsTheTwoHundredLatestGroupsAndCountsTheRest) {
  const LogDigest digest = digest_of(distinct_problems(201));
  ASSERT_EQ(digest.groups.size(), 200u);
  EXPECT_EQ(digest.omitted_records, 1u);
  EXPECT_EQ(digest.groups.front().target, "t200");
  EXPECT_EQ(digest.groups.back().target, "t1");
  EXPECT_TRUE(digest.support_text.starts_with(
      "Журнал программы за последние 7 дней (UTC)\nИ ещё 1 записей за пределом 200 групп.\n\n"));
}

TEST(LogDigestPasses, OmittedCountsEveryRecordOfUnchosenGroups) {
  std::vector<LogRecord> records = distinct_problems(200);
  // Three records of an early problem that never makes the cut.
  for (int i = 0; i < 3; ++i) records.insert(records.begin(), record("early", -1h, LogLevel::Error));
  const LogDigest digest = digest_of(records);
  EXPECT_EQ(digest.groups.size(), 200u);
  EXPECT_EQ(digest.omitted_records, 3u);
}

TEST(LogDigestFirstPass, StoresTheLatestTimeOfAKey) {
  RecentGroups recent;
  group_records(recent, record("x", 5s));
  group_records(recent, record("x", 1s));
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent.begin()->second, at(5s));
}

TEST(LogDigestFirstPass, FullMapReplacesOnlyItsWeakestEntry) {
  // Two hundred keys "t000".."t199"; t000 and t001 share the earliest time.
  RecentGroups full;
  for (int i = 0; i < 200; ++i) {
    group_records(full, record("x", std::chrono::seconds(std::max(i, 1)), LogLevel::Warn, LogSource::Window,
                               fmt::format("t{:03}", i)));
  }
  const auto target_of = [](const RecentGroups& m) {
    std::vector<std::string> targets;
    for (const auto& [key, time] : m) targets.push_back(key.target);
    return targets;
  };
  struct Case {
    const char* name;
    std::string target;
    std::chrono::seconds offset;
    bool enters;
    const char* pushed_out;
  };
  const std::vector<Case> cases = {
      {"earlier_is_refused", "t500", 0s, false, ""},
      {"same_time_smaller_key_is_refused", "s", 1s, false, ""},
      {"same_time_greater_key_enters", "t500", 1s, true, "t000"},
      {"later_enters", "a", 2s, true, "t000"},
  };
  for (const auto& c : cases) {
    RecentGroups recent = full;
    group_records(recent, record("x", c.offset, LogLevel::Warn, LogSource::Window, c.target));
    EXPECT_EQ(recent.size(), 200u) << c.name;
    const auto targets = target_of(recent);
    const bool present = std::ranges::find(targets, c.target) != targets.end();
    EXPECT_EQ(present, c.enters) << c.name;
    if (c.enters) {
      EXPECT_EQ(std::ranges::find(targets, c.pushed_out), targets.end()) << c.name;
    }
  }
}

TEST(LogDigestFirstPass, PushedOutKeyComesBackWithALaterRecord) {
  RecentGroups recent;
  for (const auto& r : distinct_problems(201)) group_records(recent, r);
  EXPECT_FALSE(recent.contains(group_key(distinct_problems(1)[0])));
  group_records(recent, record("failed", 1h, LogLevel::Warn, LogSource::Window, "t0"));
  EXPECT_EQ(recent.at(group_key(distinct_problems(1)[0])), at(1h));
  EXPECT_EQ(recent.size(), 200u);
}

TEST(LogDigestSecondPass, CountsSaturate) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  RecentGroups recent;
  group_records(recent, record("kept"));
  DigestBuilder builder = collect_recent(recent);
  add_record(builder, record("kept"));
  builder.groups.begin()->second->count = kMax;
  builder.omitted = kMax;
  add_record(builder, record("kept", 1s));
  add_record(builder, record("other"));
  EXPECT_EQ(builder.groups.begin()->second->count, kMax);
  EXPECT_EQ(builder.groups.begin()->second->last_at, at(1s));
  EXPECT_EQ(builder.omitted, kMax);
}

TEST(LogDigestFirstPass, StartsEveryChosenGroupEmpty) {
  RecentGroups recent;
  group_records(recent, record("a", 1s));
  group_records(recent, record("b", 2s, LogLevel::Error));
  const DigestBuilder builder = collect_recent(recent);
  ASSERT_EQ(builder.groups.size(), 2u);
  for (const auto& [key, stats] : builder.groups) EXPECT_FALSE(stats.has_value());
  EXPECT_EQ(builder.omitted, 0u);
}

}  // namespace
}  // namespace qel_observability::log_digest
