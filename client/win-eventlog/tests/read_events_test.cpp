/*
 * Tests the event reader against two replacements for the Windows service: one in memory that
 * numbers its handles and notes which are still open, and one that serves XML files from a
 * temporary folder. The in-memory one drives batching, limits, bookmarks, publisher lookups and
 * failures, and most of its tests end by checking that no handle is left open. The folder one adds
 * real query filtering, ordering across files and read positions. Both go through the same Api
 * interface, so the reader code under test is the same. Two further tests call the XML field
 * readers directly on short texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "qel_platform/event_log.hpp"
#include "qel_platform/process.hpp"
#include "qel_win_eventlog/windows.hpp"

namespace {

namespace event_log = qel_platform::event_log;
using qel_win_eventlog::windows::read_events;

// Widens byte by byte, which is right for ASCII only: a multi-byte UTF-8 character would become
// several wrong units.
std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string event_xml(int id, std::string_view provider) {
  return "<Event><System><Provider Name='" + std::string(provider) + "'/><EventRecordID>" + std::to_string(id) +
         "</EventRecordID></System></Event>";
}

// A scripted event-log service that counts what the reader asks of it.
class CountingApi : public event_log::Api {
 public:
  // The index here is the event's identity: its handle is kEventBase plus the index. Tests number
  // records from 1, so record id 3 is index 2.
  std::vector<std::string> xmls;
  std::set<std::string> registered;
  std::optional<event_log::ApiError> query_error, next_error;
  // No index equals SIZE_MAX, so rendering succeeds unless a test sets this.
  std::size_t fail_render_at = SIZE_MAX;

  int next_calls = 0;
  int publisher_opens = 0;
  // query, next and open_publisher add to this set and close removes from it, so an empty set
  // after a read means that the reader gave back every handle it got.
  std::set<event_log::Handle> open_handles;

  std::expected<event_log::Handle, event_log::ApiError> query(std::u16string_view, std::u16string_view) override {
    if (query_error) return std::unexpected(*query_error);
    return track(kResults);
  }
  std::expected<std::vector<event_log::Handle>, event_log::ApiError> next(event_log::Handle, std::uint32_t max) override {
    ++next_calls;
    if (next_error) return std::unexpected(*next_error);
    // Never holds more than max handles. Once all events are delivered the batch comes back empty,
    // which is the end of the results and not an error.
    std::vector<event_log::Handle> batch;
    while (batch.size() < max && delivered_ < xmls.size()) batch.push_back(track(kEventBase + delivered_++));
    return batch;
  }
  std::expected<std::u16string, event_log::ApiError> render_xml(event_log::Handle event) override {
    std::size_t index = event - kEventBase;
    // The text ends in a line break on purpose: the failure test expects the reader to trim it
    // before adding the code.
    if (index == fail_render_at) return std::unexpected(event_log::ApiError{0x8007000D, "The data is invalid.\r\n"});
    return u16(xmls[index]);
  }
  std::optional<event_log::Handle> open_publisher(std::u16string_view name) override {
    // Counted before the lookup, so failed opens count too and a repeated try for an unknown
    // publisher would show.
    ++publisher_opens;
    std::string ascii(name.begin(), name.end());
    if (!registered.contains(ascii)) return std::nullopt;
    return track(kPublisherBase + publisher_opens);
  }
  std::optional<std::u16string> format_message(event_log::Handle, event_log::Handle event) override {
    return u16("message " + std::to_string(event - kEventBase));
  }
  std::expected<std::u16string, event_log::ApiError> render_bookmark(event_log::Handle event) override {
    return u16("at " + std::to_string(event - kEventBase));
  }
  // Resumes after the event a bookmark of this service names.
  std::expected<void, event_log::ApiError> seek_after(event_log::Handle, std::u16string_view bookmark) override {
    // Takes the form render_bookmark writes. "at 1" names index 1 and sets delivered_ to 2, so the
    // next batch starts with the third event.
    const std::string ascii(bookmark.begin(), bookmark.end());
    if (!ascii.starts_with("at ")) return std::unexpected(event_log::ApiError{0x80070057, "The parameter is incorrect."});
    delivered_ = std::stoul(ascii.substr(3)) + 1;
    return {};
  }
  void close(event_log::Handle handle) override { open_handles.erase(handle); }

 private:
  // The ranges lie apart so that a handle tells its kind, and subtracting kEventBase gives back
  // the index in xmls.
  static constexpr event_log::Handle kResults = 1, kPublisherBase = 1000, kEventBase = 100000;
  event_log::Handle track(event_log::Handle h) {
    open_handles.insert(h);
    return h;
  }
  // Belongs to the service and not to one query: a second query on the same object goes on from
  // here unless seek_after moves it.
  std::size_t delivered_ = 0;
};

TEST(ReadEvents, ResumesAfterTheBookmarkEachEventGives) {
  CountingApi api;
  for (int i = 1; i <= 5; ++i) api.xmls.push_back(event_xml(i, "P"));
  auto first = read_events(api, "System", "*", 2);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 2u);
  // The second event has index 1 and the bookmark "at 1", so reading resumes at record 3 and three
  // of the five remain.
  auto rest = read_events(api, "System", "*", 10, first->back().bookmark);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->size(), 3u);
  EXPECT_EQ(rest->front().record_id, 3u);
  // The bookmark is refused after the query handle was opened, so the reader has to close that
  // handle on this path as well.
  const auto refused = read_events(api, "System", "*", 10, "elsewhere");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "windows event log api: EvtSeek failed: The parameter is incorrect. (0x80070057)");
  EXPECT_TRUE(api.open_handles.empty());
}

TEST(ReadEvents, StopsAtTheLimitAndClosesLeftoverHandles) {
  CountingApi api;
  for (int i = 1; i <= 150; ++i) api.xmls.push_back(event_xml(i, "P"));
  auto events = read_events(api, "System", "*", 100);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->size(), 100u);
  // One batch does not cover the limit of 100, and no third is asked for once it is reached,
  // though 150 events exist.
  EXPECT_EQ(api.next_calls, 2);
  EXPECT_EQ(events->back().record_id, 100u);
  EXPECT_TRUE(api.open_handles.empty());
}

TEST(ReadEvents, ZeroLimitOpensAndClosesTheQueryOnly) {
  CountingApi api;
  // An event is waiting, so the empty result below comes from the limit and not from an empty log.
  api.xmls.push_back(event_xml(1, "P"));
  auto events = read_events(api, "System", "*", 0);
  ASSERT_TRUE(events.has_value());
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(api.next_calls, 0);
  EXPECT_TRUE(api.open_handles.empty());
}

TEST(ReadEvents, OpensEachPublisherOnceAndKeepsEventsOfUnknownOnes) {
  CountingApi api;
  api.registered = {"Known"};
  api.xmls = {event_xml(1, "Known"), event_xml(2, "Known"), event_xml(3, "Gone")};
  auto events = read_events(api, "Application", "*", 10);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 3u);
  // Three events need two opens: one shared by both "Known" events and one failed try for "Gone".
  // The event of "Gone" is kept, only without a message.
  EXPECT_EQ(api.publisher_opens, 2);
  EXPECT_EQ((*events)[0].message, "message 0");
  EXPECT_EQ((*events)[1].message, "message 1");
  EXPECT_FALSE((*events)[2].message.has_value());
  EXPECT_EQ((*events)[2].record_id, 3u);
  EXPECT_TRUE(api.open_handles.empty());
}

TEST(ReadEvents, FailuresNameTheCallAndCloseEverything) {
  struct Case {
    const char* name;
    void (*arrange)(CountingApi&);
    const char* text;
  };
  // The expected texts also fix the format: trailing white space is trimmed before the code in
  // brackets, and an empty message leaves the bare code. The render case fails at the second
  // event, and the whole read becomes an error although the first one rendered.
  const Case cases[] = {
      {"query", [](CountingApi& a) { a.query_error = event_log::ApiError{0x80073A9F, "The specified channel could not be found. "}; },
       "windows event log api: EvtQuery failed: The specified channel could not be found. (0x80073A9F)"},
      {"next", [](CountingApi& a) { a.next_error = event_log::ApiError{0x80070005, ""}; },
       "windows event log api: EvtNext failed: 0x80070005"},
      {"render", [](CountingApi& a) { a.fail_render_at = 1; },
       "windows event log api: EvtRender failed: The data is invalid. (0x8007000D)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, since a set error and the delivery position would carry over.
    CountingApi api;
    api.xmls = {event_xml(1, "P"), event_xml(2, "P"), event_xml(3, "P")};
    c.arrange(api);
    auto events = read_events(api, "System", "*", 10);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error().text(), c.text);
    EXPECT_TRUE(api.open_handles.empty());
  }
}

TEST(XmlFields, RecordIdForms) {
  // Zero stands for an id that is missing or unreadable. A plus sign is accepted; a minus sign, an
  // inner space or an empty text is not. The last number is 2^64, one more than the type holds,
  // and gives 0 rather than a wrapped value.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"<EventRecordID>12</EventRecordID>", 12}, {"<EventRecordID>+7</EventRecordID>", 7},
      {"<EventRecordID>-7</EventRecordID>", 0},  {"<EventRecordID>1 2</EventRecordID>", 0},
      {"<EventRecordID></EventRecordID>", 0},    {"<System></System>", 0},
      {"<EventRecordID>18446744073709551616</EventRecordID>", 0},
  };
  for (const auto& [xml, id] : cases) EXPECT_EQ(qel_win_eventlog::windows::record_id_of(xml), id) << xml;
}

TEST(XmlFields, PublisherNameForms) {
  using qel_win_eventlog::windows::publisher_of;
  EXPECT_EQ(publisher_of("<Provider Name='A&amp;B'/>"), "A&B");
  EXPECT_EQ(publisher_of("<Provider Name=\"Service Control Manager\" Guid='{x}'/>"), "Service Control Manager");
  // Entities are decoded once: "&amp;lt;" becomes "&lt;" and must not go on to become "<".
  EXPECT_EQ(publisher_of("<Provider Name='&amp;lt;'/>"), "&lt;");
  // Without a Name, or with a value cut off before its closing quote, there is no publisher rather
  // than a partial one.
  EXPECT_EQ(publisher_of("<Provider Guid='x'/>"), std::nullopt);
  EXPECT_EQ(publisher_of("<Provider Name="), std::nullopt);
  EXPECT_EQ(publisher_of("<Provider Name='open"), std::nullopt);
}

class XmlFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("qel-eventlog-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "System");
    std::filesystem::create_directories(root_ / "publishers");
    // An empty file is enough: its name registers the publisher "Disk". "Other" has none, so its
    // events come without a message.
    std::ofstream(root_ / "publishers" / "Disk");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // reader opens the file.
  void write(const std::string& name, const std::string& text) { std::ofstream(root_ / "System" / name) << text; }

  // The message goes in unescaped, so callers must pass it as XML text, as in "bad block &amp;
  // more".
  static std::string event(int id, int level, const char* provider, const char* message) {
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='" +
           std::string(provider) + "'/><EventID>7</EventID><Level>" + std::to_string(level) +
           "</Level><EventRecordID>" + std::to_string(id) + "</EventRecordID></System><RenderingInfo><Message>" +
           message + "</Message></RenderingInfo></Event>\n";
  }

  std::filesystem::path root_;
};

TEST_F(XmlFolder, ReadsWithTheQueriesOfTheHistory) {
  // One file holds bare events out of order, the other wraps them in a root element. Record 1 has
  // level 4 and is filtered out; the rest come by record id across both files: 2, 3, 4.
  write("a.xml", event(3, 2, "Disk", "bad block &amp; more") + event(1, 4, "Disk", "info"));
  write("b.xml", "<Events>" + event(2, 3, "Other", "warn") + event(4, 1, "Disk", "critical") + "</Events>");
  auto api = event_log::xml_folder_api(root_);

  auto first = read_events(*api, "System", "*[System[(Level=1 or Level=2 or Level=3)]]", 20000);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].record_id, 2u);
  EXPECT_FALSE((*first)[0].message.has_value());  // publisher not registered
  EXPECT_EQ((*first)[1].record_id, 3u);
  EXPECT_EQ((*first)[1].message, "bad block & more");
  EXPECT_NE((*first)[1].xml.find("bad block &amp; more"), std::string::npos);  // entities as stored

  auto later = read_events(*api, "System", "*[System[(Level=1 or Level=2 or Level=3) and EventRecordID>3]]", 20000);
  ASSERT_TRUE(later.has_value());
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].record_id, 4u);
}

// A read stops at its bytes as at its count, and tells that more may
// follow; one that went through names no position past its bound.
TEST_F(XmlFolder, AReadStopsAtItsLimitsAndItsPositionAtItsBound) {
  const std::string long_text(300, 'a');
  write("a.xml", event(1, 2, "Disk", long_text.c_str()) + event(2, 4, "Disk", "info") + event(3, 2, "Disk", "short") +
                     event(4, 4, "Disk", "info"));
  auto api = event_log::xml_folder_api(root_);
  using qel_win_eventlog::windows::read_events_to_position;
  const std::string errors = "*[System[Level=2]]";
  // The first match alone reaches 300 bytes and is still returned, so a small byte bound cannot
  // stall a reader. A read cut short gives no position.
  auto by_bytes = read_events_to_position(*api, "System", errors, {.max_events = 10, .max_bytes = 300});
  ASSERT_TRUE(by_bytes.has_value());
  ASSERT_EQ(by_bytes->events.size(), 1u);
  EXPECT_TRUE(by_bytes->more);
  EXPECT_TRUE(by_bytes->position.empty());
  auto by_count = read_events_to_position(*api, "System", errors, {.max_events = 1});
  ASSERT_TRUE(by_count.has_value());
  EXPECT_TRUE(by_count->more);
  // The bound limits only the position: both matches, records 1 and 3, are returned even for 0.
  const auto position_up_to = [&](std::uint64_t up_to) {
    auto read = read_events_to_position(*api, "System", errors, {.max_events = 10, .position_up_to = up_to});
    EXPECT_TRUE(read.has_value());
    EXPECT_FALSE(read->more);
    EXPECT_EQ(read->events.size(), 2u);
    return read->position;
  };
  // Record 4 does not match the query, yet the position reaches it, so a finished read also moves
  // past events it filtered out. With the bound 3 it stops at record 3, and no record lies at or
  // below 0.
  EXPECT_NE(position_up_to(UINT64_MAX).find("RecordId='4'"), std::string::npos);
  EXPECT_NE(position_up_to(3).find("RecordId='3'"), std::string::npos);
  EXPECT_EQ(position_up_to(0), "");
}

TEST_F(XmlFolder, RefusesUnknownChannelsAndMalformedQueries) {
  auto api = event_log::xml_folder_api(root_);
  auto missing = read_events(*api, "Security", "*", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().api(), "EvtQuery");
  auto escape = read_events(*api, "../System", "*", 10);
  ASSERT_FALSE(escape.has_value());
  // A level without a number is refused when the query opens, instead of matching nothing.
  auto bad = read_events(*api, "System", "*[System[Level=]]", 10);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().api(), "EvtQuery");
}

}  // namespace
