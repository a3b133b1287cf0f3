/*
 * Checks the Windows event source in two steps: first the pure functions that turn an event's XML
 * into a record and a bookmark into a query, then whole reads through WindowsSource. The XML comes
 * from testing::event_xml, where a case sets just the fields it cares about. The reads run over a
 * folder of events that stands in for the channel, with the time passed in, so no result depends
 * on the machine's clock or log. A read returns events and a bookmark, and the tests hand that
 * bookmark to the next read.
 */
#include <gtest/gtest.h>

#include "oslog_fixture.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::oslog {
namespace {

using testing::EventSpec;
using windows_source::parse_event;

constexpr std::int64_t kOslogSourceMay1 = 1'714'566'896;  // 2024-05-01 12:34:56 UTC

TEST(ParseEvent, FillsTheEventFromItsXml) {
  // Each Data element with content gives a line, as name=text or bare text, while the self-closed
  // 'z' gives none. &lt; and &#1057; are decoded; &nbsp; is not an entity XML predefines and stays
  // as written.
  const auto e = parse_event(testing::event_xml({.data = "<Data Name='Param1'>x</Data><Data>y &lt;&#1057; &nbsp;</Data><Data Name='z'/>"}),
                             "сообщение").value();
  EXPECT_EQ(e.source, "Kernel-Power");
  EXPECT_EQ(e.code, 41u);
  EXPECT_EQ(e.level, OsEventLevel::Error);
  EXPECT_EQ(e.ts, kOslogSourceMay1);
  EXPECT_EQ(e.channel, "System");
  EXPECT_EQ(e.record_id, "1");
  EXPECT_EQ(e.data, "Param1=x\ny <С &nbsp;");
  EXPECT_EQ(e.message, "сообщение");
  // 12:34:56 at +03:00 is 09:34:56 UTC, 3 * 3600 = 10800 seconds earlier.
  EXPECT_EQ(parse_event(testing::event_xml({.time = "2024-05-01T12:34:56+03:00"}), {})->ts, kOslogSourceMay1 - 10800);
}

TEST(ParseEvent, DataKeepsItsTextAsWritten) {
  struct Case {
    std::string data;
    std::string text;
  };
  // An empty pair of tags still yields "x=", unlike a self-closed element. Blank text and \r\n
  // survive unchanged, and a reference inside CDATA is plain text, so &#0; is no error there.
  // &#x10000; is the first code point that takes four bytes in UTF-8.
  for (const Case& c : std::vector<Case>{
           {"<Data Name='x'></Data>", "x="},
           {"<Data Name='x'/>", ""},
           {"<Data> \t </Data><Data Name='y'>  </Data>", " \t \ny=  "},
           {"<Data>a\r\nb</Data>", "a\r\nb"},
           {"<Data><![CDATA[<&#0;>]]>&#x10000;</Data>", "<&#0;>\xF0\x90\x80\x80"},
       }) {
    const auto e = parse_event(testing::event_xml({.data = c.data}), {});
    ASSERT_TRUE(e.has_value()) << c.data << ": " << e.error();
    EXPECT_EQ(e->data, c.text) << c.data;
  }
  // NUL, a lone surrogate and U+FFFE are not characters XML allows, even as references, and the
  // rule holds in attribute values too.
  for (const std::string bad : {"<Data>&#0;</Data>", "<Data>&#xD800;</Data>", "<Data Name='&#xFFFE;'>x</Data>"}) {
    EXPECT_EQ(parse_event(testing::event_xml({.data = bad}), {}).error(), "bad xml: bad character reference") << bad;
  }
  for (const std::string broken : {"<Data>x</Dato>", "<Data a='1' a='2'>x</Data>", "<Data>x", "<Data x>y</Data>"}) {
    EXPECT_TRUE(parse_event(testing::event_xml({.data = broken}), {}).error().starts_with("bad xml: ")) << broken;
  }
  // The byte 0xFF occurs nowhere in valid UTF-8, so decoding fails before any markup matters.
  EXPECT_TRUE(parse_event("<Event>\xFF</Event>", {}).error().starts_with("bad xml: cannot decode input using UTF-8: "));
}

TEST(ParseEvent, FaultsNameTheirField) {
  struct Case {
    EventSpec wanted;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{.level = 5}, "level 5 is not critical/error/warning"},
           {{.event_id = "x"}, "missing field: EventID"},
           {{.time = "yesterday"}, "bad xml: TimeCreated yesterday: "},
       }) {
    const auto e = parse_event(testing::event_xml(c.wanted), {});
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().starts_with(c.error)) << e.error();
  }
  // A document type declaration is refused as XML, not reported as an event with missing fields.
  EXPECT_TRUE(parse_event("<!DOCTYPE e [<!ENTITY x 'y'>]><Event/>", {}).error().starts_with("bad xml"));
  // EventSourceName wins over Name when both are present, and the blanks around the record number
  // are dropped.
  const auto named = parse_event(
      "<Event><System><Provider Name='X' EventSourceName='Service Control Manager'/><EventID>7031</EventID>"
      "<Level>1</Level><TimeCreated SystemTime='2024-05-01T12:34:56Z'/><EventRecordID> 9 </EventRecordID>"
      "<Channel>System</Channel></System></Event>",
      {});
  EXPECT_EQ(named->source, "Service Control Manager");
  EXPECT_EQ(named->record_id, "9");
  EXPECT_EQ(named->level, OsEventLevel::Critical);
}

