// The same events in both formats, written the way the platform writes them:
// every tool answers the two alike.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/platform/platform_log.hpp"
#include "fixtures/tools/text_log.hpp"
#include "tools/search_events.hpp"
#include "tools/timeline.hpp"

namespace qel_eventlog_server::tools {
namespace {

using qel_base::json::Value;
namespace platform = testing::platform;

Value parse(const std::string& text) { return *qel_base::json::parse(text); }

// One list of events is written twice, as a text log and as a database, so a difference between
// two answers comes from the reading and not from the data. The text log is split after the
// eleventh event, which makes its walk cross a file border.
class PlatformLogs : public ::testing::Test {
 protected:
  PlatformLogs() {
    const auto events = platform::platform_events();
    text.write("1Cv8.lgf", platform::lgf_text());
    // The log starts with its first event, so both formats give one log_start.
    text.write("20240301090000.lgp", platform::lgp_text({events.begin(), events.begin() + 11}));
    text.write("20240301110000.lgp", platform::lgp_text({events.begin() + 11, events.end()}));
    platform::write_lgd(sqlite.str() + "/1Cv8.lgd", events);
  }

  // The answer of a tool on each format, without the number of files read.
  template <typename Run>
  std::pair<Value, Value> both(Run run, const std::string& arguments) {
    auto from_text = run(text.str(), parse(arguments), testing::still_env());
    auto from_sqlite = run(sqlite.str(), parse(arguments), testing::still_env());
    // EXPECT and not ASSERT, because ASSERT returns without a value and this helper has to return
    // a pair. After an error the caller gets two default values.
    EXPECT_TRUE(from_text) << from_text.error().human_message;
    EXPECT_TRUE(from_sqlite) << from_sqlite.error().human_message;
    if (!from_text || !from_sqlite) return {};
    (*from_text)["scanned"].erase("files");
    (*from_sqlite)["scanned"].erase("files");
    // The file count had to go before the comparison: the text log has two event files, the
    // database is one.
    return {std::move(*from_text), std::move(*from_sqlite)};
  }

