/*
 * Runs the six log tools from their arguments to the JSON answer, on small logs built for the
 * purpose as text files or as an SQLite database. Most tests build a log, call a tool's `run` with
 * the path, the arguments and a test environment, and compare the events by their comments, which
 * serve as labels. The two kinds of log differ when the limit is reached: the walk over text files
 * stops early and says so through `search_complete`, while the SQLite search still counts every
 * match. The tests of `read_eventlog` call the handler itself and look at the format, the
 * dictionary sizes and the number of records sampled.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/tools/text_log.hpp"
#include "tools/audit_query.hpp"
#include "tools/read_eventlog.hpp"
#include "tools/search_by_object.hpp"
#include "tools/search_events.hpp"
#include "tools/timeline.hpp"
#include "tools/user_activity.hpp"

namespace qel_eventlog_server::tools {
namespace {

using qel_base::json::Value;
using testing::Ev;
using testing::TextLog;

// Dereferenced unchecked, so the text must be valid JSON.
Value tools_search_parse(const std::string& text) { return *qel_base::json::parse(text); }

// Keeps the order of the answer, so comparing the result checks both which events were returned
// and how they are sorted.
std::vector<std::string> comments(const Value& answer) {
  std::vector<std::string> out;
  for (const auto& event : answer["events"]) out.push_back(event["comment"]);
  return out;
}

// Compared as compact text, so an extra or absent member shows up as well as a wrong value.
std::string scanned(const Value& answer) { return qel_base::json::write_compact(answer["scanned"]); }

using Handler = std::function<tool_table::ToolResult(const std::optional<std::string>&, const Value&)>;

TEST(Tools, EveryToolRefusesBeforeInitialize) {
  const std::vector<Handler> handlers = {
      read_eventlog::read_eventlog, search_events::search_events, search_by_object::search_by_object,
      audit_query::audit_query,     user_activity::user_activity, timeline::timeline};
  for (const auto& handler : handlers) {
    // These arguments hold a bad id and a zero limit, yet the absent path must win in every tool,
    // including those for which the arguments alone would be refused.
    const auto r = handler(std::nullopt, tools_search_parse(R"({"user":"x","object_id":"bad","limit":0})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(r.error().human_message, "tools/call: сервер не инициализирован (нужен initialize._meta.qel_config).");
  }
}

TEST(Tools, ArgumentsAreCheckedBeforeTheDirectory) {
  const std::optional<std::string> missing = "/nonexistent/qel-eventlog";
  const auto env = testing::still_env();
  // Both arguments are wrong, and the error for `from` is expected: dates are read before the
  // limit. In the next call the absent `object_id` comes before the bad `from`.
  const auto events = search_events::run(missing, tools_search_parse(R"({"limit":0,"from":"2024"})"), env);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().human_message, "`from` ожидается в формате YYYY-MM-DDTHH:MM:SS: premature end of input");
  const auto object = search_by_object::run(missing, tools_search_parse(R"({"from":"x"})"), env);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().human_message, "Аргумент `object_id` обязателен (string).");
  const auto activity = user_activity::run(missing, tools_search_parse(R"({"user":"x","limit":-1})"), env);
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().human_message, "Аргумент `limit` ожидается как неотрицательное целое.");
  // With valid arguments the missing directory is finally reported, under a code of its own.
  const auto dir = search_events::run(missing, tools_search_parse("{}"), env);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().qel_code, "QEL_E_INVALID_LOG_DIR");
}

// Two event files; the newer holds three errors among other events.
TextLog two_file_log() {
  // The lines of the newer file are deliberately not in time order: 12:00 is written before 10:00.
  // This lets a test tell the order of reading from the order of the answer.
  TextLog log;
  log.file("20240101000000.lgp", {{.when = "20240101100000", .level = 'E', .comment = "old error"}});
  log.file("20240102000000.lgp", {{.when = "20240102090000", .level = 'E', .comment = "e1"},
                                  {.when = "20240102110000", .level = 'I', .comment = "info"},
                                  {.when = "20240102120000", .level = 'E', .comment = "e3"},
                                  {.when = "20240102100000", .level = 'E', .comment = "e2"},
                                  {.when = "20240102130000", .level = 'W', .user = testing::kNoUser, .comment = "w"}});
  return log;
}

TEST(SearchEvents, LimitReachedStopsTheWalk) {
  const auto log = two_file_log();
  // Read backwards, the newer file gives `w`, which is no error, then `e2` and `e3`, and the limit
  // of two is reached. `info`, `e1` and the older file stay unread. The answer is then sorted by
  // time, which puts `e3` first.
  const auto r = search_events::run(log.path(), tools_search_parse(R"({"log_level":"error","limit":2})"), testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  // The file is read from its end: e2 and e3 are the last two errors written.
  EXPECT_EQ(comments(*r), (std::vector<std::string>{"e3", "e2"}));
  // The log holds four errors, but the total covers only those met before the stop;
  // `search_complete` is false to say that there may be more.
  EXPECT_EQ((*r)["total_matches"], 2);
  EXPECT_EQ((*r)["returned"], 2);
  EXPECT_EQ((*r)["limit"], 2);
  EXPECT_EQ((*r)["search_complete"], false);
  // No file was read to its end, hence zero files. The period spans the records passed on the way,
  // from `e2` at 10:00 to `w` at 13:00, including `w`, which did not match.
  EXPECT_EQ(scanned(*r), R"({"files":0,"from":"2024-01-02T10:00:00","to":"2024-01-02T13:00:00"})");
  EXPECT_EQ((*r)["events"][0].size(), 18u);
}

TEST(SearchEvents, WholeLogWhenLimitNotReached) {
  const auto log = two_file_log();
  struct Case {
    std::string args;
    std::vector<std::string> comments;
  };
  // None of these calls sets a limit, and the matches stay far below the default of 100, so both
  // files are walked whole. An empty user matches nothing, not even the event without a user,
  // while a numeric user is ignored and only the level filter remains. Both ends of the period are
  // inclusive, so `e2` at 10:00 and `e3` at 12:00 are found.
  const std::vector<Case> cases = {
      {R"({"log_level":["Error"]})", {"e3", "e2", "e1", "old error"}},
      {R"({"user":""})", {}},
      {R"({"user":"петров"})", {"e3", "info", "e2", "e1", "old error"}},
      {R"({"user":"Петр"})", {}},
      {R"({"user":5,"log_level":"Warning"})", {"w"}},
      {R"({"from":"2024-01-02T10:00:00","to":"2024-01-02T12:00:00"})", {"e3", "info", "e2"}},
      {R"({"workstation":"Склад","metadata":""})", {}},
  };
  for (const auto& c : cases) {
    const auto r = search_events::run(log.path(), tools_search_parse(c.args), testing::still_env());
    ASSERT_TRUE(r) << c.args;
    EXPECT_EQ(comments(*r), c.comments) << c.args;
    EXPECT_EQ((*r)["total_matches"], c.comments.size()) << c.args;
    EXPECT_EQ((*r)["search_complete"], true) << c.args;
  }
  const auto period = search_events::run(log.path(), tools_search_parse(R"({"from":"2024-01-02T10:00:00"})"), testing::still_env());
  ASSERT_TRUE(period);
  // The older file ends before the period, so it is not read at all.
  EXPECT_EQ(scanned(*period), R"({"files":1,"from":"2024-01-02T09:00:00","to":"2024-01-02T13:00:00"})");
}

// 2024-01-01 00:00:00 in the ticks of 1Cv8.lgd, and one second.
constexpr long long kJan2024 = 638396640000000;
// One tick is a tenth of a millisecond. The constant above divided by 10000 gives 63839664000
// seconds, or 738885 days, which is the distance from 0001-01-01 to 2024-01-01.
constexpr long long kSecond = 10000;

// Makes one tuple for the `INSERT` in `lgd_log`, in the order of its column list. Computer code 1,
// connection 7 and session 3 are fixed. The texts are placed between quotes as they are, so they
// must not contain an apostrophe.
std::string lgd_row(long long seconds, int severity, int user, int event, const std::string& comment,
                    const std::string& metadata = "0", const std::string& data = "") {
  // `lgd_row(30, 3, 2, 3, "b")` becomes `(638396640300000,3,2,1,3,'b','0','',7,3)`.
  return "(" + std::to_string(kJan2024 + seconds * kSecond) + "," + std::to_string(severity) + "," +
         std::to_string(user) + ",1," + std::to_string(event) + ",'" + comment + "','" + metadata + "','" + data +
         "',7,3)";
}

// Builds the database inside `dir` and returns the directory, since that is what the tools expect,
// not the path of the file. The directory object stays with the caller.
std::string lgd_log(const testing::TempDir& dir, const std::vector<std::string>& rows) {
  // The codes in the rows refer to these dictionaries. Only event codes 1, 3 and 7 exist, so a row
  // with another code, such as 9, has no event name.
  std::string sql = R"(
INSERT INTO UserCodes VALUES (1, 'Петров', NULL), (2, 'Иванов', NULL);
INSERT INTO ComputerCodes VALUES (1, 'Склад');
INSERT INTO AppCodes VALUES (1, '1CV8C'), (2, 'BackgroundJob');
INSERT INTO EventCodes VALUES (1, '_$Session$_.Start'), (3, '_$Data$_.Update'), (7, '_$InfoBase$_.ConfigUpdate');
INSERT INTO MetadataCodes VALUES (1, 'Справочник.Клиенты', '8f2b0000111122223333444455556666');
INSERT INTO EventLog (date, severity, userCode, computerCode, eventCode, comment, metadataCodes, data, connectID, session) VALUES )";
  // The comma goes before every tuple except the first. At least one row is needed, or the
  // statement would end right after `VALUES`.
  for (std::size_t i = 0; i < rows.size(); ++i) sql += (i ? "," : "") + rows[i];
  testing::build_lgd(dir.str() + "/1Cv8.lgd", sql + ";");
  return dir.str();
}

TEST(SearchEvents, SqliteLogIsReadNewestFirst) {
  testing::TempDir dir;
  // Rows are inserted out of time order, and `d` and `e` share second 20. Severity 3 is read as
  // Error, so `c` with severity 1 is the one row that the filter drops.
  const auto path = lgd_log(dir, {lgd_row(0, 3, 1, 3, "a"), lgd_row(30, 3, 2, 3, "b"), lgd_row(10, 1, 1, 3, "c"),
                                  lgd_row(20, 3, 1, 1, "d"), lgd_row(20, 3, 1, 3, "e")});
  const auto r = search_events::run(path, tools_search_parse(R"({"log_level":"Error","limit":2})"), testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  EXPECT_EQ(comments(*r), (std::vector<std::string>{"b", "e"}));  // of equal times the later row comes first
  // Unlike the text log, a limit of two does not cut the count: all four errors are counted and
  // the search is complete.
  EXPECT_EQ((*r)["total_matches"], 4);
  EXPECT_EQ((*r)["search_complete"], true);
  // The scanned period covers the whole table and is the same as in the call below with a limit
  // that is not reached.
  EXPECT_EQ(scanned(*r), R"({"files":1,"from":"2024-01-01T00:00:00","to":"2024-01-01T00:00:30"})");

  const auto all = search_events::run(path, tools_search_parse(R"({"log_level":"Error","limit":10})"), testing::still_env());
  ASSERT_TRUE(all);
  EXPECT_EQ(comments(*all), (std::vector<std::string>{"b", "e", "d", "a"}));
  EXPECT_EQ((*all)["total_matches"], 4);
  EXPECT_EQ((*all)["search_complete"], true);
  EXPECT_EQ(scanned(*all), R"({"files":1,"from":"2024-01-01T00:00:00","to":"2024-01-01T00:00:30"})");
}

TEST(SearchEvents, SqliteTotalsCountEveryMatchBeyondTheLimit) {
  testing::TempDir dir;
  // Six rows that differ in user, severity, event and time, so that the criteria in the cases give
  // different totals.
  const auto path = lgd_log(dir, {lgd_row(0, 3, 1, 3, "a"), lgd_row(30, 3, 2, 3, "b"), lgd_row(10, 1, 1, 3, "c"),
                                  lgd_row(20, 3, 1, 1, "d"), lgd_row(20, 2, 1, 3, "e"), lgd_row(40, 0, 2, 7, "f")});
  struct Case {
    const char* args;
    int total;
  };
  // The limit is below the number of matches in each case that has any, so a total taken from the
  // returned events would fail. `Петров` has `a`, `c`, `d` and `e`. `Update` is a part of two
  // event names, code 3 in four rows and code 7 in `f`, which makes five. Seconds 15 to 35 hold
  // `d`, `e` and `b`.
  const std::vector<Case> cases = {
      {R"({"limit":1})", 6},
      {R"({"user":"Петров","limit":1})", 4},
      {R"({"user":"Петр","limit":1})", 0},
      {R"({"log_level":["Error","Warning"],"limit":2})", 4},
      {R"({"event_type":"Update","workstation":"склад","limit":1})", 5},
      {R"({"from":"2024-01-01T00:00:15","to":"2024-01-01T00:00:35","limit":1})", 3},
      {R"({"user":"Никто","limit":1})", 0},
  };
  for (const auto& c : cases) {
    const auto r = search_events::run(path, tools_search_parse(c.args), testing::still_env());
    ASSERT_TRUE(r) << c.args;
    EXPECT_EQ((*r)["total_matches"], c.total) << c.args;
    EXPECT_EQ((*r)["search_complete"], true) << c.args;
  }
}

TEST(SearchByObject, NormalisesTheIdAndFindsMentions) {
  TextLog log;
  const std::string upper = "8F2B0000-1111-2222-3333-444455556666";
  // The id appears once in each place that is searched: the metadata field, the comment, the data
  // and the presentation. `other` has it without hyphens and must not be found, although an id
  // without hyphens is accepted as an argument.
  log.file("20240101000000.lgp",
           {{.when = "20240101100000", .comment = "by metadata", .metadata = testing::kClients},
            {.when = "20240101100100", .level = 'E', .comment = "в тексте " + upper},
            {.when = "20240101100200", .comment = "other", .data = "{\"R\",8f2b0000111122223333444455556666}"},
            {.when = "20240101100300", .comment = "in data", .data = "{\"R\",8f2b0000-1111-2222-3333-444455556666}"},
            {.when = "20240101100400", .comment = "presentation", .presentation = "(" + upper + ")"}});
  // Three spellings of one id must give the same answer, and `object_id` in it is the normalised
  // form, not the text that was passed.
  for (const auto& id : {upper, std::string("{8f2b0000-1111-2222-3333-444455556666}"),
                         std::string("8f2b0000111122223333444455556666")}) {
    const auto r = search_by_object::run(log.path(), Value{{"object_id", id}}, testing::still_env());
    ASSERT_TRUE(r) << r.error().human_message;
    EXPECT_EQ((*r)["object_id"], testing::kObjectUuid);
    EXPECT_EQ(comments(*r), (std::vector<std::string>{"presentation", "in data", "в тексте " + upper, "by metadata"}));
    EXPECT_EQ((*r)["total_matches"], 4);
    EXPECT_EQ((*r)["search_complete"], true);
  }
  // The level filter and the mention must both hold; of the four mentions only the one in the
  // comment has level E.
  const auto errors =
      search_by_object::run(log.path(), Value{{"object_id", upper}, {"log_level", {"Error"}}}, testing::still_env());
  ASSERT_TRUE(errors);
  EXPECT_EQ(comments(*errors), (std::vector<std::string>{"в тексте " + upper}));
  // Dropping the first character leaves 31 digits. The refusal repeats the text as passed, in
  // capitals, and describes the expected form.
  const auto bad = search_by_object::run(log.path(), Value{{"object_id", upper.substr(1)}}, testing::still_env());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().human_message, "`object_id` ожидается как UUID (8-4-4-4-12 hex), получено: " + upper.substr(1));
}

TEST(AuditQuery, GroupsUsersAndCountsEveryDeliveredMatch) {
  TextLog log;
  const std::string c = "ref 8f2b0000-1111-2222-3333-444455556666";
  // This event names no user, yet the counts below give it to `Петров`: that is the default of the
  // fixture.
  log.file("20240101000000.lgp", {{.when = "20240101090000", .event = testing::kDataUpdate, .comment = c}});
  log.file("20240102000000.lgp",
           {{.when = "20240102090000", .event = testing::kDataUpdate, .user = testing::kPetrov, .comment = c},
            {.when = "20240102090100", .event = testing::kDataUpdate, .user = testing::kIvanov, .comment = c},
            {.when = "20240102090200", .event = testing::kDataUpdate, .user = testing::kNoUser, .comment = c},
            {.when = "20240102090300", .event = testing::kDataUpdate, .user = testing::kPetrov, .comment = c},
            {.when = "20240102090400", .event = testing::kDataUpdate, .user = testing::kEmptyName, .comment = c},
            {.when = "20240102090500", .event = testing::kSessionStart, .comment = c},
            {.when = "20240102090600", .event = testing::kDataUpdate, .comment = "unrelated"}});
  // Read from the end, `unrelated` lacks the id and the session start has another event type. The
  // 09:04 event is the first match, and its user has an empty name, which is why `who` holds an
  // empty text.
  const auto r = audit_query::run(
      log.path(), Value{{"object_id", testing::kObjectUuid}, {"event_type", "_$Data$_.Update"}, {"limit", 1}},
      testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  // The newest match is enough.
  EXPECT_EQ(qel_base::json::write_compact((*r)["who"]), R"([{"count":1,"user":""}])");
  EXPECT_EQ((*r)["total_matches"], 1);
  EXPECT_EQ((*r)["returned"], 1);
  EXPECT_EQ((*r)["events"][0]["datetime"], "2024-01-02T09:04:00");
  EXPECT_EQ((*r)["event_type"], "_$Data$_.Update");
  EXPECT_EQ((*r)["search_complete"], false);

  // An event type that is not a string is dropped as a filter and shown as an empty text. The
  // session start then counts too: one match in the older file and six in the newer, seven in all.
  const auto all = audit_query::run(log.path(), Value{{"object_id", testing::kObjectUuid}, {"event_type", 7}},
                                    testing::still_env());
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["event_type"], "");
  EXPECT_EQ((*all)["total_matches"], 7);
  EXPECT_EQ((*all)["search_complete"], true);
  const auto updates = audit_query::run(log.path(), Value{{"object_id", testing::kObjectUuid}, {"event_type", "_$Data$_.Update"}},
                                        testing::still_env());
  ASSERT_TRUE(updates);
  // The groups are ordered by user name, not by count. A user with an empty name and an event
  // without a user are kept apart, the latter as `<unknown>`. `Петров` has 09:00, 09:03 and the
  // older file, and the four counts add up to the total of six.
  EXPECT_EQ(qel_base::json::write_compact((*updates)["who"]),
            R"([{"count":1,"user":""},{"count":1,"user":"<unknown>"},{"count":1,"user":"Иванов"},)"
            R"({"count":3,"user":"Петров"}])");
  EXPECT_EQ((*updates)["total_matches"], 6);
  const auto bad = audit_query::run(log.path(), Value{{"object_id", "x"}}, testing::still_env());
  ASSERT_FALSE(bad);
  // This tool gives the shorter wording, without the description of the form that
  // `search_by_object` adds.
  EXPECT_EQ(bad.error().human_message, "`object_id` ожидается как UUID, получено: x");
}

TEST(UserActivity, CountsByTypeLevelAndDay) {
  testing::TempDir dir;
  // 86400 seconds make a day, so `b` and `c` fall on 2 January and the last row on 4 January, past
  // the `to` of the calls below. `c` has event code 9, which is not in the dictionary and must be
  // counted as `<unknown>`.
  const auto path = lgd_log(dir, {lgd_row(0, 2, 1, 3, "a"), lgd_row(86400, 1, 1, 1, "b"),
                                  lgd_row(86400 + 5, 3, 1, 9, "c"), lgd_row(10, 2, 2, 3, "other user"),
                                  lgd_row(3 * 86400, 1, 1, 3, "after the period")});
  const auto r = user_activity::run(path, tools_search_parse(R"({"user":"Петров","to":"2024-01-03T00:00:00","limit":3})"),
                                    testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  // Three groupings of the same three matches, so the counts in each add up to `total_matches`.
  // The keys are in ascending order, with `<unknown>` before the names that start with an
  // underscore.
  EXPECT_EQ(qel_base::json::write_compact((*r)["totals"]),
            R"({"by_day":[{"count":1,"key":"2024-01-01"},{"count":2,"key":"2024-01-02"}],)"
            R"("by_event_type":[{"count":1,"key":"<unknown>"},{"count":1,"key":"_$Data$_.Update"},)"
            R"({"count":1,"key":"_$Session$_.Start"}],)"
            R"("by_log_level":[{"count":1,"key":"Error"},{"count":1,"key":"Information"},{"count":1,"key":"Warning"}],)"
            R"("total_matches":3})");
  EXPECT_EQ(comments(*r), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ((*r)["user"], "Петров");
  EXPECT_EQ((*r)["returned"], 3);
  EXPECT_EQ((*r)["limit"], 3);
  EXPECT_EQ((*r)["search_complete"], true);

  const auto newest = user_activity::run(path, tools_search_parse(R"({"user":"Петров","to":"2024-01-03T00:00:00","limit":2})"),
                                         testing::still_env());
  ASSERT_TRUE(newest);
  EXPECT_EQ(comments(*newest), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ((*newest)["totals"], (*r)["totals"]);  // the totals count every match, not only those returned
  EXPECT_EQ((*newest)["search_complete"], true);

  // The user is required here, so a number is refused, while `search_events` ignores a user that
  // is not a string.
  const auto missing = user_activity::run(path, tools_search_parse(R"({"user":1})"), testing::still_env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().human_message, "Аргумент `user` обязателен (string).");
}

TEST(ReadEventlog, TextLogSamplesTheNewestFile) {
  const auto log = two_file_log();
  const auto r = read_eventlog::read_eventlog(log.path(), tools_search_parse(R"({"limit":5})"));
  ASSERT_TRUE(r) << r.error().human_message;
  EXPECT_EQ((*r)["format"], "text");
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["lgp_files_count"], 2);
  // The newer file has five events, so the sample reaches the limit without touching the older
  // file.
  EXPECT_EQ((*r)["records_sampled"], 5);
  EXPECT_EQ((*r)["sampled_lgp"], log.dir().str() + "/20240102000000.lgp");
  EXPECT_EQ((*r)["lgf_path"], log.dir().str() + "/1Cv8.lgf");
  EXPECT_EQ((*r)["dict_sizes"]["events"], 11);
  EXPECT_EQ((*r)["dict_sizes"]["users"], 3);

  // A log without event files is a valid answer and not an error: the file count and the sample
  // are zero and the sampled path is null.
  TextLog empty;
  const auto e = read_eventlog::read_eventlog(empty.path(), Value::object());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["lgp_files_count"], 0);
  EXPECT_EQ((*e)["sampled_lgp"], nullptr);
  EXPECT_EQ((*e)["records_sampled"], 0);
}

TEST(ReadEventlog, SqliteAndFailures) {
  testing::TempDir dir;
  const auto path = lgd_log(dir, {lgd_row(0, 2, 1, 3, "a"), lgd_row(1, 2, 1, 3, "b")});
  const auto r = read_eventlog::read_eventlog(path, Value::object());
  ASSERT_TRUE(r) << r.error().human_message;
  // The whole answer is compared. The dictionary sizes equal the rows inserted by `lgd_log`, and
  // the two records are the two event rows. For SQLite the answer names `lgd_path` and has none of
  // the members about text files.
  EXPECT_EQ(qel_base::json::write_compact(*r),
            R"({"dict_sizes":{"applications":2,"computers":1,"events":3,"metadata":1,"ports":0,"sync_ports":0,)"
            R"("users":2,"worker_servers":0},"format":"sqlite","lgd_path":")" +
                path + R"(/1Cv8.lgd","ok":true,"records_sampled":2})");

  TextLog broken;
  // Month 13 makes the time unreadable. `write` returns the path of the file, which the message
  // must name.
  const auto file = broken.dir().write("20240101000000.lgp", testing::lgp_text({{.when = "20241301000000"}}));
  const auto failed = read_eventlog::read_eventlog(broken.path(), Value::object());
  // One unreadable record fails the whole call, under a code different from that for bad
  // arguments, instead of being left out of the sample.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().qel_code, "QEL_E_PARSE");
  EXPECT_TRUE(failed.error().human_message.starts_with("Не удалось распарсить " + file + ": ")) <<
      failed.error().human_message;
}

}  // namespace
}  // namespace qel_eventlog_server::tools