TEST(Bookmark, QueryFromTheNumberOrTheWholeChannel) {
  EXPECT_EQ(windows_source::query_after("Application", windows_source::parse_bookmark("+007")),
            "*[System[((Level=1 or Level=2 or Level=3) or Level=4) and EventRecordID>7]]");
  // The last value is 2^64, one more than 64 bits can hold: it must be refused, not wrapped to 0.
  for (const char* bad : {"", "+", "7a", "18446744073709551616"}) EXPECT_FALSE(windows_source::parse_bookmark(bad)) << bad;
  EXPECT_EQ(windows_source::query_after("Application", std::nullopt), "*[System[((Level=1 or Level=2 or Level=3) or Level=4)]]");
  EXPECT_EQ(windows_source::query_after("System", std::nullopt), "*[System[(Level=1 or Level=2 or Level=3)]]");
}

// dir_ must stay declared before folder_, whose initializer uses its path. now_ is an hour after
// the default event time, so events with no time of their own fall within the last day.
class Source : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::EventFolder folder_{dir_.path() / "events"};
  std::chrono::system_clock::time_point now_{std::chrono::seconds(kOslogSourceMay1 + 3600)};
};

// Event 1 is too old and event 2 has an unreadable EventID, yet the bookmark still passes both. A
// read that finds nothing new returns no bookmark.
TEST_F(Source, FirstReadTakesTheLastDayAndMovesPastEverything) {
  folder_.add({.record_id = 1, .time = "2024-04-29T00:00:00Z"});
  folder_.add({.record_id = 2, .event_id = "x"});
  folder_.add({.record_id = 3});
  WindowsSource source("System", kMaxEvents, folder_.reader());
  const auto batch = source.read(std::nullopt, now_).value();
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0].record_id, "3");
  EXPECT_EQ(batch.bookmark, "3");
  const auto next = source.read("3", now_).value();
  EXPECT_TRUE(next.events.empty());
  EXPECT_FALSE(next.bookmark.has_value());
}

TEST_F(Source, ReadsAtMostItsLimitOldestFirst) {
  for (std::uint64_t id = 1; id <= 5; ++id) folder_.add({.record_id = id});
  WindowsSource source("System", 3, folder_.reader());
  EXPECT_EQ(source.read("0", now_)->bookmark, "3");
  EXPECT_EQ(source.read("3", now_)->events.size(), 2u);
}

// Bookmark 50 lies above the new numbers 1 to 3, which reveals the clearing. Record 3 is too old
// to return but still moves the bookmark, so the next read brings just record 4.
TEST_F(Source, ClearedChannelIsReadAgainAsANewOne) {
  for (std::uint64_t id = 1; id <= 50; ++id) folder_.add({.record_id = id});
  folder_.clear("System");
  folder_.add({.record_id = 1, .level = 1});
  folder_.add({.record_id = 2, .level = 3});
  folder_.add({.record_id = 3, .time = "2024-04-29T00:00:00Z"});
  qel_observability::testing::ScopedCapture log;
  WindowsSource source("System", kMaxEvents, folder_.reader());
  const auto batch = source.read("50", now_).value();
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(batch.events[0].level, OsEventLevel::Critical);
  EXPECT_EQ(batch.events[1].level, OsEventLevel::Warning);
  EXPECT_EQ(batch.bookmark, "3");
  EXPECT_TRUE(log->contains(qel_observability::Level::Warn, "qel::oslog",
                            "oslog: channel was cleared; reading it again from the last day"));
  folder_.add({.record_id = 4});
  const auto next = source.read(*batch.bookmark, now_).value();
  ASSERT_EQ(next.events.size(), 1u);
  EXPECT_EQ(next.events[0].record_id, "4");
}

// The limit holds after a clearing too: five records come as three, then two.
TEST_F(Source, ClearedChannelIsReadInBatchesOfTheLimit) {
  for (std::uint64_t id = 1; id <= 9; ++id) folder_.add({.record_id = id});
  folder_.clear("System");
  for (std::uint64_t id = 1; id <= 5; ++id) folder_.add({.record_id = id});
  WindowsSource source("System", 3, folder_.reader());
  const auto batch = source.read("9", now_).value();
  EXPECT_EQ(batch.events.size(), 3u);
  EXPECT_EQ(batch.bookmark, "3");
  EXPECT_EQ(source.read("3", now_)->events.size(), 2u);
}

TEST_F(Source, MissingChannelFailsTheRead) {
  WindowsSource source("Application", kMaxEvents, folder_.reader());
  const auto failed = source.read(std::nullopt, now_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("system log read failed: windows event log api: EvtQuery failed"))
      << failed.error().text();
}

}  // namespace
}  // namespace qel_exec_history::oslog
