/*
 * Drives the .lgp reader over files written to a temporary directory and compares the records,
 * flags or error text it hands back with what the bytes should give. Most tests go through one
 * path: a helper builds the record text, another runs the reader with a dictionary and gathers the
 * outcome in a single value, and the test inspects that value. One test calls the record-level
 * scan and skim directly, on views in memory. Expected error positions are byte offsets from the
 * start of the file, so they depend on the exact length of the header and of the record text built
 * here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/temp_dir.hpp"
#include "format/lgf.hpp"
#include "format/lgp.hpp"
#include "format/lgp_record.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgp {
namespace {

// 58 bytes: 16 characters and a line break, 36 characters and a line break, then an empty line.
// Expected positions are shifted by this length when a test writes the header first.
constexpr std::string_view kFormatLgpHeader = "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n";

// The layout fixes the offsets the tests expect: the brace is at 0, a 14-digit date at 1 to 14,
// the status letter at 16 and the severity letter at 36. The comment goes in as raw text, so the
// caller supplies its quotes and any doubling inside. With the default empty comment a record is
// 75 bytes long.
std::string record(std::string_view date, char status, char severity, std::string_view comment = "\"\"") {
  return "{" + std::string(date) + "," + status + ",\r\n{0,0},1,2,3,4,5," + severity + "," + std::string(comment) +
         ",0,\r\n{\"U\"},\"\",1,1,0,7,0,\r\n{0}\r\n},\r\n";
}

// The keys are the codes record() writes: user 1, computer 2, application 3, event 5, worker
// server 1 and port 1. The 4 between application and event is the connection number itself and has
// no entry here. Changing a key without changing record() turns the matching name into an empty
// optional.
EventlogDictionary sample_dictionary() {
  EventlogDictionary d;
  d.users[1] = {"Администратор", {}};
  d.computers[2] = "SRV01";
  d.applications[3] = "1CV8C";
  d.events[5] = "_$Session$_.Start";
  d.worker_servers[1] = "SRV01";
  d.ports[1] = 1541;
  return d;
}

// An empty error means the reading succeeded. Records delivered before a failure stay in the list,
// and the stopped flag is filled in only on success.
struct Read {
  std::vector<EventlogRecord> records;
  std::string error;
  bool stopped = false;
};

// Folds the reader's expected result and its callback into one value, so a test can check both
// after the call. The default predicate never asks to stop. The callback takes each record by
// value and moves it into the list, so later records cannot alter the stored ones.
Read read(const std::string& path, const EventlogDictionary& d, StopPredicate stop = [] { return false; }) {
  Read out;
  auto result = read_lgp(path, d, stop, [&](EventlogRecord r) { out.records.push_back(std::move(r)); });
  if (!result) {
    out.error = result.error().text;
  } else {
    out.stopped = result->stopped;
  }
  return out;
}

TEST(LgpReader, DecodesEveryFieldOfARecord) {
  testing::TempDir dir;
  const auto r = read(dir.write("a.lgp", std::string(kFormatLgpHeader) + record("20240131235959", 'N', 'I')), sample_dictionary());
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.records.size(), 1u);
  const auto& e = r.records[0];
  EXPECT_EQ(format_event_datetime(e.datetime), "2024-01-31T23:59:59");
  EXPECT_EQ(e.transaction_status, TransactionStatus::NotApplicable);
  EXPECT_EQ(e.user, "Администратор");
  EXPECT_EQ(e.user_id, 1u);
  EXPECT_EQ(e.computer, "SRV01");
  EXPECT_EQ(e.application, "1CV8C");
  EXPECT_EQ(e.connection, 4u);
  EXPECT_EQ(e.event_type, "_$Session$_.Start");
  EXPECT_EQ(e.log_level, LogLevel::Information);
  EXPECT_EQ(e.comment, "");
  EXPECT_FALSE(e.metadata);
  EXPECT_FALSE(e.metadata_uuid);
  EXPECT_EQ(e.data, "{\"U\"}");
  EXPECT_EQ(e.worker_server, "SRV01");
  EXPECT_EQ(e.port, 1541u);
  EXPECT_EQ(e.sync_port, 0u);  // code 0 is port 0, as the platform's export shows it
  EXPECT_EQ(e.session, 7u);
}

// A bad letter is reported just past the comma that follows it. The status letter is at 16 and its
// comma at 17, giving 18; the severity letter is at 36 and its comma at 37, giving 38; both are
// counted from the end of the header. Lower case 'c' fails although 'C' is accepted, so the
// letters are case sensitive.
TEST(LgpReader, StatusAndSeverityLetters) {
  struct Case {
    char status, severity;
    std::string error;
  };
  const Case cases[] = {
      {'C', 'E', ""}, {'U', 'W', ""}, {'R', 'N', ""},
      {'X', 'I', "lgp parse failed at pos InvalidFormat(" + std::to_string(kFormatLgpHeader.size() + 18) + ")"},
      {'c', 'I', "lgp parse failed at pos InvalidFormat(" + std::to_string(kFormatLgpHeader.size() + 18) + ")"},
      {'N', 'x', "lgp parse failed at pos InvalidFormat(" + std::to_string(kFormatLgpHeader.size() + 38) + ")"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto r = read(dir.write("a.lgp", std::string(kFormatLgpHeader) + record("20240131235959", c.status, c.severity)),
                        sample_dictionary());
    EXPECT_EQ(r.error, c.error) << c.status << c.severity;
  }
  // Written without the header: the reader still finds the record at offset 0. This also checks
  // what the letters decode to, which the loop above leaves out.
  const auto r = read(dir.write("b.lgp", record("20240131235959", 'R', 'N')), sample_dictionary());
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].transaction_status, TransactionStatus::RolledBack);
  EXPECT_EQ(r.records[0].log_level, LogLevel::Note);
}

// The files have no header, so positions count from the record's own brace. Fourteen digits that
// name no real moment fail at 16, past the comma after the date: 29 February 2023, month 13, hour
// 24, minute 60. A non-digit fails at once: the 'x' is at offset 8, giving 9. With a fifteenth
// digit everything after it shifts by one, and the error is reported at 18, past the status letter
// at 17.
TEST(LgpReader, DateChecks) {
  struct Case {
    std::string date;
    std::string error;
  };
  const Case cases[] = {
      {"20240229120000", ""},
      {"20230229120000", "lgp parse failed at pos InvalidFormat(16)"},
      {"20241301000000", "lgp parse failed at pos InvalidFormat(16)"},
      {"20240101240000", "lgp parse failed at pos InvalidFormat(16)"},
      {"20240101126000", "lgp parse failed at pos InvalidFormat(16)"},
      {"2024013x235959", "lgp parse failed at pos InvalidFormat(9)"},
      {"202401312359590", "lgp parse failed at pos InvalidFormat(18)"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(read(dir.write("a.lgp", record(c.date, 'N', 'I')), {}).error, c.error) << c.date;
  }
}

TEST(LgpReader, FixtureWithCutRecordMultilineCommentAndMetadata) {
  auto d = lgf::read_lgf(testing::fixture("text/1Cv8.lgf"));
  ASSERT_TRUE(d);
  const auto appended = read(testing::fixture("text/20240131000000.lgp"), *d);
  EXPECT_EQ(appended.error, "");
  EXPECT_EQ(appended.records.size(), 1u);  // the record being written is left out

  const auto r = read(testing::fixture("text/20240201000000.lgp"), *d);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.records.size(), 1u);
  const auto& e = r.records[0];
  EXPECT_EQ(e.comment, "строка 1\r\nон сказал \"нет\"");
  EXPECT_EQ(e.metadata, "Справочник.Номенклатура");
  EXPECT_EQ(e.metadata_uuid, "3f2504e0-4f89-11d3-9a0c-0305e82c3302");  // written upper case in the dictionary
  EXPECT_EQ(e.data, "{\"R\",1:8f2b0000}");
  EXPECT_EQ(e.data_presentation, "Товар \"А\"");
  EXPECT_EQ(e.computer, "ПК \"Склад\"");
  EXPECT_EQ(e.sync_port, 1560u);
  EXPECT_EQ(e.session, 8u);  // closed right after the session
  EXPECT_EQ(e.transaction_status, TransactionStatus::RolledBack);
}

// The reader writes each record over the one before it: a record whose codes
// name nothing and whose texts are shorter keeps nothing of the last one.
TEST(LgpReader, ARecordKeepsNothingOfTheOneBeforeIt) {
  // The extra entries give the full record a metadata name with its UUID and a nonzero sync port,
  // so there is something that could leak into the next record.
  EventlogDictionary d = sample_dictionary();
  d.metadata[6] = {"Справочник.Номенклатура", *qel_base::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3302")};
  d.sync_ports[2] = 1560;
  const std::string full =
      "{20240131235959,C,\r\n{0,0},1,2,3,4,5,E,\"он сказал \"\"нет\"\" длинно и подробно\",6,\r\n"
      "{\"R\",1:8f2b00155d01cd0811ee3f2b},\"Товар \"\"А\"\" со склада номер один\",1,1,2,7,0,\r\n{0}\r\n},\r\n";
  // Code 9 is in none of the dictionary's tables, and the texts are shorter than those of the full
  // record, so a leftover name or string tail would show up in the checks below.
  const std::string bare = "{20240201000000,N,\r\n{0,0},9,9,9,4,9,I,\"x\",9,\r\n{\"U\"},\"y\",9,9,9,8,0,\r\n{0}\r\n},\r\n";
  testing::TempDir dir;
  // The full record comes again after the bare one to show that fields emptied for the second
  // record are filled afresh for the third.
  const auto r = read(dir.write("a.lgp", std::string(kFormatLgpHeader) + full + bare + full), d);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.records.size(), 3u);
  const auto& first = r.records[0];
  EXPECT_EQ(first.comment, "он сказал \"нет\" длинно и подробно");
  EXPECT_EQ(first.metadata, "Справочник.Номенклатура");
  EXPECT_EQ(first.data_presentation, "Товар \"А\" со склада номер один");
  EXPECT_EQ(first.sync_port, 1560u);
  const auto& e = r.records[1];
  EXPECT_EQ(format_event_datetime(e.datetime), "2024-02-01T00:00:00");
  EXPECT_EQ(e.transaction_status, TransactionStatus::NotApplicable);
  EXPECT_EQ(e.log_level, LogLevel::Information);
  EXPECT_FALSE(e.user);
  // The user code survives even when the dictionary has no name for it; only the name is left
  // empty.
  EXPECT_EQ(e.user_id, 9u);
  EXPECT_FALSE(e.computer);
  EXPECT_FALSE(e.application);
  EXPECT_FALSE(e.event_type);
  EXPECT_FALSE(e.metadata);
  EXPECT_FALSE(e.metadata_uuid);
  EXPECT_FALSE(e.worker_server);
  EXPECT_FALSE(e.port);
  // An unknown code gives no port at all, unlike code 0, which reads as port 0.
  EXPECT_FALSE(e.sync_port);
  EXPECT_EQ(e.comment, "x");
  EXPECT_EQ(e.data, "{\"U\"}");
  EXPECT_EQ(e.data_presentation, "y");
  EXPECT_EQ(e.session, 8u);
  const auto& again = r.records[2];
  EXPECT_EQ(again.user, "Администратор");
  EXPECT_EQ(again.metadata_uuid, "3f2504e0-4f89-11d3-9a0c-0305e82c3302");
  EXPECT_EQ(again.comment, first.comment);
  EXPECT_EQ(again.data, first.data);
}

// Texts as the platform writes them: Cyrillic, doubled quotes, braces and
// line breaks inside strings, nested values; and broken UTF-8 in each place.
TEST(LgpReader, TextFieldsAndTheirDamage) {
  // The first three members are raw text as it stands in the file, quotes included. The last three
  // are the values expected after reading and are compared only when no error is expected. The
  // comment and the presentation lose their outer quotes and have doubled quotes folded, while the
  // data keeps its bytes unchanged, braces and doubled quotes included.
  struct Case {
    std::string comment, data, presentation;
    std::string error, read_comment, read_data, read_presentation;
  };
  // The comment starts at 96, which is 58 bytes of header and 38 of record. A broken string is
  // reported past the delimiter that ends it, not at the bad byte: in the first damaged case the
  // \xD0 is at 105, the closing quote at 106 and the comma at 107, giving 108. Inside the data a
  // quoted string is reported past its own delimiter, here the closing brace at 108, while the
  // bare \xFF is reported past the comma after the whole value, also at 108; both give 109.
  const std::string pos = "lgp parse failed at pos InvalidFormat(";
  const Case cases[] = {
      {"\"Ошибка: \"\"ключ\"\" {1,2}\r\nстрока 2\"", "{\"S\",\"a}\"\"\",{\"b\"}\r\n,{1,{2}},\"Я №\"}",
       "\"Заказ № 1 от 01.01.2024 😀\"", "", "Ошибка: \"ключ\" {1,2}\r\nстрока 2",
       "{\"S\",\"a}\"\"\",{\"b\"}\r\n,{1,{2}},\"Я №\"}", "Заказ № 1 от 01.01.2024 😀"},
      {"\"\"\"\"\"\"", "{}", "\"\"", "", "\"\"", "{}", ""},
      {"\"abcdefgh\xD0\"", "{\"U\"}", "\"\"", pos + "108)", "", "", ""},
      {"\"\xC0\x80\"", "{\"U\"}", "\"\"", pos + "101)", "", "", ""},
      {"\"\xED\xA0\x80\"", "{\"U\"}", "\"\"", pos + "102)", "", "", ""},
      {"\"\xF4\x90\x80\x80\"", "{\"U\"}", "\"\"", pos + "103)", "", "", ""},
      {"\"Я\xD0\"", "{\"U\"}", "\"\"", pos + "102)", "", "", ""},
      {"\"\"", "{\"\xD0\x41\"}", "\"\"", pos + "109)", "", "", ""},
      {"\"\"", "{1,\xFF}", "\"\"", pos + "109)", "", "", ""},
      {"\"\"", "{\"U\"}", "\"\xE2\x84\"", pos + "114)", "", "", ""},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto text = "{20240101000000,N,\r\n{0,0},1,2,3,4,5,I," + c.comment + ",0,\r\n" + c.data + "," +
                      c.presentation + ",1,1,0,7,0,\r\n{0}\r\n},\r\n";
    // The dictionary is empty, so the outcome depends on the text fields alone and unknown codes
    // raise no error.
    const auto r = read(dir.write("a.lgp", std::string(kFormatLgpHeader) + text), {});
    EXPECT_EQ(r.error, c.error) << c.comment << c.data << c.presentation;
    if (!c.error.empty()) continue;
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].comment, c.read_comment);
    EXPECT_EQ(r.records[0].data, c.read_data);
    EXPECT_EQ(r.records[0].data_presentation, c.read_presentation);
  }
}

// The skim, which leaves the UTF-8 checks to its caller, reads every record
// the scan reads, field for field, whether it reads it in one pass or value
// by value; cut anywhere, a record the skim still reads is not valid UTF-8.
TEST(LgpReader, SkimReadsEveryRecordTheScanReadsAlike) {
  // The status, severity and codes stay fixed, while the parts whose shape may vary are passed in
  // raw. The tail takes everything after the session number, including the closing brace, so a
  // case can leave out the last fields or put odd ones there.
  const auto with = [](std::string_view transaction, std::string_view comment, std::string_view data,
                       std::string_view presentation, std::string_view tail) {
    return "{20240101000000,U,\r\n" + std::string(transaction) + ",1,2,3,4,5,E," + std::string(comment) + ",6,\r\n" +
           std::string(data) + "," + std::string(presentation) + ",1,1,0,7" + std::string(tail) + ",\r\n";
  };
  const std::vector<std::string> records = {
      record("20240101000000", 'N', 'I'),
      with("{2444a6a8a4b40,5e2d1}", "\"Ошибка:\r\nнарушение \"\"уникальности\"\"\"", "{\"R\",12:8f2b}",
           "\"Заказ № 1\"", ",0,\r\n{0}\r\n}"),
      with("{1f,\r\n2}", "\"\"", "{\"a\"b\"}", "\"a\"b\"", "}"),
      with("{\"t\",1}", "\"\"", "{\"S\",\"a}\"\"\",{\"b\"}\r\n,{1,{2}},\"Я №\"}", "\"\"", ",0,1}"),
      with("{0,0}", "\"\"", "{\r\n\"P\",\r\n{1}\r\n}", "\"\"", ",0,{\"x\"}\r\n}"),
      with("{0,0}", "\"\"", "{\"x\",\r}", "\"\"", ",0,{1,{2}}}"),
      with("{\xff,0}", "\"\"", "{1\"a,b\"}", "\"\"", "}"),
      with("{0,0}", "\"\"", "{}\n", "\"\"\"\"", ",99999999999999999999}"),
      with("{0,0}", "\"\xd0\"", "{\"U\"}", "\"\"", "}"),
      with("{0,0}", "\"\"", "{\"U\"}x", "\"\"", "}"),
      with("{0,0}", "x\"\"", "{\"U\"}", "\"\"", "}"),
  };
  for (const auto& text : records) {
    // Each record is cut at every length from one byte to the whole, so the window ends once
    // inside every token, between the two bytes of a line break and in the middle of a multibyte
    // letter.
    for (std::size_t size = 1; size <= text.size(); ++size) {
      const auto window = std::string_view(text).substr(0, size);
      const auto scanned = scan_record(window, 0);
      RawRecord skimmed;
      const auto skim = skim_record_into(window, 0, skimmed);
      // The check runs one way: whatever the scan accepts the skim must accept with equal fields.
      // The skim may accept more, but only where the bytes up to the record's end are not valid
      // UTF-8. A cut that both refuse needs no check.
      if (scanned) {
        ASSERT_TRUE(skim) << text << " cut at " << size;
        EXPECT_TRUE(skimmed.read_fields() == scanned->read_fields()) << text << " cut at " << size;
      } else if (skim) {
        EXPECT_FALSE(qel_base::unicode::is_valid_utf8(window.substr(0, skimmed.end))) << text << " cut at " << size;
      }
    }
  }
}

// An empty file is a valid log with nothing in it, whereas a file that does not exist must give an
// error, so the two can be told apart.
TEST(LgpReader, HeaderOnlyAndEmptyFilesHoldNoRecords) {
  testing::TempDir dir;
  for (const std::string& content : {std::string(kFormatLgpHeader), std::string()}) {
    const auto r = read(dir.write("a.lgp", content), {});
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.records.empty());
  }
  EXPECT_NE(read(dir.str() + "/missing.lgp", {}).error, "");
}

// The predicate is asked before the first record too, so one that is true from the start yields no
// records, and the result is still a success marked as stopped.
TEST(LgpReader, StopPredicateEndsTheReadingBeforeTheNextRecord) {
  testing::TempDir dir;
  const auto path = dir.write("a.lgp", std::string(kFormatLgpHeader) + record("20240101000000", 'N', 'I') +
                                           record("20240101000001", 'N', 'I') + record("20240101000002", 'N', 'I'));
  const auto at_once = read(path, {}, [] { return true; });
  EXPECT_TRUE(at_once.stopped);
  EXPECT_TRUE(at_once.records.empty());

  // The predicate watches the list the callback fills. It turns true once the second record is
  // stored, so the third record in the file must not be delivered.
  Read later;
  auto result = read_lgp(path, {}, [&] { return later.records.size() >= 2; },
                         [&](EventlogRecord r) { later.records.push_back(std::move(r)); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(later.records.size(), 2u);
}

// The comment alone is 5 << 20, or 5,242,880 bytes. The small record after it shows that reading
// goes on from the right place once the large one has been taken.
TEST(LgpReader, ARecordLargerThanTheFirstWindowGrowsIt) {
  testing::TempDir dir;
  const std::string comment = "\"" + std::string(5 << 20, 'x') + "\"";
  const auto path = dir.write("a.lgp", std::string(kFormatLgpHeader) + record("20240101000000", 'N', 'I', comment) +
                                           record("20240101000001", 'N', 'I'));
  const auto r = read(path, {});
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].comment.size(), std::size_t{5} << 20);
}

TEST(LgpReader, RecordsAcrossWindowRefillsAreAllDelivered) {
  testing::TempDir dir;
  std::string content(kFormatLgpHeader);
  // Each record is 1075 bytes: the 75 of an empty-comment record and 1000 letters. The file is
  // filled to at least one and a half initial windows, so a single window cannot hold it.
  const std::string one = record("20240101000000", 'N', 'I', "\"" + std::string(1000, 'y') + "\"");
  while (content.size() < kInitialWindow + kInitialWindow / 2) content += one;
  // Exact, since after the header the content is a whole number of equal records. A record lost or
  // delivered twice at a refill changes the count.
  const auto count = (content.size() - kFormatLgpHeader.size()) / one.size();
  const auto r = read(dir.write("a.lgp", content), {});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.records.size(), count);
}

}  // namespace
}  // namespace qel_eventlog_server::format::lgp
