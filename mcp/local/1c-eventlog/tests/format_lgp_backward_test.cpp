// Reading an event file from its end: the same records as in file order,
// reversed, whatever lies across the boundaries of the read windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "format/lgp.hpp"
#include "format/lgp_backward.hpp"

namespace qel_eventlog_server::format::lgp {
namespace {

// Each generated file begins with this, so the first record starts right after the blank line.
constexpr std::string_view kHeader = "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n";

// A quote inside the text is doubled, as the format requires: `a"b` becomes `"a""b"`.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// `n` gives both the date and the connection number, by which the tests recognise a record later.
// For example, 90061 seconds are one day, one hour, one minute and one second, so the date is
// 20240102010101. The transaction is inserted as it stands, which lets a test put damaged bytes
// there.
std::string record(int n, const std::string& comment, char status = 'N', const std::string& transaction = "{0,0}") {
  char date[64];
  std::snprintf(date, sizeof date, "2024%02d%02d%02d%02d%02d", 1 + n / 2'000'000 % 12, 1 + n / 86400 % 28,
                n / 3600 % 24, n / 60 % 60, n % 60);
  return "{" + std::string(date) + "," + status + ",\r\n" + transaction + ",1,2,3," + std::to_string(n) + ",5,I," +
         quoted(comment) + ",0,\r\n{\"U\"},\"\",1,1,0,7,0,\r\n{0}\r\n},\r\n";
}

// Replaces the first occurrence only. `from` must be present, since `replace` throws when given
// the `npos` of a failed search.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Gives the order that the backward reader is measured against. The predicate returns false, so
// the read runs to the end. A failure is reported without ending the test, and the list then holds
// what was read before it.
std::vector<std::uint64_t> forward_connections(const std::string& path) {
  std::vector<std::uint64_t> out;
  auto read = read_lgp(path, {}, [] { return false; }, [&](EventlogRecord r) { out.push_back(r.connection); });
  EXPECT_TRUE(read) << read.error().text;
  return out;
}

struct Backward {
  std::vector<EventlogRecord> records;
  std::expected<BackwardResult, LgpError> result = BackwardResult{};
};

// With the default count the callback keeps asking for more, so the whole file is read. Otherwise
// it returns false on the record that completes the count. `ends` is new for each call, so no
// transaction outcome carries over from one read to another.
Backward backward(const std::string& path, std::size_t wanted = SIZE_MAX) {
  Backward out;
  TransactionEnds ends;
  out.result = read_lgp_backward(path, {}, ends, [] { return false; }, [&](EventlogRecord r) {
    out.records.push_back(std::move(r));
    return out.records.size() < wanted;
  });
  return out;
}

TEST(LgpBackward, SameRecordsAsInFileOrderReversedAcrossWindows) {
  // About 13 MiB: several windows, a comment that holds what looks like the
  // start of a record, and one record larger than a window.
  std::string content(kHeader);
  int n = 0;
  // The comment holds a complete record and then an unclosed one, each on a new line as real
  // records are. A reader that looks for record starts from the end must not accept either, since
  // both lie inside a quoted text.
  const std::string fake = "текст\r\n" + record(999'999, "поддельная") + "{20240101000000,N,\r\n{0,0},";
  while (content.size() < (std::size_t{13} << 20)) {
    // Comment lengths run from 0 to 49, so record sizes vary and window boundaries fall at
    // different places within records.
    content += record(n, n % 997 == 0 ? fake : std::string(n % 50, 'x'));
    // The large record takes the next number, 20'001, and the increment below moves on to 20'002.
    // `n` thus stays equal to the number of complete records.
    if (n == 20'000) content += record(++n, std::string(std::size_t{5} << 20, 'y'));
    ++n;
  }
  content += "{20240101000000,N,\r\n{0,0},1,2";  // still being written
  testing::TempDir dir;
  const auto path = dir.write("20240101000000.lgp", content);

  auto forward = forward_connections(path);
  // The records are numbered from 0 to n - 1. The unfinished one at the end is not counted, so
  // this also shows that the forward reader drops it quietly.
  ASSERT_EQ(forward.size(), static_cast<std::size_t>(n));
  const auto read = backward(path);
  ASSERT_TRUE(read.result) << read.result.error().text;
  EXPECT_EQ(read.result->stopped, Stop::None);
  std::vector<std::uint64_t> reversed;
  for (const auto& r : read.records) reversed.push_back(r.connection);
  std::reverse(forward.begin(), forward.end());
  EXPECT_EQ(reversed, forward);
}

TEST(LgpBackward, StopsWhenTheConsumerHasEnoughAndSaysWhetherRecordsRemain) {
  testing::TempDir dir;
  const auto path = dir.write("20240101000000.lgp", std::string(kHeader) + record(1, "a") + record(2, "b"));
  // The later record comes first. Record 1 is still unread, so `more` is true; with two wanted,
  // the consumer is satisfied by the last record there is and `more` is false.
  auto one = backward(path, 1);
  ASSERT_TRUE(one.result);
  EXPECT_EQ(one.result->stopped, Stop::Consumer);
  EXPECT_TRUE(one.result->more);
  ASSERT_EQ(one.records.size(), 1u);
  EXPECT_EQ(one.records[0].comment, "b");
  auto two = backward(path, 2);
  ASSERT_TRUE(two.result);
  EXPECT_FALSE(two.result->more);

  TransactionEnds ends;
  // A predicate that is true from the start ends the read with a reason of its own, which callers
  // can tell from a consumer that has enough.
  const auto stopped = read_lgp_backward(path, {}, ends, [] { return true; }, [](EventlogRecord) { return true; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->stopped, Stop::Predicate);
}

TEST(LgpBackward, DamageAndOversizedRecordsFail) {
  testing::TempDir dir;
  const auto damaged =
      dir.write("a.lgp", std::string(kHeader) + record(1, "a") + "{20240101000000,X,\r\n{0,0}," + record(2, "b"));
  const auto read = backward(damaged);
  ASSERT_FALSE(read.result);
  EXPECT_TRUE(read.result.error().text.starts_with("lgp parse failed at pos InvalidFormat(")) << read.result.error().text;
  EXPECT_TRUE(read.records.empty());  // a small file is one window, decoded whole before it is handed over

  // No complete record in 300 MiB: the window stops growing at 256 MiB.
  const auto huge = dir.write("b.lgp", std::string(kHeader) + "{20240101000000,N,\r\n{0,0},1,2,3,4,5,I,\"" +
                                           std::string(std::size_t{300} << 20, 'z'));
  const auto big = backward(huge);
  ASSERT_FALSE(big.result);
  // The quoted text never closes, so no amount of reading back finds a whole record. The limit
  // turns this into an error and keeps the file from being loaded entirely.
  EXPECT_EQ(big.result.error().text, "одна запись журнала не помещается в 256 МБ — файл повреждён или это не .lgp");
}

// Every record scanned with each of its texts checked, one after another.
std::expected<std::vector<std::size_t>, parser::BracketError> checked_braces(std::string_view bytes, bool at_file_end) {
  std::vector<std::size_t> braces;
  RawRecord r;
  // The search resumes at the end of the record just scanned, so braces nested in its fields are
  // not taken for new records.
  for (auto brace = bytes.find('{'); brace != std::string_view::npos; brace = bytes.find('{', r.end)) {
    if (auto scanned = scan_record_into(bytes, brace, r); !scanned) {
      // Running out of bytes is accepted only where the file ends, because the last record may
      // still be being written. Anywhere else it is an error like the others.
      if (scanned.error().is_end() && at_file_end) break;
      return std::unexpected(scanned.error());
    }
    braces.push_back(brace);
  }
  return braces;
}

// The window's texts are checked at once: wherever bytes that are not UTF-8
// lie, the window holds what checking each text gives, an error's place
// included.
TEST(LgpBackward, TextChecksAnswerAsCheckingEachText) {
  const std::string before = std::string(kHeader) + record(1, "Проведение");
  const std::string after = record(3, "после");
  // Each case puts its bad bytes in a different place: quoted texts, bare tokens, the transaction,
  // the gap between records and a record without an end. Cyrillic letters take two bytes, so the
  // first three bytes of `Заказ` are one letter and half of the next. In `\xc3\x28` the lead byte
  // is followed by one that cannot continue it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", record(2, "Заказ № 2")},
      {"comment", record(2, "\xff")},
      {"comment cut in a letter", record(2, std::string("Заказ").substr(0, 3))},
      {"string in data", replaced(record(2, ""), "{\"U\"}", "{\"S\",\"\xd0\"}")},
      {"token in data", replaced(record(2, ""), "{\"U\"}", "{1\xff}")},
      {"presentation", replaced(record(2, ""), "{\"U\"},\"\"", "{\"U\"},\"\xc3\x28\"")},
      {"token in transaction", record(2, "", 'N', "{\xff,0}")},
      {"between records", "\xff\xfe" + record(2, "")},
      {"cut record with a damaged comment", "{20240101000000,N,\r\n{0,0},1,2,3,4,5,I,\"\xff\",0,"},
      {"cut record cut in a letter", "{20240101000000,N,\r\n{0,0},1,2,3,4,5,I,\"\xd0"},
  };
  for (const auto& [what, middle] : cases) {
    // Each case runs twice, with a good record after it and with the window ending right there as
    // the end of the file. The same unfinished record can be acceptable in the second run and
    // damage in the first.
    for (const bool cut : {false, true}) {
      const auto bytes = before + middle + (cut ? "" : after);
      const auto expected = checked_braces(bytes, cut);
      WindowRecords found;
      const auto got = find_window_records(bytes, true, cut, true, found);
      // Both ways must first agree on whether the window is readable. If they fail, their errors
      // are compared in full and there are no records to check.
      ASSERT_EQ(got.has_value(), expected.has_value()) << what << " cut " << cut;
      if (!got) {
        EXPECT_EQ(got.error().debug_text(), expected.error().debug_text()) << what << " cut " << cut;
        continue;
      }
      EXPECT_EQ(found.braces, *expected) << what << " cut " << cut;
      ASSERT_EQ(found.records.size(), expected->size());
      for (std::size_t i = 0; i < expected->size(); ++i) {
        // Comments are compared in their raw form, against a separate scan of the record at the
        // same brace, so a text attached to the wrong record would show.
        EXPECT_EQ(found.records[i].comment.raw, scan_record(bytes, (*expected)[i])->comment.raw) << what;
      }
    }
  }
}

TEST(LgpBackward, EventsTakeTheFinalStatusOfTheirTransaction) {
  testing::TempDir dir;
  const auto path = dir.write(
      "20240101000000.lgp",
      std::string(kHeader) + record(1, "begin", 'U', "{2475e8b2c2b20,8a4f}") + record(2, "lone", 'U', "{2475e8b2c2b20,8a50}") +
          record(3, "update", 'U', "{2475e8b2c2b20,8a4f}") + record(4, "commit", 'C', "{2475e8b2c2b20,8a4f}") +
          record(5, "begin2", 'U', "{2475e8b2c2b21,1}") + record(6, "rollback", 'R', "{2475e8b2c2b21,1}") +
          record(7, "outside", 'N'));
  const auto read = backward(path);
  ASSERT_TRUE(read.result);
  std::map<std::string, TransactionStatus> statuses;
  // The comment serves as the key, so the comments in this test must all differ.
  for (const auto& r : read.records) statuses[r.comment] = r.transaction_status;
  EXPECT_EQ(statuses, (std::map<std::string, TransactionStatus>{{"begin", TransactionStatus::Committed},
                                                                {"lone", TransactionStatus::Unfinished},
                                                                {"update", TransactionStatus::Committed},
                                                                {"commit", TransactionStatus::Committed},
                                                                {"begin2", TransactionStatus::RolledBack},
                                                                {"rollback", TransactionStatus::RolledBack},
                                                                {"outside", TransactionStatus::NotApplicable}}));
}

TEST(TransactionEnds, ForgetsTheEndMetLongestAgo) {
  // Room for two ends. `settle` works both ways through its second argument: a Committed or
  // RolledBack status is remembered, while an Unfinished one is replaced by the remembered end, if
  // there is one.
  TransactionEnds ends(2);
  auto status = TransactionStatus::Committed;
  ends.settle("{1,1}", status);
  status = TransactionStatus::RolledBack;
  ends.settle("{1,2}", status);
  status = TransactionStatus::Committed;
  ends.settle("{1,3}", status);  // {1,1} is forgotten
  const std::pair<const char*, TransactionStatus> cases[] = {{"{1,1}", TransactionStatus::Unfinished},
                                                             {"{1,2}", TransactionStatus::RolledBack},
                                                             {"{1,3}", TransactionStatus::Committed}};
  for (const auto& [transaction, expected] : cases) {
    // A fresh variable is needed each time, as `settle` may overwrite it. Asking stores nothing:
    // the failed lookup of `{1,1}` does not push out `{1,2}`, which is found next.
    auto unfinished = TransactionStatus::Unfinished;
    ends.settle(transaction, unfinished);
    EXPECT_EQ(unfinished, expected) << transaction;
  }
  auto outside = TransactionStatus::NotApplicable;
  // The end of `{1,3}` is known to be Committed, yet an event outside a transaction must keep its
  // status.
  ends.settle("{1,3}", outside);
  EXPECT_EQ(outside, TransactionStatus::NotApplicable);
}

TEST(TransactionEnds, AnEndMetAgainReplacesTheOneBeforeAndKeepsItsTurn) {
  TransactionEnds ends(2);
  // Two transactions are each met twice in a memory of two. If a repeat took a place of its own,
  // the second pair would already have pushed `{1,1}` out.
  const std::pair<const char*, TransactionStatus> met[] = {{"{1,1}", TransactionStatus::Committed},
                                                           {"{1,1}", TransactionStatus::RolledBack},
                                                           {"{1,2}", TransactionStatus::Committed},
                                                           {"{1,2}", TransactionStatus::Committed}};
  // The pair is copied, not bound by const reference, because `settle` takes a status it can
  // change.
  for (auto [transaction, status] : met) ends.settle(transaction, status);
  auto first = TransactionStatus::Unfinished;
  ends.settle("{1,1}", first);
  // The later status replaced Committed. This lookup also does not renew the turn of `{1,1}`: it
  // is still the first to go when `{1,3}` arrives, so the order is that of first meeting, not of
  // last use.
  EXPECT_EQ(first, TransactionStatus::RolledBack);
  auto third = TransactionStatus::Committed;
  ends.settle("{1,3}", third);  // {1,1} came first, and goes first
  const std::pair<const char*, TransactionStatus> cases[] = {{"{1,1}", TransactionStatus::Unfinished},
                                                             {"{1,2}", TransactionStatus::Committed},
                                                             {"{1,3}", TransactionStatus::Committed}};
  for (const auto& [transaction, expected] : cases) {
    auto unfinished = TransactionStatus::Unfinished;
    ends.settle(transaction, unfinished);
    EXPECT_EQ(unfinished, expected) << transaction;
  }
}

}  // namespace
}  // namespace qel_eventlog_server::format::lgp
