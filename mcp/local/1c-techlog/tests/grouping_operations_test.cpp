// The grouping run: the values read from a row, the call classes, the
// infobase of a call, and the counters of a window.
#include <gtest/gtest.h>

#include <limits>

#include "grouping_rows.hpp"

namespace qel_techlog_server::testing {
namespace {

TEST(GroupingRows, EventNamesLevelsAndDurations) {
  EXPECT_EQ(ops::event_kind_from_name("DBPOSTGRS"), OperationEventKind::DBMS);
  EXPECT_EQ(ops::event_kind_from_name("DBMSSQL"), OperationEventKind::DBMS);
  EXPECT_EQ(ops::event_kind_from_name("Context"), OperationEventKind::Context);
  EXPECT_EQ(ops::event_kind_from_name("context"), std::nullopt);
  EXPECT_EQ(ops::event_kind_from_name("EXCP"), std::nullopt);

  // A level may have white space around it, a non-breaking space included, and a plus sign. Text
  // that is no number or doesn't fit in 32 bits gives 0: 4294967295 is kept, 4294967296 is not.
  const std::vector<std::pair<std::string_view, std::uint32_t>> levels = {
      {" 3 ", 3}, {"+2", 2}, {"-1", 0}, {"word", 0}, {"", 0}, {"+", 0}, {"4294967295", 4294967295U},
      {"4294967296", 0}, {"1 2", 0}, {"\u00a07", 7}};
  for (const auto& [text, level] : levels) EXPECT_EQ(ops::parse_level(text), level) << text;

  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // Durations arrive unsigned but are subtracted from signed times. Values from 2^63 up are held
  // at the signed maximum, as a plain conversion would turn them negative.
  EXPECT_EQ(ops::clamp_duration(std::uint64_t{1} << 63), max);
  EXPECT_EQ(ops::clamp_duration(std::numeric_limits<std::uint64_t>::max()), max);
  EXPECT_EQ(ops::clamp_duration(5), 5);

  Rows rows;
  // This row ends 5 above the smallest time and lasts 10, so its start would lie below the range.
  // It must stop at the minimum and not overflow.
  rows.add_at(OperationEventKind::CALL, std::numeric_limits<std::int64_t>::min() + 5, 10)
      .call("10:00:00", 0, {{"SessionID", "12(3)"}})
      .call("10:00:00", 0, {{"SessionID", " 12 "}});
  EXPECT_EQ(ops::event_start(rows.rows()[0]), std::numeric_limits<std::int64_t>::min());
  // The bracketed part is cut off, so "12(3)" and "12" are one session. Spaces are kept, which
  // makes " 12 " a different one.
  EXPECT_EQ(ops::session_text(rows.rows()[1]), "12");
  EXPECT_EQ(ops::session_text(rows.rows()[2]), " 12 ");
}

// The cases fix the order of the tests. A listed service application or a missing infobase
// excludes the call first; then a Func that is present, even empty, makes it a background job;
// then a missing IName decides; the listed interfaces come after that, matched by case, and the
// rest is work.
TEST(GroupingCalls, ClassOfACall) {
  struct Case {
    std::string_view name;
    Props props;
    bool infobase;
    ops::CallClass expected;
  };
  const std::vector<Case> cases = {
      {"cluster service even with Func", {{"t:applicationName", "JobScheduler"}, {"Func", "f"}}, true,
       ops::CallClass::Excluded},
      {"no infobase", {{"IName", "IDataBaseEx"}}, false, ops::CallClass::Excluded},
      {"background job with a config interface", {{"Func", "f"}, {"IName", "IFolderFileEx"}}, true,
       ops::CallClass::BackgroundJob},
      {"empty Func is present", {{"Func", ""}}, true, ops::CallClass::BackgroundJob},
      {"no interface", {{"Method", "ping"}}, true, ops::CallClass::NoInterface},
      {"config read", {{"IName", "IFolderFileHost"}}, true, ops::CallClass::ConfigRead},
      {"session service", {{"IName", "ISeanceContextStorage"}}, true, ops::CallClass::SessionService},
      {"empty interface", {{"IName", ""}}, true, ops::CallClass::Work},
      {"interface in other case", {{"IName", "ifolderfileex"}}, true, ops::CallClass::Work},
      {"application not listed", {{"t:applicationName", "1CV8C"}, {"IName", "IDataBaseEx"}}, true,
       ops::CallClass::Work},
  };
  for (const auto& c : cases) {
    Rows rows;
    rows.call("10:00:00", 1, c.props);
    // classify_call gets the infobase from its caller, so a case can drop it without changing the
    // row.
    const auto infobase = c.infobase ? std::optional<std::string_view>("Buh") : std::nullopt;
    EXPECT_EQ(ops::classify_call(rows.rows()[0], infobase), c.expected) << c.name;
  }
}

TEST(GroupingCalls, InfobaseWithinTheRequestedSet) {
  Rows rows;
  rows.db_call("10:00:00", 1, "a", {{"p:processName", "buh"}})
      .db_call("10:00:01", 1, "b", {{"p:processName", "Buh_0f8fad5b-d9cb-469f-a165-70867728950e"}})
      .db_call("10:00:02", 1, "c", {{"process_dir", "ragent_3"}});
  // Names are compared with the set by case and after the GUID has been cut: "buh" is not in it,
  // while the second row is reduced to "Buh" and passes. A null set sets no limit, but the ragent
  // row still has no infobase.
  const ops::InfobaseSet only_buh = {"Buh"};
  EXPECT_EQ(ops::event_infobase(rows.rows()[0], &only_buh), std::nullopt);
  EXPECT_EQ(ops::event_infobase(rows.rows()[0], nullptr), "buh");
  EXPECT_EQ(ops::event_infobase(rows.rows()[1], &only_buh), "Buh");
  EXPECT_EQ(ops::event_infobase(rows.rows()[2], nullptr), std::nullopt);

  // Calls of other infobases are service calls: neither counted nor grouped.
  const auto result = rows.group("10:00:00", "11:00:00", &only_buh);
  EXPECT_EQ(result.calls, 1U);
  EXPECT_EQ(run_keys(result), (std::vector<std::string>{"Без кода 1С: IDataBaseEx.b"}));
  // The same rows without a set: "buh" and "Buh" are both counted, and the ragent call stays out.
  EXPECT_EQ(rows.group().calls, 2U);
}

// The window takes in its start and leaves out its end. The margin before it is there for linking
// and adds nothing to the counters.
TEST(GroupingCalls, CountersAndUsersOfTheWindow) {
  Rows rows;
  rows.db_call("10:00:00", 10, "executeSDBLEx_COS")                                // at from: counted, a run
      .db_call("11:00:00", 10, "executeSDBLEx_COS")                                // at to: the next window's
      .db_call("09:59:00", 10, "executeSDBLEx_COS")                                // in the margin
      .db_call("10:10:00", 10, "connect", {{"SessionID", std::nullopt}, {"Usr", "Петров"}})  // sessionless
      .db_call("10:11:00", 10, "connect", {{"SessionID", ""}})                     // sessionless too
      .db_call("10:12:00", 10, "x", {{"Usr", ""}})                                 // no user
      .db_call("10:13:00", 10, "x", {{"Usr", "иванов"}})                           // another user by case
      .db_call("10:14:00", 10, "x", {{"t:applicationName", "RAS"}, {"Usr", "Сидоров"}})  // excluded
      .db_call("10:15:00", 10, "x", {{"p:processName", "Trade"}, {"Usr", "Иванов"}})
      .add(OperationEventKind::SDBL, "10:20:00", 1)                                // loose, in window
      .add(OperationEventKind::TLOCK, "09:55:00", 1)                               // loose, before it
      .add(OperationEventKind::Context, "10:21:00", 1);                            // never loose
  const auto result = rows.group();
  // Sessionless calls are counted here too: 10:00, 10:10, 10:11, 10:12, 10:13 and 10:15 make 6.
  // The 10:10 and 10:11 calls form no run, which leaves 4.
  EXPECT_EQ(result.calls, 6U);
  EXPECT_EQ(result.sessionless_calls, 2U);
  EXPECT_EQ(result.loose_events, 1U);
  EXPECT_EQ(result.runs.size(), 4U);  // 10:00, 10:12, 10:13 and Trade's 10:15
  // The map must have two entries before begin() and its successor are dereferenced below.
  ASSERT_EQ(result.users.size(), 2U);
  std::vector<std::string> buh_users;
  for (const auto& user : result.users.begin()->second) buh_users.push_back(*user);
  EXPECT_EQ(*result.users.begin()->first, "Buh");
  // Петров comes from a call without a session, so users are gathered from counted calls and not
  // from runs alone. An empty Usr adds nobody, and the excluded call's Сидоров is missing. The
  // names are in byte order, capitals before small letters.
  EXPECT_EQ(buh_users, (std::vector<std::string>{"Иванов", "Петров", "иванов"}));
  EXPECT_EQ(*std::next(result.users.begin())->first, "Trade");
}

TEST(GroupingCalls, InputWithoutCallsOnlyCountsLooseRows) {
  Rows rows;
  rows.add(OperationEventKind::SDBL, "10:01:00", 1)
      .add(OperationEventKind::DBMS, "10:02:00", 1)
      .add(OperationEventKind::TLOCK, "10:03:00", 1)
      .add(OperationEventKind::TLOCK, "11:03:00", 1);
  const auto result = rows.group();
  EXPECT_TRUE(result.runs.empty());
  EXPECT_TRUE(result.users.empty());
  // The lock row at 11:03:00 lies past the window's end, so three of the four rows count.
  EXPECT_EQ(result.loose_events, 3U);
  // One sum covers six counters, so a failure here doesn't tell which of them is off.
  EXPECT_EQ(result.calls + result.sessionless_calls + result.open_spans + result.cut_spans + result.stray_closes +
                result.clamped,
            0U);
}

// The input is out of order on purpose of the check: the latest run comes first and rphost_0 last.
// Sessions compare as text, which is why "10" comes before "9".
TEST(GroupingCalls, RunsComeByEndThenBySessionKey) {
  Rows rows;
  rows.db_call("10:00:02", 10, "a", {{"SessionID", "9"}})
      .db_call("10:00:01", 10, "b", {{"SessionID", "10"}})
      .db_call("10:00:01", 10, "c", {{"SessionID", "9"}})
      .db_call("10:00:01", 10, "d", {{"process_dir", "rphost_0"}});
  const auto result = rows.group();
  // Equal ends: rphost_0 before rphost_1, session "10" before "9".
  EXPECT_EQ(run_keys(result), (std::vector<std::string>{"Без кода 1С: IDataBaseEx.d", "Без кода 1С: IDataBaseEx.b",
                                                         "Без кода 1С: IDataBaseEx.c", "Без кода 1С: IDataBaseEx.a"}));
  // The rphost_0 run, whose call names no session or user, so the values below are those that Rows
  // fills in by default.
  const auto& run = result.runs[0];
  EXPECT_EQ(*run.session->infobase, "Buh");
  EXPECT_EQ(run.session->session, "5");
  EXPECT_EQ(*run.user, "Иванов");
  // The start is the end less the call's duration, here 10 microseconds.
  EXPECT_EQ(run.start, at_us("10:00:01") - 10);
  EXPECT_EQ(run.end, at_us("10:00:01"));
}

}  // namespace
}  // namespace qel_techlog_server::testing
