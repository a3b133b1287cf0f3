// Journal entries as the event-log interface presents them: the channel an
// entry belongs to, its level, and its XML read back through the interface.
#include "qel_platform/journal_entry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qel_base/unicode.hpp"
#include "qel_platform/event_log.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace event_log = qel_platform::event_log;

// The name becomes part of the test's name, so it may hold letters, digits and underscores only.
struct ChannelCase {
  const char* name;
  event_log::JournalFields fields;
  const char* channel;
};

class JournalChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(JournalChannel, KernelAndSystemServicesAreSystem) {
  EXPECT_EQ(event_log::journal_channel(GetParam().fields), GetParam().channel);
}

// Kernel messages and those of root's processes go to System, the rest to Application. Root's
// processes still count as Application when the command is rphost or their own unit is a srv1cv8
// one. In the second case the manager only talks about such a unit: UNIT names the subject,
// _SYSTEMD_UNIT where the writer runs, so it stays System.
INSTANTIATE_TEST_SUITE_P(
    Entries, JournalChannel,
    ::testing::Values(
        ChannelCase{"Kernel", {{"_TRANSPORT", "kernel"}}, "System"},
        ChannelCase{"ManagerAboutA1cUnit",
                    {{"_UID", "0"}, {"_COMM", "systemd"}, {"_SYSTEMD_UNIT", "init.scope"}, {"UNIT", "srv1cv8-8.3.24.1467@default.service"}},
                    "System"},
        ChannelCase{"RootDaemon", {{"_UID", "0"}, {"_COMM", "sshd"}}, "System"},
        ChannelCase{"UserProgram", {{"_UID", "1000"}, {"_COMM", "postgres"}}, "Application"},
        ChannelCase{"RphostAsRoot", {{"_UID", "0"}, {"_COMM", "rphost"}}, "Application"},
        ChannelCase{"OneCUnitOutputAsRoot", {{"_UID", "0"}, {"_COMM", "sh"}, {"_SYSTEMD_UNIT", "srv1cv8-8.3.24.1467@default.service"}},
                    "Application"},
        ChannelCase{"NoFields", {}, "Application"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalLevel, PrioritiesMapToTheWindowsLevels) {
  // Smaller numbers are more severe on both scales, but several priorities share a level: 0 and 2
  // give 1, 5 and 6 give 4. An empty or out-of-range priority counts as information, level 4.
  const std::pair<const char*, std::int64_t> cases[] = {{"0", 1}, {"2", 1}, {"3", 2}, {"4", 3}, {"5", 4},
                                                        {"6", 4}, {"7", 5}, {"", 4},  {"33", 4}};
  for (const auto& [priority, level] : cases) {
    EXPECT_EQ(event_log::journal_level({{"PRIORITY", priority}}), level) << priority;
  }
}

TEST(JournalXml, ReadsBackWithItsMessageAndUnit) {
  qel_platform::testing::TempDir dir;
  const event_log::JournalFields fields = {{"PRIORITY", "4"},
                                           {"_UID", "0"},
                                           {"SYSLOG_IDENTIFIER", "systemd"},
                                           {"UNIT", "srv1cv8-8.3.24.1467@default.service"},
                                           {"MESSAGE", "srv1cv8: Failed with result 'signal' <&>"}};
  std::filesystem::create_directories(dir.path() / "System");
  std::filesystem::create_directories(dir.path() / "publishers");
  // Provides a publisher named systemd for open_publisher to find below.
  std::ofstream(dir.path() / "publishers" / "systemd").put('\n');
  // The time in microseconds also serves as the record id, as the query below relies on.
  std::ofstream(dir.path() / "System" / "1.xml") << event_log::journal_event_xml(fields, 1'714'566'896'123'456, "host");
  auto api = event_log::xml_folder_api(dir.path());
  // Asks for ids above one less than the entry's own, so the entry lies just inside the bound. Its
  // priority 4 has become level 3.
  auto results = api->query(u"System", u"*[System[Level=3 and EventRecordID>1714566896123455]]");
  ASSERT_TRUE(results);
  auto batch = api->next(*results, 10);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  const std::string xml = qel_base::unicode::utf16_to_utf8(api->render_xml(batch->front()).value());
  EXPECT_NE(xml.find("<Provider Name='systemd'/>"), std::string::npos) << xml;
  // The six digits of the microseconds are followed by a zero, because the time is written in
  // steps of 100 nanoseconds.
  EXPECT_NE(xml.find("<TimeCreated SystemTime='2024-05-01T12:34:56.1234560Z'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Data Name='UNIT'>srv1cv8-8.3.24.1467@default.service</Data>"), std::string::npos) << xml;
  const auto publisher = api->open_publisher(u"systemd");
  ASSERT_TRUE(publisher);
  // The quotes, angle brackets and ampersand must survive being escaped into XML and read back.
  EXPECT_EQ(qel_base::unicode::utf16_to_utf8(api->format_message(*publisher, batch->front()).value()),
            "srv1cv8: Failed with result 'signal' <&>");
}

TEST(JournalMessage, BytesThatAreNotUtf8AreReadAsWindows1251) {
  // "Ошибка сеанса №5" as a program with the Russian Windows code page writes it.
  const std::string cp1251 = "\xCE\xF8\xE8\xE1\xEA\xE0 \xF1\xE5\xE0\xED\xF1\xE0 \xB9" "5";
  EXPECT_EQ(event_log::journal_message({{"MESSAGE", cp1251}}), "Ошибка сеанса №5");
  // Text that is valid UTF-8 must pass unchanged and not be converted a second time.
  EXPECT_EQ(event_log::journal_message({{"MESSAGE", "Ошибка сеанса №5"}}), "Ошибка сеанса №5");
  EXPECT_EQ(event_log::journal_message({}), "");
  const std::string xml = event_log::journal_event_xml({{"MESSAGE", cp1251}}, 1, "host");
  EXPECT_NE(xml.find("<Message>Ошибка сеанса №5</Message>"), std::string::npos) << xml;
}

// The journal's query asks for the information lines of chosen publishers
// only, by their whole names or by how they begin in any letter case.
TEST(JournalQuery, ProviderNamesChooseTheirEntries) {
  qel_platform::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "System");
  // Their ids run from 1 to 8 in this order, since usec starts at 1 and gives both the file name
  // and the record id.
  const std::pair<const char*, const char*> entries[] = {{"kernel", "6"}, {"sshd", "6"}, {"sshd", "3"}, {"kernel", "7"},
                                                         {"postgres-15-main", "6"}, {"postgre", "6"}, {"PostgreSQL", "6"},
                                                         {"kernelx", "6"}};
  std::uint64_t usec = 1;
  for (const auto& [provider, priority] : entries) {
    std::ofstream(dir.path() / "System" / (std::to_string(usec) + ".xml"))
        << event_log::journal_event_xml({{"SYSLOG_IDENTIFIER", provider}, {"PRIORITY", priority}, {"_UID", "0"}}, usec, "host");
    ++usec;
  }
  auto api = event_log::xml_folder_api(dir.path());
  auto results = api->query(
      u"System",
      u"*[System[(Level=1 or Level=2) or (Level=4 and (Provider[@Name='kernel'] or Provider[@Name=\"x\"] or Provider[@Name='postgres*']))]]");
  ASSERT_TRUE(results);
  auto batch = api->next(*results, 10);
  ASSERT_TRUE(batch);
  std::vector<std::string> ids;
  for (const auto event : *batch) {
    const std::string xml = qel_base::unicode::utf16_to_utf8(api->render_xml(event).value());
    // 15 is the length of the tag <EventRecordID>, so the position is that of the first digit.
    const auto at = xml.find("<EventRecordID>") + 15;
    ids.push_back(xml.substr(at, xml.find('<', at) - at));
  }
  // 1 is kernel information, 3 an error, which any provider may report, and 5 and 7 begin with
  // postgres in either letter case. Left out are 2 (sshd not chosen), 4 (debug level), 6 (shorter
  // than the prefix) and 8 (kernelx is not the whole name kernel).
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "5", "7"}));
  // The result set went past the last entry too, which its query left out.
  const auto position = api->render_position(*results, UINT64_MAX);
  ASSERT_TRUE(position);
  EXPECT_EQ(qel_base::unicode::utf16_to_utf8(*position),
            "<BookmarkList><Bookmark Channel='System' RecordId='8' IsCurrent='true'/></BookmarkList>");
  // Nothing has been fetched from this result set, so it has no position to give.
  auto fresh = api->query(u"System", u"*");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(api->render_position(*fresh, UINT64_MAX)) << "gone past nothing yet";
  // The first lacks the closing quote, the second the @ before Name. Both must be refused as
  // queries, not accepted as ones that match nothing.
  for (const char16_t* bad : {u"*[System[Provider[@Name='kernel]]]", u"*[System[Provider[Name='kernel']]]"}) {
    EXPECT_FALSE(api->query(u"System", bad)) << qel_base::unicode::utf16_to_utf8(bad);
  }
}

}  // namespace
