// aggregate_by_operation over an index: the arguments and their refusals,
// the directories read, the infobase prefilter, the lookback for long calls,
// the merge of directories, sessions across hours, the summary line and the
// whole answer of a worked hour.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tools_operation_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

using Map = std::map<std::string, std::string>;

// Ends in a space because operation_at appends a clock to it: "22:10:00" becomes "2026-05-13
// 22:10:00", the form the index rows are given in. Arguments and answers use the ISO form with a T
// instead.
constexpr std::string_view day = "2026-05-13 ";
// The default window is exactly one hour, the longest that is accepted. Its end is exclusive: a
// row stamped 23:00:00 lies outside. Rows are also read from a margin of ten minutes before it, so
// from 21:50:00.
constexpr std::string_view window_from = "2026-05-13T22:00:00";
constexpr std::string_view window_to = "2026-05-13T23:00:00";

std::string operation_at(std::string_view clock) { return std::string(day) + std::string(clock); }

Value window(std::string_view from = window_from, std::string_view to = window_to) {
  return Value{{"from", from}, {"to", to}};
}

// The properties of a call of the Buh infobase by client `client`.
Map on(std::string client, Map extra = {}) {
  // These are the defaults that `extra` overrides key by key, so a test names only what differs.
  // The keys that come from `extra` are moved by value only; the map keeps them const.
  Map props = {{"t:clientID", std::move(client)}, {"p:processName", "Buh"}, {"SessionID", "5"}, {"Usr", "Иванов"}};
  for (auto& [key, value] : extra) props[key] = std::move(value);
  return props;
}

IndexRow work_call(std::string clock, std::uint64_t duration_us, Map props, std::string dir = "rphost_1") {
  // emplace leaves an IName or MName that the caller has put into `props` in place, so these two
  // are only defaults. The clock is the end of the call: its start is the clock minus
  // `duration_us`.
  props.emplace("IName", "IContext");
  props.emplace("MName", "call");
  return {.datetime = operation_at(clock), .duration_us = duration_us, .props = std::move(props), .process_dir = std::move(dir)};
}

IndexRow context_row(std::string clock, std::string stack, Map props, std::string dir = "rphost_1") {
  // Assignment rather than emplace: the stack given as an argument replaces a Context already
  // present in `props`.
  props["Context"] = std::move(stack);
  return {.datetime = operation_at(clock), .event_name = "Context", .props = std::move(props), .process_dir = std::move(dir)};
}

// Adds a shorthand for tests that expect an answer; tests that expect a refusal use `call`
// directly and look at the error.
class AggregateByOperation : public OperationFixture {
 protected:
  Value answer(const Value& arguments = window()) {
    auto result = call(arguments);
    // An ASSERT macro needs a function that returns void, so the failure is recorded with EXPECT
    // and an empty Value is returned for the caller to go on with. The error is read only when the
    // expectation fails.
    EXPECT_TRUE(result) << result.error().human_message;
    return result ? *result : Value();
  }
};

