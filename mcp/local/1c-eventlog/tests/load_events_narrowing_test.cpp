// The readers' narrowing by user, computer and metadata codes against the
// walk of every record through the filter: the same events on both formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/tools/text_log.hpp"
#include "tools/filters.hpp"
#include "tools/load_events.hpp"
#include "tools/tool_env.hpp"

namespace qel_eventlog_server::tools {
namespace {

using format::EventlogRecord;

// One row per hour of 2024-01-01: user code i % 5 (0 is the system's),
// computer code i % 3 (0 named nowhere), metadata code (i / 3) % 3 (0 none).
constexpr int kRows = 24;

// The three cycles decide the counts expected below. Over 24 rows, user codes 0 to 3 come up 5
// times each and code 4 only 4 times; each computer code comes up 8 times; metadata codes 0 and 1
// come up 9 times and code 2 only 6, because each metadata code lasts three rows.
int user_of(int i) { return i % 5; }
int computer_of(int i) { return i % 3; }
int metadata_of(int i) { return (i / 3) % 3; }

// Must hold the same events as write_text, since one table of expected counts serves both formats.
// User code 0 is stored as NULL and is still expected to read as the user named under code 0. The
// date column advances by 36,000,000 per hour, or 10,000 units a second.
void write_lgd(const testing::TempDir& dir) {
  std::string rows;
  for (int i = 0; i < kRows; ++i) {
    // The last form lists two codes. Only the first counts as the record's metadata: a search for
    // code 1 must find 9 rows, not the 15 it would find if the second code counted as well.
    const char* metadata[] = {"'{0}'", "'{1}'", "'{2,1}'"};
    const auto user = user_of(i) == 0 ? std::string("NULL") : std::to_string(user_of(i));
    rows += fmt::format("{}({}, {}, {}, {})", i ? "," : "", 638396640000000 + i * 36'000'000LL, user,
                        computer_of(i), metadata[metadata_of(i)]);
  }
  testing::build_lgd(dir.str() + "/1Cv8.lgd", R"(
INSERT INTO UserCodes VALUES (0, 'Система', NULL), (1, 'Петров', NULL), (2, 'Иванов', NULL), (3, 'Admin', NULL),
  (4, '', NULL);
INSERT INTO ComputerCodes VALUES (1, 'Склад'), (2, 'PC-02');
INSERT INTO MetadataCodes VALUES (1, 'Справочник.Клиенты', NULL), (2, 'Document.Order', NULL);
INSERT INTO EventLog (date, userCode, computerCode, metadataCodes) VALUES )" + rows + ";");
}

// The dictionary has the same names under the same codes as the database. Computer code 0 is left
// out of both, so a third of the events have no computer name.
void write_text(const testing::TextLog& log) {
  log.dir().write("1Cv8.lgf",
                  "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n"
                  "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3300,\"Система\",0},\r\n"
                  "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3301,\"Петров\",1},\r\n"
                  "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3302,\"Иванов\",2},\r\n"
                  "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3303,\"Admin\",3},\r\n"
                  "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3304,\"\",4},\r\n"
                  "{2,\"Склад\",1},\r\n{2,\"PC-02\",2},\r\n"
                  "{5,8F2B0000-1111-2222-3333-444455556666,\"Справочник.Клиенты\",1},\r\n"
                  "{5,8F2B0000-1111-2222-3333-444455556667,\"Document.Order\",2},\r\n");
  std::vector<testing::Ev> events;
  for (int i = 0; i < kRows; ++i) {
    events.push_back({.when = fmt::format("20240101{:02}0000", i),
                      .user = user_of(i),
                      .metadata = metadata_of(i),
                      .computer = computer_of(i)});
  }
  log.file("20240101000000.lgp", events);
}

// The rows are an hour apart, so the time alone tells them apart, and the names show that the
// right record was decoded. A missing name prints as "-", which keeps it distinct from the empty
// name of user code 4.
std::string key(const EventlogRecord& r) {
  return fmt::format("{} {} {} {}", format::format_datetime_seconds(r.datetime), r.user.value_or("-"),
                     r.computer.value_or("-"), r.metadata.value_or("-"));
}

struct Walk {
  std::vector<std::string> events;
  bool complete = false;
};

// What the readers hand over when they narrow by the filter.
Walk narrowed(const std::string& path, const EventFilter& filter, std::chrono::nanoseconds budget) {
  // The filter is turned into load options, so the readers themselves do the narrowing and the
  // callback keeps whatever it is given. The budget is set afterwards, so that a test can choose
  // its own.
  auto options = filter_load_options(filter, 1000, testing::still_env());
  options.budget = budget;
  Walk walk;
  qel_platform::testing::FakeClock clock;
  const auto summary = load_events(path, options, [&](EventlogRecord r) {
    walk.events.push_back(key(r));
    return true;
  }, clock);
  EXPECT_TRUE(summary);
  // The expectation above does not end the function on failure, so the result is tested again
  // before it is dereferenced. A failed load counts as incomplete.
  walk.complete = summary && summary->search_complete;
  return walk;
}

// Every record of the log through the filter's own test.
std::vector<std::string> walked(const std::string& path, const EventFilter& filter) {
  std::vector<std::string> events;
  qel_platform::testing::FakeClock clock;
  // Default options carry no filter, so every record reaches the callback and matches() alone
  // decides. This is the reference the narrowed reading is compared with.
  EXPECT_TRUE(load_events(path, {}, [&](EventlogRecord r) {
    if (filter.matches(r)) events.push_back(key(r));
    return true;
  }, clock));
  return events;
}

// Runs each test once per format, with the parameter naming the format. Both holders are created
// every time, but only the one for the current format is filled, and path() has to choose by the
// same test as SetUp.
class Narrowing : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "sqlite") {
      write_lgd(dir);
    } else {
      write_text(text);
    }
  }

  std::string path() const { return std::string(GetParam()) == "sqlite" ? dir.str() : *text.path(); }

  testing::TempDir dir;
  testing::TextLog text;
};

