/*
 * Checks the reader of the SQLite log: decoding of rows and code tables, filtering, early
 * stopping, failures and date conversion. Most tests have `build_lgd` create a database from SQL,
 * then run `read_lgd` over it, which passes records to a callback newest first and returns a
 * summary or an error. Expected records are therefore indexed by descending date, not by order of
 * insertion. The last tests call the tick and metadata code helpers without a database.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/temp_dir.hpp"
#include "format/lgd.hpp"

namespace qel_eventlog_server::format::lgd {
namespace {

// A tick is 100 microseconds, so a second is 10'000 ticks, and the Unix epoch is tick
// 621355968000000. The difference of 17040672000000 ticks is 1704067200 seconds, which is this
// date.
constexpr std::int64_t kJan2024 = 638396640000000;  // 2024-01-01 00:00:00

// Records are kept apart from the result because the callback may have received some before the
// read failed.
struct Read {
  std::vector<EventlogRecord> records;
  std::expected<LgdRead, LgdError> result;
};

Read read(const std::string& path, const LgdQuery& query = {}) {
  // The result starts as an error, so a value in it can only come from `read_lgd`. The callback
  // returns true each time, which asks for further rows to the end.
  Read out{{}, std::unexpected(LgdError{})};
  out.result = read_lgd(path, query, [&](EventlogRecord r) {
    out.records.push_back(std::move(r));
    return true;
  });
  return out;
}

// The port texts probe number parsing: a leading space, a minus, a number beyond 32 bits, an empty
// text and NULL are skipped without failing the read, while `+80` is taken as 80. The uuids come
// in two accepted spellings, braced with hyphens and as 32 bare digits.
constexpr const char* kDictionary = R"(
INSERT INTO UserCodes VALUES (0, 'nobody', NULL), (1, '', ''), (2, 'Иванов', '{3F2504E0-4F89-11D3-9A0C-0305E82C3301}');
INSERT INTO ComputerCodes VALUES (1, 'A'), (2, '');
INSERT INTO AppCodes VALUES (1, '1CV8C');
INSERT INTO EventCodes VALUES (1, '_$Data$_.Update');
INSERT INTO MetadataCodes VALUES (12, 'Документ.Заказ', '3F2504E04F8911D39A0C0305E82C3302'), (13, '', NULL);
INSERT INTO WorkServerCodes VALUES (1, 'SRV01');
INSERT INTO PrimaryPortCodes VALUES (1, '1541'), (2, ' 1541'), (3, '-1'), (4, '99999999999'), (5, ''), (6, NULL), (7, '+80');
INSERT INTO SecondaryPortCodes VALUES (1, '1560');
)";

TEST(LgdReader, ResolvesRowsAndCodes) {
  testing::TempDir dir;
  const auto path = dir.str() + "/1Cv8.lgd";
  // The first row is fully filled, the second holds unknown codes, negatives and NULLs, and the
  // third sits on the Unix epoch. Their dates already descend, so record indexes match the order
  // written here.
  testing::build_lgd(path, std::string(kDictionary) + R"(
INSERT INTO EventLog (date, transactionStatus, userCode, computerCode, appCode, connectID, eventCode, severity,
  comment, metadataCodes, data, dataPresentation, workServerCode, primaryPortCode, secondaryPortCode, session)
VALUES (638396640001234, 2, 2, 1, 1, 5, 1, 3, 'c', '{12,34}', '{"U"}', 'p', 1, 1, 1, 9),
       (638396640000000, 7, NULL, 2, NULL, -1, NULL, 5, NULL, '{}', NULL, NULL, NULL, 2, NULL, -4),
       (621355968000000, 1, 1, NULL, NULL, NULL, NULL, 0, NULL, '13', NULL, NULL, NULL, 7, NULL, NULL);
)");
  const auto r = read(path);
  ASSERT_TRUE(r.result) << r.result.error().text();
  // Codes 2 to 6 are absent, not stored as zero, so a row that refers to them gets no port.
  EXPECT_EQ(r.result->dictionary.ports, (std::map<std::uint64_t, std::uint32_t>{{1, 1541}, {7, 80}}));
  EXPECT_EQ(r.result->earliest->seconds, 0);
  ASSERT_EQ(r.records.size(), 3u);

  const auto& full = r.records[0];
  // 1234 ticks past midnight are 123.4 milliseconds, printed with six digits because three would
  // lose the last one.
  EXPECT_EQ(format_event_datetime(full.datetime), "2024-01-01T00:00:00.123400");
  EXPECT_EQ(full.transaction_status, TransactionStatus::RolledBack);
  EXPECT_EQ(full.user, "Иванов");
  EXPECT_EQ(full.computer, "A");
  EXPECT_EQ(full.log_level, LogLevel::Error);
  EXPECT_EQ(full.metadata, "Документ.Заказ");
  // Stored as capitals without hyphens, the uuid comes out in the hyphenated lower case form.
  EXPECT_EQ(full.metadata_uuid, "3f2504e0-4f89-11d3-9a0c-0305e82c3302");
  EXPECT_EQ(full.port, 1541u);
  EXPECT_EQ(full.sync_port, 1560u);
  EXPECT_EQ(full.session, 9u);

  const auto& sparse = r.records[1];
  // Transaction status 7 and severity 5 are unknown codes; they fall back to NotApplicable and
  // Information and do not fail the row.
  EXPECT_EQ(sparse.transaction_status, TransactionStatus::NotApplicable);
  EXPECT_EQ(sparse.user_id, 0u);
  EXPECT_EQ(sparse.user, "nobody");  // a NULL userCode looks up code 0
  EXPECT_FALSE(sparse.computer);     // an empty name counts as none here
  // The stored connection is -1 and the session below is -4; negative numbers become 0 and do not
  // wrap round to huge unsigned ones.
  EXPECT_EQ(sparse.connection, 0u);
  EXPECT_EQ(sparse.log_level, LogLevel::Information);
  EXPECT_EQ(sparse.comment, "");
  // `{}` holds no metadata code, so there is no name. This differs from code 13 in the next
  // record, which is found but has an empty name.
  EXPECT_FALSE(sparse.metadata);
  EXPECT_FALSE(sparse.port);  // " 1541" was skipped
  EXPECT_EQ(sparse.session, 0u);

  const auto& epoch = r.records[2];
  EXPECT_EQ(format_event_datetime(epoch.datetime), "1970-01-01T00:00:00");
  EXPECT_EQ(epoch.user, "");  // an empty user name stays a text
  EXPECT_EQ(epoch.log_level, LogLevel::Note);
  EXPECT_EQ(epoch.metadata, "");
  // A NULL uuid in a metadata row that exists is given as the nil uuid, not as an absent value.
  EXPECT_EQ(epoch.metadata_uuid, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(epoch.port, 80u);
}

TEST(LgdReader, QueryNarrowsByWindowAndLevelWithEarliestAndLatestOfTheWholeTable) {
  testing::TempDir dir;
  const auto path = dir.str() + "/1Cv8.lgd";
  std::string rows = "INSERT INTO EventLog (date, severity) VALUES ";
  // An hour is 36'000'000 ticks. Odd hours are errors (severity 3) and even hours have a NULL
  // severity, so the level filters below can be counted by hand.
  for (int hour = 0; hour < 10; ++hour) {
    rows += (hour ? "," : "") + std::string("(") + std::to_string(kJan2024 + hour * 36'000'000LL) + "," +
            (hour % 2 ? "3" : "NULL") + ")";
  }
  testing::build_lgd(path, rows + ";");
  LgdQuery query;
  query.from = *make_datetime(2024, 1, 1, 2, 0, 0);
  query.to = *make_datetime(2024, 1, 1, 7, 0, 0);
  auto r = read(path, query);
  ASSERT_TRUE(r.result);
  // Both ends of the window are inclusive: hours 2 to 7 make six rows.
  EXPECT_EQ(r.records.size(), 6u);
  // The window must not narrow these two; they still span hours 0 to 9.
  EXPECT_EQ(format_datetime_seconds(*r.result->earliest), "2024-01-01T00:00:00");
  EXPECT_EQ(format_datetime_seconds(*r.result->latest), "2024-01-01T09:00:00");

  query.log_levels = std::vector{LogLevel::Error};
  r = read(path, query);
  ASSERT_EQ(r.records.size(), 3u);  // hours 3, 5, 7
  // The even hours match because a NULL severity counts as Information in the filter, just as it
  // does in the decoded record.
  query.log_levels = std::vector{LogLevel::Information, LogLevel::Warning};
  EXPECT_EQ(read(path, query).records.size(), 3u);  // hours 2, 4, 6
  // An empty list of levels matches nothing, unlike an unset one, which lets all levels through.
  query.log_levels = std::vector<LogLevel>{};
  EXPECT_EQ(read(path, query).records.size(), 0u);
}

// Rows as the platform writes them: its severity and transaction codes, and
// the names of four code tables inside double quotes.
TEST(LgdReader, PlatformCodesAndQuotedNames) {
  testing::TempDir dir;
  const auto path = dir.str() + "/1Cv8.lgd";
  // The rows use severities 0 to 3 and transaction codes 3, 0, 1 and 2 in turn, so each code is
  // seen once. Event names 2 and 3 are the edge cases of unquoting: a pair with nothing inside and
  // a single quote.
  testing::build_lgd(path, R"(
INSERT INTO UserCodes VALUES (1, 'Петров', NULL);
INSERT INTO ComputerCodes VALUES (1, '"Склад"');
INSERT INTO AppCodes VALUES (1, '"1CV8C"');
INSERT INTO EventCodes VALUES (1, '"_$Session$_.Start"'), (2, '""'), (3, '"');
INSERT INTO WorkServerCodes VALUES (1, '"SRV01"');
INSERT INTO EventLog (date, severity, transactionStatus, userCode, computerCode, appCode, eventCode, workServerCode)
VALUES (1, 0, 3, 1, 1, 1, 1, 1), (2, 1, 0, 1, 1, 1, 2, 1), (3, 2, 1, 1, 1, 1, 3, 1), (4, 3, 2, 1, 1, 1, 1, 1);
)");
  const auto r = read(path);
  ASSERT_TRUE(r.result) << r.result.error().text();
  ASSERT_EQ(r.records.size(), 4u);
  struct Expected {
    LogLevel level;
    TransactionStatus status;
    std::optional<std::string> event;
  };
  // The rows were inserted with dates 1 to 4, so this list is the reverse of the SQL above.
  const Expected newest_first[] = {
      {LogLevel::Error, TransactionStatus::RolledBack, "_$Session$_.Start"},
      {LogLevel::Warning, TransactionStatus::Committed, "\""},  // a lone quote is no pair
      {LogLevel::Information, TransactionStatus::Unfinished, std::nullopt},  // "" holds an empty name
      {LogLevel::Note, TransactionStatus::NotApplicable, "_$Session$_.Start"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.records[i].log_level, newest_first[i].level) << i;
    EXPECT_EQ(r.records[i].transaction_status, newest_first[i].status) << i;
    EXPECT_EQ(r.records[i].event_type, newest_first[i].event) << i;
    EXPECT_EQ(r.records[i].computer, "Склад");
    EXPECT_EQ(r.records[i].application, "1CV8C");
    EXPECT_EQ(r.records[i].worker_server, "SRV01");
    EXPECT_EQ(r.records[i].port, 0u);  // port code 0 is port 0, as the platform's export shows it
  }
}

TEST(LgdReader, NewestFirstUntilTheConsumerHasEnough) {
  testing::TempDir dir;
  const auto path = dir.str() + "/1Cv8.lgd";
  testing::build_lgd(path, R"(
INSERT INTO UserCodes VALUES (1, 'Петров', NULL), (2, 'Иванов', NULL);
INSERT INTO EventCodes VALUES (1, '"_$Data$_.Update"'), (2, '"_$Session$_.Start"');
INSERT INTO ComputerCodes VALUES (1, '"Склад"'), (2, '"Офис"');
INSERT INTO EventLog (date, userCode, eventCode, computerCode) VALUES
  (10, 1, 1, 1), (30, 2, 1, 2), (20, 1, 2, 1), (40, 1, 1, 2), (40, 2, 2, 1);
)");
  std::vector<NaiveDateTime> seen;
  // The callback returns false on the row that completes the wanted count. With 2 wanted, the
  // first row leaves 1 < 2 and reading goes on; the second gives 2 < 2 and ends it. `seen` is
  // cleared first, as the calls share it.
  const auto take = [&](std::size_t wanted, const LgdQuery& query) {
    seen.clear();
    return read_lgd(path, query, [&](EventlogRecord r) {
      seen.push_back(r.datetime);
      return seen.size() < wanted;
    });
  };
  const auto ticks = [](std::initializer_list<std::int64_t> list) {
    std::vector<NaiveDateTime> out;
    for (auto tick : list) out.push_back(*tick_to_datetime(tick));
    return out;
  };
  auto all = take(10, {});
  ASSERT_TRUE(all);
  // The two rows at 40 share a tick, and both must be delivered.
  EXPECT_EQ(seen, ticks({40, 40, 30, 20, 10}));
  EXPECT_FALSE(all->stopped);

  auto two = take(2, {});
  ASSERT_TRUE(two);
  // `stopped` means that rows were left unread, not merely that the callback said enough.
  EXPECT_TRUE(two->stopped);
  EXPECT_EQ(seen, ticks({40, 40}));
  EXPECT_EQ(two->last_read, *tick_to_datetime(40));

  // Enough at the very last row: nothing remained.
  EXPECT_FALSE(take(5, {})->stopped);

  // All filters must match together. User and computer are compared without regard to case,
  // Cyrillic included, and `Data` is only a part of the event name. Of the five rows just one, at
  // tick 40, has all three.
  LgdQuery query;
  query.user = "петров";
  query.event_type = "Data";
  query.computer = "ОФИС";
  ASSERT_TRUE(take(10, query));
  EXPECT_EQ(seen, ticks({40}));
  // Without the computer, the rows at 40 and 10 both match, so a limit of one leaves a matching
  // row behind.
  query.computer.reset();
  query.limit = 1;
  auto limited = take(1, query);
  ASSERT_TRUE(limited);
  EXPECT_EQ(seen, ticks({40}));
  EXPECT_TRUE(limited->stopped);  // the row of 10 is left
}

TEST(LgdReader, Failures) {
  struct Case {
    std::string sql;
    std::string error_start;
  };
  // The uuid cases insert no events at all: a bad code table fails the read even if no row refers
  // to it. The texts are compared by their beginning, since several continue with details that the
  // cases leave out. `X'C3'` cast to text is the first byte of a two-byte letter, so it is not
  // valid UTF-8.
  const Case cases[] = {
      {"INSERT INTO UserCodes VALUES (1, 'a', 'xyz');", "invalid uuid in UserCodes.uuid: xyz"},
      {"INSERT INTO MetadataCodes VALUES (1, 'a', '12-34');", "invalid uuid in MetadataCodes.uuid: 12-34"},
      {"INSERT INTO EventLog (date) VALUES (-9223372036854775808);",
       "invalid date tick -9223372036854775808 in EventLog ("},
      {"INSERT INTO EventLog (date) VALUES (NULL);", "sqlite query failed: "},
      {"INSERT INTO EventLog (date, severity) VALUES (1, 1.5);", "sqlite query failed: column severity: expected integer or null, found real"},
      {"INSERT INTO EventLog (date, comment) VALUES (1, X'00');", "sqlite query failed: "},
      {"INSERT INTO EventLog (date, comment) VALUES (1, CAST(X'C3' AS TEXT));", "sqlite query failed: "},
      {"DROP TABLE AppCodes;", "sqlite query failed: no such table: AppCodes"},
  };
  testing::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a database of its own, so the rows or the dropped table of one cannot affect
    // the next.
    const auto path = dir.str() + "/" + std::to_string(n++) + ".lgd";
    testing::build_lgd(path, c.sql);
    const auto r = read(path);
    ASSERT_FALSE(r.result) << c.sql;
    EXPECT_TRUE(r.result.error().text().starts_with(c.error_start)) << r.result.error().text();
  }
}

TEST(LgdReader, OpensReadOnlyAndNeverCreatesTheFile) {
  testing::TempDir dir;
  const auto path = dir.str() + "/1Cv8.lgd";
  const auto r = read(path);
  ASSERT_FALSE(r.result);
  EXPECT_TRUE(r.result.error().text().starts_with("sqlite open failed for " + path + ": "));
  // SQLite creates a missing database when opened in its default mode; a wrong path must give an
  // error and leave the directory as it was.
  EXPECT_FALSE(std::filesystem::exists(path));

  // In an SQLite URI, `?` starts parameters, `#` starts a fragment and `%20` decodes to a space.
  // The name must be taken literally, or another file would be opened. The read also shows that a
  // log without rows succeeds.
  const auto odd = dir.str() + "/a?mode=rwc#x%20.lgd";
  testing::build_lgd(odd, "");
  EXPECT_TRUE(read(odd).result);
}

TEST(LgdTicks, ConversionAndBounds) {
  EXPECT_EQ(format_event_datetime(*tick_to_datetime(kJan2024)), "2024-01-01T00:00:00");
  EXPECT_EQ(format_event_datetime(*tick_to_datetime(kJan2024 + 5000)), "2024-01-01T00:00:00.500");
  EXPECT_EQ(format_event_datetime(*tick_to_datetime(kJan2024 + 1)), "2024-01-01T00:00:00.000100");
  // One tick before the Unix epoch must borrow from the second: -1 second and a positive fraction
  // of .999900, not a negative fraction.
  EXPECT_EQ(format_event_datetime(*tick_to_datetime(621355968000000 - 1)), "1969-12-31T23:59:59.999900");
  EXPECT_FALSE(tick_to_datetime(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(tick_to_datetime(std::numeric_limits<std::int64_t>::max()));
  // 50'000 nanoseconds is half a tick, between two representable dates. A lower bound rounds up
  // and an upper bound rounds down, so that neither lets in a row outside the window.
  const NaiveDateTime half{tick_to_datetime(kJan2024)->seconds, 50'000};
  EXPECT_EQ(tick_at_or_after(half), kJan2024 + 1);
  EXPECT_EQ(tick_at_or_before(half), kJan2024);
}

TEST(LgdTicks, TheTicksOfTheCalendarEndWhereTheConversionDoes) {
  // Both returned ticks are inclusive: each still converts, while the tick just beyond it does
  // not. A bound that was one off would fail here on one side or the other.
  const auto [first, last] = datetime_ticks();
  EXPECT_EQ(format_event_datetime(*tick_to_datetime(first)), "-262144-01-01T00:00:00");
  EXPECT_EQ(format_event_datetime(*tick_to_datetime(last)), "+262143-12-31T23:59:59.999900");
  EXPECT_FALSE(tick_to_datetime(first - 1));
  EXPECT_FALSE(tick_to_datetime(last + 1));
}

TEST(LgdTicks, FirstMetadataCode) {
  // The first number is taken through any nesting of braces and spaces, and must be positive. Zero
  // and negatives give no code, and so does 18446744073709551616, which is one more than 64 bits
  // can hold.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"{12,34}", 12}, {"7", 7}, {"{ 5 }", 5}, {"{}", std::nullopt}, {"{0}", std::nullopt},
      {"{-3}", std::nullopt}, {"+4", 4}, {"{{9}}", 9}, {"", std::nullopt}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(first_metadata_code(text), code) << text;
}

}  // namespace
}  // namespace qel_eventlog_server::format::lgd