  testing::TempDir text;
  testing::TempDir sqlite;
};

// Takes the first event with that time. The text for a missing time equals no status, so a lost
// event fails the check.
std::string status_of(const Value& events, const std::string& when) {
  for (const auto& event : events) {
    if (event["datetime"] == when) return event["transaction_status"];
  }
  return "<none>";
}

TEST_F(PlatformLogs, SearchAnswersAlikeWithFinalTransactionStatuses) {
  const auto [from_text, from_sqlite] = both(search_events::run, "{}");
  EXPECT_EQ(qel_base::json::write_compact(from_text), qel_base::json::write_compact(from_sqlite));
  const auto& events = from_sqlite["events"];
  // Ends the test if the number is wrong, since the checks below index into the list.
  ASSERT_EQ(events.size(), 17u);
  EXPECT_EQ(from_sqlite["search_complete"], true);
  EXPECT_EQ(events[0]["event_type"], "_$InfoBase$_.ConfigUpdate");  // newest first, without the quotes
  EXPECT_EQ(events[0]["application"], "SystemBackgroundJob");
  EXPECT_EQ(events[0]["computer"], "Склад");
  EXPECT_EQ(events[0]["worker_server"], "SRV01");
  EXPECT_EQ(events[0]["port"], 0);
  EXPECT_EQ(events[0]["sync_port"], 0);

  // An event shows how its transaction ended, not how things stood when it was written: 10:00:00
  // to 10:00:02 all read Committed, and 10:05:00 to 10:05:02 all read RolledBack.
  const std::pair<const char*, const char*> statuses[] = {
      {"2024-03-01T09:00:00", "NotApplicable"}, {"2024-03-01T10:00:00", "Committed"},
      {"2024-03-01T10:00:01", "Committed"},     {"2024-03-01T10:00:02", "Committed"},
      {"2024-03-01T10:05:00", "RolledBack"},    {"2024-03-01T10:05:01", "RolledBack"},
      {"2024-03-01T10:05:02", "RolledBack"},    {"2024-03-01T10:10:00", "Unfinished"},
  };
  for (const auto& [when, status] : statuses) {
    EXPECT_EQ(status_of(from_text["events"], when), status) << when;
  }
}

TEST_F(PlatformLogs, LevelsFollowThePlatformsCodes) {
  // In the last case three events match, the two errors and the warning of the cases above, but
  // the limit is one, so the text walk can stop early there.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"log_level":"Error"})", {"_$Job$_.Fail", "_$PerformError$_"}},
      {R"({"log_level":"Warning"})", {"Предупреждение"}},
      {R"({"log_level":"Note"})", {"Примечание"}},
      {R"({"log_level":["Error","Warning"],"limit":1})", {"_$Job$_.Fail"}},
  };
  for (const auto& [arguments, expected] : cases) {
    const auto [from_text, from_sqlite] = both(search_events::run, arguments);
    // The text walk stops once it has the newest; the database counts every match.
    if (from_text["search_complete"] == false) {
      EXPECT_EQ(from_sqlite["search_complete"], true) << arguments;
      EXPECT_EQ(from_sqlite["total_matches"], 3) << arguments;
      // After an early stop just the events can be compared; otherwise the two answers must be
      // equal as a whole.
      EXPECT_EQ(from_text["events"], from_sqlite["events"]) << arguments;
    } else {
      EXPECT_EQ(qel_base::json::write_compact(from_text), qel_base::json::write_compact(from_sqlite)) << arguments;
    }
    std::vector<std::string> names;
    for (const auto& event : from_sqlite["events"]) names.push_back(event["event_type"]);
    EXPECT_EQ(names, expected) << arguments;
  }
}

// The narrowings a text log applies to its records before building them
// answer as the database query does.
TEST_F(PlatformLogs, NarrowedCallsAnswerAlike) {
  // The number is the count of events expected. A user matches by the whole name, so Иван does not
  // find Иванов, and an unknown user gives an empty answer, not an error. An event type matches by
  // a part such as $Job$, and a workstation matches in either case, склад finding Склад.
  const std::pair<const char*, std::size_t> searches[] = {
      {R"({"user":"Иванов"})", 1},
      {R"({"user":"Иван"})", 0},
      {R"({"user":"Никто"})", 0},
      {R"({"event_type":"Transaction"})", 5},
      {R"({"event_type":"$Job$","workstation":"склад"})", 4},
      {R"({"workstation":"Офис"})", 0},
      {R"({"from":"2024-03-01T10:00:01","to":"2024-03-01T11:00:10"})", 7},
      {R"({"from":"2024-03-01T09:30:00","log_level":["Error","Warning"],"user":"Петров"})", 2},
  };
  for (const auto& [arguments, found] : searches) {
    const auto [from_text, from_sqlite] = both(search_events::run, arguments);
    EXPECT_EQ(qel_base::json::write_compact(from_text), qel_base::json::write_compact(from_sqlite)) << arguments;
    EXPECT_EQ(from_text["events"].size(), found) << arguments;
  }
  // Both bounds lie inside an hour, so the two formats must fill a partly covered bucket alike.
  for (const char* arguments : {R"({"from":"2024-03-01T10:00:01"})", R"({"to":"2024-03-01T11:00:30"})"}) {
    const auto [from_text, from_sqlite] = both(timeline::run, arguments);
    EXPECT_EQ(qel_base::json::write_compact(from_text), qel_base::json::write_compact(from_sqlite)) << arguments;
  }
}

TEST_F(PlatformLogs, TimelineRecognisesTheEventsOfBothFormats) {
  const auto [from_text, from_sqlite] = both(timeline::run, "{}");
  EXPECT_EQ(qel_base::json::write_compact(from_text), qel_base::json::write_compact(from_sqlite));
  const auto& totals = from_sqlite["totals"];
  EXPECT_EQ(totals["session_starts"], 1);
  EXPECT_EQ(totals["jobs_started"], 2);
  EXPECT_EQ(totals["jobs_failed"], 1);
  EXPECT_EQ(totals["transaction_rollbacks"], 1);
  EXPECT_EQ(totals["errors"], 2);
  // Buckets are hours starting with 09:00, the hour of the first event, so index 1 is 10:00 and
  // index 2 is 11:00.
  const auto& eleven = from_sqlite["buckets"][2];
  ASSERT_EQ(eleven["start"], "2024-03-01T11:00:00");
  // Two jobs were measured: with an average of 20 s and a longest of 30 s, the other took 10 s.
  // One finished and one failed, which accounts for both starts.
  EXPECT_EQ(qel_base::json::write_compact(eleven["jobs"]),
            R"({"avg_seconds":20,"canceled":0,"failed":1,"finished":1,"max_seconds":30,"measured":2,"started":2})");
  // These are the events at 10:05:00, 10:05:01 and 10:05:02 that the search reports as RolledBack.
  EXPECT_EQ(from_sqlite["buckets"][1]["events_in_rolled_back_transactions"], 3);
  ASSERT_EQ(from_sqlite["notable"].size(), 1u);
  // Two log records about one configuration update become a single entry, and its detail gives
  // their number.
  EXPECT_EQ(qel_base::json::write_compact(from_sqlite["notable"][0]),
            R"({"at":"2024-03-01T11:30:20","detail":"Обновление конфигурации или расширения. Записей журнала об )"
            R"(этом применении: 2.","kind":"config_update","session":3})");
}

TEST_F(PlatformLogs, ADamagedFileIsSkippedAndNamed) {
  // The name sorts between the two good files, and the record breaks off before its closing brace.
  // The walk must go on past it, so the 17 events still come back and scanned counts two files.
  const std::string damaged = text.write("20240301100000.lgp", "1CV8LOG(ver 2.0)\r\n\r\n{20240301100000,X,\r\n{0,0},");
  auto r = search_events::run(text.str(), parse("{}"), testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  EXPECT_EQ((*r)["events"].size(), 17u);
  EXPECT_EQ(qel_base::json::write_compact((*r)["damaged_files"]), qel_base::json::write_compact(Value{damaged}));
  EXPECT_EQ((*r)["search_complete"], false);
  EXPECT_EQ((*r)["scanned"]["files"], 2);

  auto t = timeline::run(text.str(), parse("{}"), testing::still_env());
  ASSERT_TRUE(t) << t.error().human_message;
  EXPECT_EQ((*t)["totals"]["events"], 17);
  EXPECT_EQ(qel_base::json::write_compact((*t)["damaged_files"]), qel_base::json::write_compact(Value{damaged}));
}

}  // namespace
}  // namespace qel_eventlog_server::tools