// The names must match whole and without regard to letter case, in Cyrillic as in Latin, so part
// of a name or a trailing space finds nothing. An empty name is a real filter and finds the 4 rows
// of user code 4. For the last case, user code 2 and computer code 1 meet only in rows 7 and 22,
// giving 2.
TEST_P(Narrowing, ByCodesGivesTheEventsOfTheFiltersOwnTest) {
  struct Case {
    const char* what;
    EventFilter filter;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"user exact", {.user = "Петров"}, 5},
      {"user in other letter case", {.user = "пЕТРОВ"}, 5},
      {"user in Latin letters", {.user = "admin"}, 5},
      {"user of code 0", {.user = "СИСТЕМА"}, 5},
      {"user with an empty name", {.user = ""}, 4},
      {"part of a user", {.user = "Петр"}, 0},
      {"user with a trailing space", {.user = "Петров "}, 0},
      {"user in no dictionary", {.user = "Сидоров"}, 0},
      {"workstation exact", {.workstation = "Склад"}, 8},
      {"workstation in other letter case", {.workstation = "СКЛАД"}, 8},
      {"workstation in Latin letters", {.workstation = "pc-02"}, 8},
      {"part of a workstation", {.workstation = "PC"}, 0},
      {"workstation with a trailing space", {.workstation = "Склад "}, 0},
      {"workstation in no dictionary", {.workstation = "нет такого"}, 0},
      {"metadata exact", {.metadata = "Справочник.Клиенты"}, 9},
      {"metadata in other letter case", {.metadata = "СПРАВОЧНИК.клиенты"}, 9},
      {"metadata in Latin letters", {.metadata = "DOCUMENT.ORDER"}, 6},
      {"part of a metadata name", {.metadata = "Клиенты"}, 0},
      {"metadata with a trailing space", {.metadata = "Document.Order "}, 0},
      {"metadata in no dictionary", {.metadata = "Отчёт.Продажи"}, 0},
      {"user and workstation", {.user = "иванов", .workstation = "склад"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto expected = walked(path(), c.filter);
    // The count is checked apart from the comparison; otherwise a fault that emptied both lists
    // would pass as agreement.
    EXPECT_EQ(expected.size(), c.events);
    const auto walk = narrowed(path(), c.filter, std::chrono::seconds(20));
    EXPECT_EQ(walk.events, expected);
    EXPECT_TRUE(walk.complete);
  }
}

// With the budget spent before the first row a search that must read is cut;
// one whose name no dictionary holds reads nothing and is complete.
TEST_P(Narrowing, ANameInNoDictionaryAnswersCompleteWithoutReading) {
  EXPECT_FALSE(narrowed(path(), {.user = "Петров"}, std::chrono::nanoseconds(0)).complete);
  // The metadata name here is only the tail of one in the dictionary. It is not a whole name, so
  // it gives no code to search for, just like the two names that are absent altogether.
  for (const EventFilter& filter : {EventFilter{.user = "Сидоров"}, EventFilter{.metadata = "Клиенты"},
                                    EventFilter{.workstation = "нет такого"}}) {
    const auto walk = narrowed(path(), filter, std::chrono::nanoseconds(0));
    EXPECT_TRUE(walk.complete);
    EXPECT_TRUE(walk.events.empty());
  }
}

// SetUp and path() compare the parameter with "sqlite" and treat any other value as the text
// format, so a new format needs a branch in both.
INSTANTIATE_TEST_SUITE_P(BothFormats, Narrowing, ::testing::Values("text", "sqlite"));

}  // namespace
}  // namespace qel_eventlog_server::tools