// No index is built here, so a refusal has to come from the argument checks, and an accepted
// window shows itself by getting past them to the index error.
TEST_F(AggregateByOperation, RefusesBadArgumentsInTheirOrder) {
  struct Case {
    Value arguments;
    std::string message;
  };
  const std::string hour = "Окно `from`..`to` — не больше часа.";
  const std::string infobases = "Аргумент `infobases` — непустой массив непустых строк или null.";
  // Takes the arguments by value, so each case changes its own copy. A name that is already there
  // is overwritten.
  const auto with = [](Value arguments, std::string_view name, Value value) {
    arguments[std::string(name)] = std::move(value);
    return arguments;
  };
  // The hour is an inclusive limit: one microsecond more is refused. With offsets the instants are
  // compared, so 22:00:00Z to 23:00:01+00:00 is an hour and a second. Equal bounds are refused
  // like reversed ones, since the window would be empty.
  const std::vector<Case> cases = {
      {Value{{"to", window_to}}, "Аргумент `from` обязателен (ISO 8601 string)."},
      {Value{{"from", window_from}}, "Аргумент `to` обязателен (ISO 8601 string)."},
      {Value{{"from", 5}, {"to", window_to}}, "Аргумент `from` должен быть string (ISO 8601)."},
      {window(window_from, window_from), std::string(to_after_from)},
      {window(window_to, window_from), std::string(to_after_from)},
      {window(window_from, "2026-05-13T23:00:00.000001"), hour},
      {window("2026-05-13T22:00:00Z", "2026-05-13T23:00:01+00:00"), hour},
      {with(window(), "infobases", Value::array()), infobases},
      {with(window(), "infobases", Value::array({""})), infobases},
      {with(window(), "infobases", Value::array({"Buh", 5})), infobases},
      {with(window(), "infobases", "Buh"), infobases},
      {with(window(), "infobases", Value::object()), infobases},
      {with(window(), "infobases", true), infobases},
      // The `to` check comes first.
      {with(window(window_to, window_from), "infobases", 5), std::string(to_after_from)},
  };
  // The messages are compared in full, so a case that trips an earlier check than the intended one
  // fails too.
  for (const auto& c : cases) expect_invalid_args(call(c.arguments), c.message);

  // Accepted windows reach the index, which is not built yet.
  for (const auto& accepted : {window(window_from, "2026-05-13T22:00:00.000001"), window(),
                               with(window(), "infobases", nullptr), with(window(), "unknown", 1)}) {
    // The four accepted forms are the narrowest window of one microsecond, the full hour, a null
    // `infobases`, which counts as not given, and an unknown argument, which is ignored.
    const auto result = call(accepted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().qel_code, "QEL_E_INDEX_NOT_BUILT") << accepted.dump();
  }
  // Neither a refused call nor one that fails on the missing index writes a summary line.
  EXPECT_TRUE(summaries_.empty());

  // Calls the tool function directly to pass nullptr as the second argument. The window itself is
  // valid, so only the missing initialization can be the reason for the refusal.
  const auto before_initialize = tools::aggregate_by_operation::aggregate_by_operation(
      context_, nullptr, tool_table::ToolContext{}, window());
  expect_invalid_args(before_initialize, not_initialized);
}

// Compares the whole answer, so a new or renamed field must be added here. The twelve events are
// five rows of the posting, one of the background job, four of the transaction, the loose query
// and the call in the margin. The five calls leave out the one in the margin: the posting, the job
// and the three calls of the transaction.
TEST_F(AggregateByOperation, AWorkedHour) {
  // The background job's process name carries this suffix after the infobase name. The answer must
  // still list the job under plain "Buh", together with the other two operations.
  const std::string guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  build_rows({
      // An interactive posting with its stack, a query, a DBMS statement
      // inside it and a lock wait.
      context_row("22:10:00", "Форма.Записать : Документ.Заказ", on("1")),
      {.datetime = operation_at("22:10:01.500000"), .event_name = "SDBL", .duration_us = 500'000,
       .props = on("1", {{"Sdbl", "SELECT T1.Ref FROM Document672 T1"}})},
      {.datetime = operation_at("22:10:01.400000"), .event_name = "DBPOSTGRS", .duration_us = 300'000, .props = on("1")},
      {.datetime = operation_at("22:10:01.800000"), .event_name = "TLOCK", .duration_us = 100'000, .props = on("1")},
      work_call("22:10:02", 2'000'000, on("1")),
      // A background job in another working process.
      {.datetime = operation_at("22:20:00"), .duration_us = 30'000'000,
       .props = {{"t:clientID", "9"}, {"p:processName", "Buh_" + guid}, {"SessionID", "7"},
                 {"Func", "ОбменДанными"}, {"Module", "ОбменСервер"}, {"Method", "Выполнить"}},
       .process_dir = "rphost_2"},
      // A transaction of an outer connection without code.
      {.datetime = operation_at("22:30:00"), .duration_us = 1000,
       .props = on("2", {{"SessionID", "6"}, {"Usr", "Петров"}, {"IName", "IDataBaseEx"}, {"MName", "beginTransaction"}})},
      {.datetime = operation_at("22:30:00.900000"), .event_name = "SDBL", .duration_us = 400'000,
       .props = on("2", {{"Sdbl", "SELECT FROM AccumRg5"}})},
      {.datetime = operation_at("22:30:01"), .duration_us = 500'000,
       .props = on("2", {{"SessionID", "6"}, {"Usr", "Петров"}, {"IName", "IDataBaseEx"}, {"MName", "executeSDBLEx_COS"}})},
      {.datetime = operation_at("22:30:02"), .duration_us = 1000,
       .props = on("2", {{"SessionID", "6"}, {"Usr", "Петров"}, {"IName", "IDataBaseEx"}, {"MName", "commitTransaction"}})},
      // Read but grouped into nothing: a loose query, a call in the margin.
      {.datetime = operation_at("22:40:00"), .event_name = "SDBL", .duration_us = 10, .props = on("3")},
      work_call("21:55:00", 10, on("4", {{"Usr", "Сидоров"}})),
      // Not read: other events, rows without a connection, other processes,
      // directories with nothing since the margin.
      {.datetime = operation_at("22:10:03"), .event_name = "EXCP", .props = on("1")},
      work_call("22:41:00", 10, {{"p:processName", "Buh"}, {"SessionID", "5"}}),
      work_call("22:15:00", 10, on("1"), "1cv8_3"),
      work_call("21:49:59", 10, on("1"), "rphost_3"),
  });
  const auto result = answer(window());
  // Times come back with six decimals. The three parts add up to the duration, with code as the
  // remainder: the posting takes 2,000,000 us, less 500,000 of query and 100,000 of lock wait,
  // which leaves 1,400,000. The DBMS statement of 300,000 us runs inside the query and is not
  // added a second time.
  const auto call_json = [](std::string start, std::string end, std::uint64_t duration, Value user, std::string session,
                       std::uint64_t sql, std::uint64_t lock, std::uint64_t code) {
    return Value{{"code_us", code}, {"duration_us", duration}, {"end", "2026-05-13T" + end},
                 {"lock_us", lock}, {"session", session},      {"sql_us", sql},
                 {"start", "2026-05-13T" + start},             {"user", user}};
  };
  // Describes an operation that ran once, hence the single entry in `calls` and the count of 1.
  const auto operation = [](std::string key, std::string kind, std::string rule, std::uint64_t users, Value run) {
    return Value{{"active_users", users}, {"calls", Value::array({std::move(run)})}, {"count", 1},
                 {"extensions", Value::array()}, {"key", key}, {"kind", kind}, {"rule", rule}};
  };
  // The transaction is one run from the start of its begin call to the end of its commit: 22:30:00
  // less 1,000 us gives 22:29:59.999, and up to 22:30:02 that is 2,001,000 us. The gaps between
  // its calls count as code. The job has no user, so it adds nothing to `active_users`, and
  // Сидоров, seen only in the margin, is not counted either.
  const Value expected = {
      {"from", window_from},
      {"infobases",
       Value::array({Value{
           {"active_users", 2},
           {"infobase", "Buh"},
           {"operations",
            Value::array({operation("Без кода 1С: запрос к AccumRg", "other", "query", 1,
                                    call_json("22:29:59.999000", "22:30:02.000000", 2'001'000, "Петров", "6", 400'000, 0,
                                         1'601'000)),
                          operation("Фоновое: ОбменСервер.Выполнить", "background", "background_job", 0,
                                    call_json("22:19:30.000000", "22:20:00.000000", 30'000'000, nullptr, "7", 0, 0,
                                         30'000'000)),
                          operation("Форма.Записать : Документ.Заказ", "posting", "entry_point", 1,
                                    call_json("22:10:00.000000", "22:10:02.000000", 2'000'000, "Иванов", "5", 500'000,
                                         100'000, 1'400'000))})}}})},
      {"rules_version", "1"},
      {"stats",
       {{"calls", 5},
        {"capped_long_calls", 0},
        {"clamped", 0},
        {"cut_spans", 0},
        {"events", 12},
        {"loose_events", 1},
        {"open_spans", 0},
        {"sessionless_calls", 0},
        {"stray_closes", 0}}},
      {"to", window_to},
      {"total_operations", 3}};
  EXPECT_EQ(result, expected) << result.dump(2);
  // One answered call writes exactly one line, and its counters repeat the stats of the answer.
  // The comparison is exact, elapsed time included.
  EXPECT_EQ(summaries_, (std::vector<std::string>{
                            "qel-mcp-1c-techlog: aggregate_by_operation from=2026-05-13 22:00:00 to=2026-05-13 "
                            "23:00:00 events=12 capped_long_calls=0 operations=3 calls=5 open_spans=0 cut_spans=0 "
                            "stray_closes=0 loose_events=1 clamped=0 elapsed_ms=0"}));
}

TEST_F(AggregateByOperation, AnIndexWithoutWorkingProcessesInTheWindow) {
  // Each row misses for another reason: the first belongs to a process directory of another kind,
  // the second ends a minute before the margin begins at 21:50, and the third is stamped at the
  // exclusive end of the window.
  build_rows({work_call("22:10:00", 10, on("1"), "1cv8_1"), work_call("21:49:00", 10, on("1"), "rphost_1"),
              work_call("23:00:00", 10, on("1"), "rphost_2")});
  const auto result = answer();
  EXPECT_EQ(result.at("infobases"), Value::array());
  EXPECT_EQ(result.at("total_operations"), 0);
  EXPECT_EQ(result.at("stats").at("events"), 0);
  // An empty answer is still a success and is summarized like any other, with zero counters.
  ASSERT_EQ(summaries_.size(), 1U);
  EXPECT_TRUE(summaries_[0].ends_with(
      "events=0 capped_long_calls=0 operations=0 calls=0 open_spans=0 cut_spans=0 stray_closes=0 loose_events=0 "
      "clamped=0 elapsed_ms=0"))
      << summaries_[0];
}

// The prefilter that decides what is read is wider than the filter that decides what is reported.
// `events` shows the first and the operation lines show the second, so each case checks both.
TEST_F(AggregateByOperation, TheInfobasePrefilterReadsNamedAndUnnamedRecords) {
  const std::string guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Clients 4 and 5 differ in that one has no process name at all and the other an empty one.
  // Client 7 has a quote and a backslash in its name, which must survive every quoting on the way
  // to the index and back.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"1", "Buh"}, {"2", "Buh_" + guid}, {"3", "Buhgalteria"}, {"4", std::nullopt},
      {"5", ""},    {"6", "Trade"},       {"7", "Бух\"1\\"},    {"8", "Бух"}};
  std::vector<IndexRow> rows;
  for (const auto& [client, name] : names) {
    auto props = on(client);
    // `on` has already filled in "Buh", so a client without a name needs the property erased, not
    // just left unset.
    if (name) props["p:processName"] = *name;
    else props.erase("p:processName");
    rows.push_back(work_call("22:10:00", 10, props));
  }
  build_rows(rows);
  struct Case {
    Value infobases;
    std::uint64_t events;
    std::vector<std::string> operations;
  };
  // Asking for "Buh" reads five rows: "Buh", the one with the suffix, "Buhgalteria", which shares
  // the beginning, and the two without a usable name. Only the first two are reported. "Бух"
  // likewise reads client 7 as well but leaves it out of the answer. A name given twice changes
  // nothing, and the infobases come back in the same order whatever the order asked for.
  const std::vector<Case> cases = {
      {nullptr, 8,
       {"Buh|Без кода 1С: IContext.call|other|call|2", "Buhgalteria|Без кода 1С: IContext.call|other|call|1",
        "Trade|Без кода 1С: IContext.call|other|call|1", "Бух|Без кода 1С: IContext.call|other|call|1",
        "Бух\"1\\|Без кода 1С: IContext.call|other|call|1"}},
      {Value::array({"Buh"}), 5, {"Buh|Без кода 1С: IContext.call|other|call|2"}},
      {Value::array({"Бух\"1\\"}), 3, {"Бух\"1\\|Без кода 1С: IContext.call|other|call|1"}},
      {Value::array({"Бух"}), 4, {"Бух|Без кода 1С: IContext.call|other|call|1"}},
      {Value::array({"Trade", "Buh", "Trade"}), 6,
       {"Buh|Без кода 1С: IContext.call|other|call|2", "Trade|Без кода 1С: IContext.call|other|call|1"}},
  };
  for (const auto& c : cases) {
    auto arguments = window();
    arguments["infobases"] = c.infobases;
    const auto result = answer(arguments);
    EXPECT_EQ(result.at("stats").at("events"), c.events) << c.infobases.dump();
    EXPECT_EQ(operation_lines(result), c.operations) << c.infobases.dump();
  }
}

TEST_F(AggregateByOperation, LongCallsReadTheirClientFromBeforeTheyBegan) {
  const std::string stack = "ОбщийМодуль.Отчеты.Модуль : 7 : Сформировать();";
  // A call that began before the margin needs older rows of its client for its stack and queries.
  // Client 1's call ends at 22:05:00 and lasts 7,499 s, so it began at 20:00:01, half a second
  // after the context row that names it. The row at 19:58:00 is too old to be read, as the event
  // count shows.
  build_rows({
      // Client 1: a call of two hours, its context row just before it.
      context_row("19:58:00", "ранний : стек", on("1")),
      context_row("20:00:00.500000", stack, on("1")),
      {.datetime = operation_at("20:30:00"), .event_name = "SDBL", .duration_us = 1'000'000, .props = on("1")},
      work_call("22:05:00", 7'499'000'000, on("1")),
      // Another client's rows of that time are not read.
      context_row("20:30:00", stack, on("2")),
      // Client 3: two long calls; one lookback from the earlier one, raised
      // to six hours before the window.
      {.datetime = operation_at("15:30:00"), .event_name = "TLOCK", .duration_us = 1, .props = on("3")},
      {.datetime = operation_at("16:30:00"), .event_name = "TLOCK", .duration_us = 1, .props = on("3")},
      work_call("22:10:00", 25'800'000'000, on("3", {{"SessionID", "30"}})),  // from 15:00
      work_call("22:20:00", 24'000'000'000, on("3", {{"SessionID", "31"}})),  // from 15:40
  });
  const auto result = answer();
  // Main read: three calls; lookbacks: two rows of client 1, one of client 3.
  EXPECT_EQ(result.at("stats").at("events"), 6);
  // Both calls of client 3 began earlier than 16:00, six hours before the window, yet they count
  // once because they share one lookback. The row at 15:30 stays unread and the one at 16:30 is
  // read.
  EXPECT_EQ(result.at("stats").at("capped_long_calls"), 1);
  EXPECT_EQ(operation_lines(result),
            (std::vector<std::string>{"Buh|Без кода 1С: IContext.call|other|call|2",
                                      "Buh|ОбщийМодуль.Отчеты.Модуль|other|entry_point|1"}));
  // Index 1 is the operation named by the stack, after the group of client 3's two calls. Its
  // query at 20:30 is known only from the lookback.
  const auto& calls = result.at("infobases")[0].at("operations")[1].at("calls");
  EXPECT_EQ(calls[0].at("start"), "2026-05-13T20:00:01.000000");
  EXPECT_EQ(calls[0].at("sql_us"), 1'000'000);
}

TEST_F(AggregateByOperation, CallsThatNeedNoLookback) {
  const std::string stack = "ОбщийМодуль.Старый.Модуль : 1 : x();";
  std::vector<IndexRow> rows;
  struct Case {
    std::string name;
    IndexRow call;
  };
  // The position in this list fixes the client: the loop below gives entry i the client i + 1, so
  // the number passed to `on` has to match. The call that began within the margin sits on its
  // edge: 2,400 s before 22:30 is 21:50:00 exactly.
  const std::vector<Case> cases = {
      {"ended after the window", work_call("23:00:00", 7'200'000'000, on("1"))},
      {"ended before the window", work_call("21:59:59", 7'200'000'000, on("2"))},
      {"began within the margin", work_call("22:30:00", 2'400'000'000, on("3"))},
      {"of an infobase not asked for",
       work_call("22:30:00", 7'200'000'000, on("4", {{"p:processName", "Buhgalteria"}}))},
      {"of a cluster service", work_call("22:30:00", 7'200'000'000, on("5", {{"t:applicationName", "RAS"}}))},
      {"without an interface", {.datetime = operation_at("22:30:00"), .duration_us = 7'200'000'000, .props = on("6")}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rows.push_back(context_row("20:00:00", stack, on(std::to_string(i + 1))));
    rows.push_back(cases[i].call);
  }
  build_rows(rows);
  auto arguments = window();
  // The filter is needed for the "Buhgalteria" case: its name begins with "Buh", so the row is
  // read and counted, but its infobase is not the one asked for.
  arguments["infobases"] = Value::array({"Buh"});
  const auto result = answer(arguments);
  // The main read takes the calls of the margin and the window only.
  EXPECT_EQ(result.at("stats").at("events"), 5);
  EXPECT_EQ(result.at("stats").at("capped_long_calls"), 0);
}

TEST_F(AggregateByOperation, OneLookbackPerClientAndDirectory) {
  const std::string stack = "ОбщийМодуль.Долгий.Модуль : 1 : x();";
  // The same client number in two directories means two different connections. Each call lasts
  // 7,800 s and so began at 20:00:00, the very time of its context row, which must still be found.
  build_rows({context_row("20:00:00", stack, on("1")), work_call("22:10:00", 7'800'000'000, on("1")),
              context_row("20:00:00", stack, on("1"), "rphost_2"),
              work_call("22:10:00", 7'800'000'000, on("1"), "rphost_2")});
  const auto result = answer();
  // Two calls and two context rows. Each row is read once, and both calls get their stack from
  // their own directory.
  EXPECT_EQ(result.at("stats").at("events"), 4);
  EXPECT_EQ(operation_lines(result), (std::vector<std::string>{"Buh|ОбщийМодуль.Долгий.Модуль|other|entry_point|2"}));
}

TEST_F(AggregateByOperation, EqualEndsKeepTheDirectoryOrder) {
  // The directories are compared as text, so "rphost_10" comes before "rphost_9". The rows are
  // given the other way round, which shows that the tie is settled by name and not by the order of
  // insertion. The call at 22:05 comes first since its end is earlier.
  build_rows({work_call("22:10:00", 10, on("1", {{"SessionID", "9"}}), "rphost_9"),
              work_call("22:10:00", 10, on("1", {{"SessionID", "10"}}), "rphost_10"),
              work_call("22:05:00", 10, on("1", {{"SessionID", "11"}}), "rphost_9")});
  const auto result = answer();
  std::vector<std::string> sessions;
  for (const auto& call : result.at("infobases")[0].at("operations")[0].at("calls"))
    sessions.push_back(call.at("session").get<std::string>());
  EXPECT_EQ(sessions, (std::vector<std::string>{"11", "10", "9"}));
}

TEST_F(AggregateByOperation, SessionsAcrossTheHourBoundary) {
  // Builds the call that opens or closes a transaction. All sessions here use client 1, so spans
  // can only be told apart by their session.
  const auto held = [](std::string clock, std::string method, std::string session) {
    return IndexRow{.datetime = operation_at(clock),
                    .duration_us = 1000,
                    .props = on("1", {{"IName", "IDataBaseEx"}, {"MName", std::move(method)}, {"SessionID", session}})};
  };
  const auto work = [](std::string clock, std::string session) {
    return work_call(std::move(clock), 10, on("1", {{"SessionID", std::move(session)}}));
  };
  // The 23:00 window reads from 22:50. It therefore sees session 5 begin at 22:55, but not session
  // 6 at 22:45, of which only the inner call and the commit remain.
  build_rows({
      // Session 5: a transaction from 22:55 to 23:05.
      held("22:55:00", "beginTransaction", "5"), work("22:57:00", "5"), held("23:05:00", "commitTransaction", "5"),
      // Session 6: begun before the read margin of the 23:00 window.
      held("22:45:00", "beginTransaction", "6"), work("23:02:00", "6"), held("23:05:00", "commitTransaction", "6"),
      work("23:10:00", "6"),
  });
  // Both transactions are still open when the 22:00 window ends.
  auto result = answer();
  EXPECT_EQ(result.at("stats").at("open_spans"), 2);
  // The call at 22:57 belongs to the open transaction of session 5 and is not reported on its own,
  // so the window has no operation.
  EXPECT_EQ(result.at("total_operations"), 0);

  result = answer(window("2026-05-13T23:00:00", "2026-05-14T00:00:00"));
  // The commit of session 6 has no begin in sight and counts as a cut span, not as a stray close.
  EXPECT_EQ(result.at("stats").at("cut_spans"), 1);
  EXPECT_EQ(result.at("stats").at("stray_closes"), 0);
  EXPECT_EQ(result.at("stats").at("open_spans"), 0);
  const auto lines = operation_lines(result);
  // The first line is the call at 23:10, after the commit of session 6; the cut span itself gives
  // no operation. The second is the whole transaction of session 5, for which no query was seen,
  // hence the question mark in place of a table.
  EXPECT_EQ(lines, (std::vector<std::string>{"Buh|Без кода 1С: IContext.call|other|call|1",
                                             "Buh|Без кода 1С: запрос к ?|other|query|1"}));
}

TEST_F(AggregateByOperation, LevelsAreReadAsNumbers) {
  const std::string stack = "ОбщийМодуль.Уровни.Модуль : 1 : x();";
  // " 2 " and "+2" differ as text but are the same number, so client 1's call takes the stack of
  // its context row. Client 2's row has level 3 and its call level 2, so the stack is not used and
  // the call keeps the name of its method.
  build_rows({
      {.datetime = operation_at("22:10:00"), .event_name = "Context", .props = on("1", {{"Context", stack}}), .level = " 2 "},
      {.datetime = operation_at("22:10:01"), .duration_us = 10, .props = on("1", {{"IName", "I"}, {"MName", "m"}}),
       .level = "+2"},
      {.datetime = operation_at("22:20:00"), .event_name = "Context", .props = on("2", {{"Context", stack}}), .level = "3"},
      {.datetime = operation_at("22:20:01"), .duration_us = 10, .props = on("2", {{"IName", "I"}, {"MName", "n"}}),
       .level = "2"},
  });
  EXPECT_EQ(operation_lines(answer()), (std::vector<std::string>{"Buh|Без кода 1С: I.n|other|call|1",
                                                                 "Buh|ОбщийМодуль.Уровни.Модуль|other|entry_point|1"}));
}

TEST_F(AggregateByOperation, NotesThinnedHoursFromTheReadMargin) {
  // The second argument lists the hours that were thinned, here the one from 21:00 to 22:00. The
  // window itself starts after it, but its margin from 21:50 reaches into it, so the answer names
  // 22:00 as the time before which rows may be missing.
  build_rows({work_call("22:10:00", 10, on("1"))}, {"2026-05-13 21:00:00"});
  auto result = answer();
  EXPECT_EQ(result.at("thinned_before"), "2026-05-13T22:00:00");
  EXPECT_TRUE(result.contains("thinned_note"));
  // With the margin already unthinned, no note.
  result = answer(window("2026-05-13T22:10:00", "2026-05-13T23:00:00"));
  EXPECT_FALSE(result.contains("thinned_before"));
}

TEST_F(AggregateByOperation, AWindowAtTheEdgeOfTheCalendar) {
  // Builds an index without rows, so that the accepted window below gets an answer instead of the
  // error for a missing index.
  build_rows({});
  expect_invalid_args(call(window("0001-01-01T03:00:00", "0001-01-01T03:30:00")),
                      "Окно `from`..`to` выходит за пределы дат техжурнала.");
  // Six hours, the furthest a lookback goes, lead from 06:00 exactly to the first midnight of year
  // 1. From 03:00 they would lead before it, which is why that window is refused even though its
  // own dates are valid.
  EXPECT_TRUE(call(window("0001-01-01T06:00:00", "0001-01-01T06:30:00")));
}

}  // namespace
}  // namespace qel_techlog_server::testing
