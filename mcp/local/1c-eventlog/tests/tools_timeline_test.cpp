/*
 * Checks the timeline from its arguments to its notable moments, partly through `run` on small
 * text logs and partly by calling the counting and grouping functions directly. Records reach the
 * counting newest first, so a job's end is met before its start and waits in the state until the
 * start turns up. The state gathers intervals and audit candidates; a walk that stopped early
 * first has its partial intervals dropped, and the notable moments are then built from what
 * remains. Many checks compare whole compact JSON texts, so adding or renaming an answer field
 * changes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fixtures/tools/text_log.hpp"
#include "tools/scanned.hpp"
#include "tools/timeline.hpp"
#include "tools/timeline_notable.hpp"
#include "tools/timeline_state.hpp"

namespace qel_eventlog_server::tools::timeline {
namespace {

using format::NaiveDateTime;
using qel_base::json::Value;
using testing::Ev;
using testing::TextLog;

// Dereferences the result unchecked, so the text must be valid JSON.
Value parse(const std::string& text) { return *qel_base::json::parse(text); }

// All moments lie in March 2024. The arguments must form a real date and time, because the result
// is dereferenced unchecked.
NaiveDateTime at(unsigned day, unsigned h, unsigned mi, unsigned s = 0) {
  return *format::make_datetime(2024, 3, day, h, mi, s);
}

std::string compact(const Value& v) { return qel_base::json::write_compact(v); }

// One table serves accepted and refused calls: an accepted call is checked by the step in its
// answer, a refused one by its full message and error code.
TEST(TimelineArgs, StepLimitAndThresholds) {
  TextLog log;  // no event files: every accepted call answers empty
  struct Case {
    std::string args;
    std::string step_or_error;  // the answer's step, or the refusal text
  };
  // Begins with the backtick that closes the quoted value. The refusal repeats the value as it was
  // given: ` Week` keeps its leading space and capital letter, and a number or an array appears as
  // its JSON text.
  const std::string step_tail = "`. Допустимые: 10min, hour, day (можно по-русски: 10 минут, час, день).";
  // Step names match without regard to letter case or surrounding blanks, in Russian too. A null
  // means the default for `step` and `mass_session_drop` but is refused for `limit`. Zero is a
  // valid error threshold, yet not a valid session threshold or limit. In the last case both
  // `from` and `step` are wrong and the message is about `from`, which fixes the order of the
  // checks.
  const std::vector<Case> cases = {
      {"{}", "hour"},
      {R"({"step":null})", "hour"},
      {R"({"step":"  ЧАС "})", "hour"},
      {R"({"step":"Hour"})", "hour"},
      {R"({"step":"десять минут"})", "10min"},
      {R"({"step":"10m"})", "10min"},
      {R"({"step":"Сутки"})", "day"},
      {R"({"step":"по дням"})", "day"},
      {R"({"step":" Week"})", "Аргумент `step`: непонятное значение ` Week" + step_tail},
      {R"({"step":5})", "Аргумент `step`: непонятное значение `5" + step_tail},
      {R"({"step":[1]})", "Аргумент `step`: непонятное значение `[1]" + step_tail},
      {R"({"limit":0})", "Аргумент `limit` должен быть > 0."},
      {R"({"limit":"5"})", "Аргумент `limit` ожидается как неотрицательное целое."},
      {R"({"limit":null})", "Аргумент `limit` ожидается как неотрицательное целое."},
      {R"({"mass_session_drop":null,"error_spike_per_hour":0})", "hour"},
      {R"({"mass_session_drop":0})",
       "Аргумент `mass_session_drop` должен быть больше нуля: с нулевым порогом заметным становится каждый "
       "интервал, даже без единого выхода из сеанса."},
      {R"({"mass_session_drop":-1})", "Аргумент `mass_session_drop` ожидается как неотрицательное целое."},
      {R"({"error_spike_per_hour":1.5})", "Аргумент `error_spike_per_hour` ожидается как неотрицательное целое."},
      {R"({"from":"2024-03-01T00:00:00Z","step":5})", "`from` ожидается в формате YYYY-MM-DDTHH:MM:SS: trailing input"},
  };
  for (const auto& c : cases) {
    const auto r = run(log.path(), parse(c.args), testing::still_env());
    if (r) {
      // A call accepted where a refusal was expected fails here too, as its step cannot equal the
      // refusal text.
      EXPECT_EQ((*r)["step"], c.step_or_error) << c.args;
    } else {
      EXPECT_EQ(r.error().human_message, c.step_or_error) << c.args;
      EXPECT_EQ(r.error().qel_code, "QEL_E_INVALID_ARGS");
    }
  }
  // A limit above 10000 is lowered to it, not refused, and the answer shows the value in force.
  // With no files the bounds are null and the search still counts as complete.
  const auto capped = run(log.path(), parse(R"({"limit":15000})"), testing::still_env());
  ASSERT_TRUE(capped);
  EXPECT_EQ(compact(*capped),
            R"({"buckets":[],"damaged_files":[],"from":null,"limit":10000,"log_start":null,"notable":[],"returned":0,)"
            R"("scanned":{"files":0,"from":null,"to":null},"search_complete":true,"step":"hour","to":null,)"
            R"("totals":{"errors":0,"events":0,"jobs_failed":0,"jobs_started":0,"session_finishes":0,)"
            R"("session_starts":0,"transaction_rollbacks":0,"warnings":0}})");
}

// Traces one log through every counter. Both bounds are inclusive: the record at exactly 12:00:00
// opens a third interval, while the one a second before `from` is not counted.
TEST(TimelineCount, IntervalsSessionsJobsAndRollbacks) {
  using testing::kBackgroundJob;
  TextLog log;
  log.file("20240301000000.lgp",
           {{.when = "20240301095959", .event = testing::kSessionStart, .session = 1},  // before `from`
            {.when = "20240301100000", .event = testing::kSessionStart, .session = 2},
            {.when = "20240301101500", .event = testing::kSessionStart, .app = testing::kNoApp, .session = 3},
            {.when = "20240301102000", .event = testing::kSessionStart, .app = kBackgroundJob, .session = 40},
            {.when = "20240301103000", .event = testing::kJobStart, .level = 'E', .app = kBackgroundJob,
             .session = 40, .connection = 7},
            {.when = "20240301105950", .event = testing::kJobStart, .app = kBackgroundJob, .session = 40,
             .connection = 7},
            {.when = "20240301110020", .event = testing::kJobFinish, .level = 'W', .app = kBackgroundJob,
             .session = 40, .connection = 7},
            {.when = "20240301110030", .event = testing::kJobError, .app = kBackgroundJob, .session = 40,
             .connection = 8},
            {.when = "20240301110100", .event = testing::kRollback, .status = 'R', .session = 2},
            {.when = "20240301110200", .event = testing::kSessionFinish, .status = 'R', .session = 2},
            {.when = "20240301120000", .event = testing::kDataUpdate, .session = 9}});  // exactly `to`
  const auto r = run(log.path(), parse(R"({"from":"2024-03-01T10:00:00","to":"2024-03-01T12:00:00"})"),
                     testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  // The job's end at 11:00:20 pairs with the start at 10:59:50, not with the one at 10:30, giving
  // 30 seconds. The duration belongs to the interval of the end, the start to its own. The error
  // on connection 8 has no start, so it counts as failed but is not measured. Session 40 belongs
  // to a background job and stays out of the starts and the estimate, while session 3 without an
  // application is counted. Two records have status `R`, but only one is a rollback event.
  EXPECT_EQ(compact((*r)["buckets"]),
            R"([{"end":"2024-03-01T11:00:00","errors":1,"events":5,"events_in_rolled_back_transactions":0,)"
            R"("jobs":{"avg_seconds":null,"canceled":0,"failed":0,"finished":0,"max_seconds":null,"measured":0,)"
            R"("started":2},"session_finishes":0,"session_starts":2,"sessions_estimate":2,)"
            R"("start":"2024-03-01T10:00:00","transaction_rollbacks":0,"warnings":0},)"
            R"({"end":"2024-03-01T12:00:00","errors":0,"events":4,"events_in_rolled_back_transactions":2,)"
            R"("jobs":{"avg_seconds":30,"canceled":0,"failed":1,"finished":1,"max_seconds":30,"measured":1,)"
            R"("started":0},"session_finishes":1,"session_starts":0,"sessions_estimate":1,)"
            R"("start":"2024-03-01T11:00:00","transaction_rollbacks":1,"warnings":1},)"
            R"({"end":"2024-03-01T13:00:00","errors":0,"events":1,"events_in_rolled_back_transactions":0,)"
            R"("jobs":{"avg_seconds":null,"canceled":0,"failed":0,"finished":0,"max_seconds":null,"measured":0,)"
            R"("started":0},"session_finishes":0,"session_starts":0,"sessions_estimate":1,)"
            R"("start":"2024-03-01T12:00:00","transaction_rollbacks":0,"warnings":0}])");
  // 5 + 4 + 1 records: the totals cover the three intervals and leave out the record before
  // `from`.
  EXPECT_EQ(compact((*r)["totals"]),
            R"({"errors":1,"events":10,"jobs_failed":1,"jobs_started":2,"session_finishes":1,"session_starts":2,)"
            R"("transaction_rollbacks":1,"warnings":1})");
  EXPECT_EQ((*r)["from"], "2024-03-01T10:00:00");
  EXPECT_EQ((*r)["to"], "2024-03-01T12:00:00");
  // The log's start comes from the file's name, not from its first record, which is at 09:59:59.
  EXPECT_EQ((*r)["log_start"], "2024-03-01T00:00:00");
  EXPECT_EQ((*r)["returned"], 3);
  // The scanned range reaches 09:59:59, a second before `from`: the walk read that record and
  // found it too old to count.
  EXPECT_EQ(compact((*r)["scanned"]), R"({"files":1,"from":"2024-03-01T09:59:59","to":"2024-03-01T12:00:00"})");
}

// Interval starts drop the fraction of a second, and the last ten minutes of a day end at midnight
// of the next one.
TEST(TimelineCount, GridAndLiveSessions) {
  const NaiveDateTime late{at(1, 23, 55, 59).seconds, 500'000'000};
  EXPECT_EQ(interval_start(late, TimelineStep::TenMinutes), at(1, 23, 50));
  EXPECT_EQ(interval_end(at(1, 23, 50), TimelineStep::TenMinutes), at(2, 0, 0));
  EXPECT_EQ(interval_start(late, TimelineStep::Hour), at(1, 23, 0));
  EXPECT_EQ(interval_start(late, TimelineStep::Day), at(1, 0, 0));
  const NaiveDateTime before_epoch{-1, 0};
  // One second before 1970 belongs to the day that starts at -86400. Division that rounds toward
  // zero would put it in the day starting at 0.
  EXPECT_EQ(interval_start(before_epoch, TimelineStep::Day).seconds, -86400);

  struct Case {
    std::optional<std::string> application;
    bool live;
  };
  // The application's whole name is compared, without regard to letter case. A trailing digit or
  // blank makes it another name, and so a live session, and a record with no application counts as
  // live too.
  const std::vector<Case> cases = {{std::nullopt, true},           {"1CV8C", true},
                                   {"backgroundjob", false},       {"SYSTEMBACKGROUNDJOB", false},
                                   {"JobScheduler", false},        {"BackgroundJob2", true},
                                   {"BackgroundJob ", true}};
  for (const auto& c : cases) {
    format::EventlogRecord record;
    record.application = c.application;
    EXPECT_EQ(is_live_session(record), c.live) << c.application.value_or("<none>");
  }
}

// Jobs are told apart here by connection alone, as the records get no session. Connection 2 is a
// simple pair; connection 1 has two ends and two starts, of which only the inner pair may be
// measured.
TEST(TimelineCount, JobPairingRules) {
  TimelineArgs args;
  TimelineState state(args);
  auto job = [&](const char* event, NaiveDateTime when, std::uint64_t connection) {
    format::EventlogRecord r;
    r.event_type = event;
    r.datetime = when;
    r.connection = connection;
    r.application = "BackgroundJob";
    count_event(state, std::nullopt, std::nullopt, r);
  };
  // Newest first, as the walk hands them over.
  job("_$Job$_.Succeed", at(1, 10, 50, 0), 2);
  job("_$Job$_.Start", at(1, 10, 40, 0), 2);
  job("_$Job$_.Cancel", at(1, 10, 30), 1);  // the end before it took the start
  job("_$Job$_.Finish", at(1, 10, 20), 1);
  job("_$Job$_.Start", at(1, 10, 10), 1);  // the later start wins
  job("_$Job$_.Start", at(1, 10, 0), 1);
  const auto& bucket = state.buckets.at(at(1, 10, 0));
  // Measured are 10:40 to 10:50 and 10:10 to 10:20, each 600 seconds, which makes 1200 in total.
  // The cancel at 10:30 is counted as canceled but gets no duration, because the older end
  // replaced it before any start was met.
  EXPECT_EQ(bucket.jobs_measured, 2u);
  EXPECT_EQ(bucket.jobs_total_seconds, 1200u);
  EXPECT_EQ(bucket.jobs_max_seconds, 600);
  EXPECT_EQ(bucket.jobs_finished, 2u);
  EXPECT_EQ(bucket.jobs_canceled, 1u);
  // Neither the replaced end nor the extra start at 10:00 may leave anything waiting.
  EXPECT_TRUE(state.pending_jobs.empty());
}

// The platform ends a job with Succeed, Fail, Cancel or Terminate; Finish and
// Error are counted too.
TEST(TimelineCount, JobEndsThePlatformWrites) {
  struct Case {
    const char* end;
    std::uint64_t finished, failed, canceled;
  };
  // The last name only begins like a known end. It must count as nothing, which shows that event
  // names are matched whole.
  const Case cases[] = {{"_$Job$_.Succeed", 1, 0, 0}, {"_$Job$_.Finish", 1, 0, 0},   {"_$Job$_.Fail", 0, 1, 0},
                        {"_$Job$_.Error", 0, 1, 0},   {"_$Job$_.Cancel", 0, 0, 1},   {"_$Job$_.Terminate", 0, 0, 1},
                        {"_$Job$_.Succeeded", 0, 0, 0}};
  for (const auto& c : cases) {
    TimelineState state{TimelineArgs{}};
    format::EventlogRecord end;
    end.event_type = c.end;
    end.datetime = at(1, 10, 5);
    // The end has to be counted before the start, in the newest-first order of the walk; the other
    // way round the start would find no end to pair with.
    count_event(state, std::nullopt, std::nullopt, end);
    format::EventlogRecord start;
    start.event_type = "_$Job$_.Start";
    start.datetime = at(1, 9, 59);
    count_event(state, std::nullopt, std::nullopt, start);
    const auto& ended = state.buckets.at(at(1, 10, 0));
    EXPECT_EQ(ended.jobs_finished, c.finished) << c.end;
    EXPECT_EQ(ended.jobs_failed, c.failed) << c.end;
    EXPECT_EQ(ended.jobs_canceled, c.canceled) << c.end;
    const bool is_end = c.finished + c.failed + c.canceled > 0;
    // From 09:59 to 10:05 is 360 seconds, credited to the 10:00 interval where the end lies. The
    // start is counted at 09:00 even when the later event is no job end.
    EXPECT_EQ(ended.jobs_measured, is_end ? 1u : 0u) << c.end;
    EXPECT_EQ(ended.jobs_total_seconds, is_end ? 360u : 0u) << c.end;
    EXPECT_EQ(state.buckets.at(at(1, 9, 0)).jobs_started, 1u);
  }
}

// The record at 09:00 fills the only allowed interval and the one at 08:00 would open a second, so
// the walk stops there.
TEST(TimelineCount, LimitStopsAtTheFirstOlderInterval) {
  TextLog log;
  log.file("20240301000000.lgp", {{.when = "20240301080000"}});
  log.file("20240302000000.lgp", {{.when = "20240302080000"}, {.when = "20240302090000"}});
  const auto r = run(log.path(), parse(R"({"limit":1})"), testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  EXPECT_EQ((*r)["returned"], 1);
  EXPECT_EQ((*r)["buckets"][0]["start"], "2024-03-02T09:00:00");
  EXPECT_EQ((*r)["search_complete"], false);
  EXPECT_EQ((*r)["log_start"], "2024-03-01T00:00:00");
  // `from` is the record that stopped the walk, although its interval is not shown. A file left
  // midway is not counted in `files`, hence 0.
  EXPECT_EQ(compact((*r)["scanned"]), R"({"files":0,"from":"2024-03-02T08:00:00","to":"2024-03-02T09:00:00"})");
}

// `complete_from` is the moment from which everything has been read. An interval survives only if
// it starts at or after it, since an earlier one may lack records.
TEST(TimelineCut, WalkStoppedInsideAFile) {
  struct Case {
    std::optional<NaiveDateTime> boundary;
    std::vector<std::string> starts;
    std::string scanned;
  };
  // With the boundary at 14:37 the 14:00 interval goes and the reported range moves up to 15:00;
  // at exactly 14:00 that interval is whole and stays. A boundary past every interval leaves none,
  // and `to` becomes null. Without a boundary nothing can be vouched for, so even the file count
  // is reported as 0.
  const std::vector<Case> cases = {
      {std::nullopt, {}, R"({"files":0,"from":null,"to":null})"},
      {at(1, 14, 37), {"2024-03-01T15:00:00", "2024-03-01T16:00:00"},
       R"({"files":2,"from":"2024-03-01T15:00:00","to":"2024-03-01T16:30:00"})"},
      {at(1, 14, 0), {"2024-03-01T14:00:00", "2024-03-01T15:00:00", "2024-03-01T16:00:00"},
       R"({"files":2,"from":"2024-03-01T14:00:00","to":"2024-03-01T16:30:00"})"},
      {at(1, 17, 0), {}, R"({"files":2,"from":"2024-03-01T17:00:00","to":null})"},
  };
  for (const auto& c : cases) {
    TimelineState state(TimelineArgs{});
    for (const auto hour : {13u, 14u, 15u, 16u}) state.buckets[at(1, hour, 0)].events = 1;
    // The candidate lies in the 13:00 interval, which no case keeps.
    state.audit_candidates.push_back({"config_update", 1, at(1, 13, 5), false});
    ScanSummary summary;
    summary.files = 2;
    summary.scanned_from = at(1, 14, 37);
    summary.scanned_to = at(1, 16, 30);
    summary.stopped_inside_file = true;
    summary.complete_from = c.boundary;
    drop_partial_intervals(state, summary);
    std::vector<std::string> starts;
    for (const auto& [start, bucket] : state.buckets) starts.push_back(format::format_datetime_seconds(start));
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(compact(scanned_json(summary)), c.scanned);
    // A dropped interval takes its audit moments with it.
    EXPECT_TRUE(build_notable(state.buckets, state.audit_candidates, {}, false).empty());
  }
}

// Every error, start and finish counts as a separate record, so `events` is their sum.
Buckets one_bucket(NaiveDateTime start, std::uint64_t errors, std::uint64_t starts, std::uint64_t finishes) {
  Buckets buckets;
  auto& b = buckets[start];
  b.events = errors + starts + finishes;
  b.errors = errors;
  b.session_starts = starts;
  b.session_finishes = finishes;
  return buckets;
}

// Errors are scaled to an hour before the comparison, whereas the session threshold grows with the
// step for a day but does not shrink for ten minutes.
TEST(TimelineNotable, ErrorSpikeAndRestartThresholds) {
  struct Case {
    TimelineStep step;
    std::uint64_t spike_per_hour;
    std::uint64_t errors;
    std::uint64_t starts;
    std::uint64_t finishes;
    std::string moments;
  };
  // `per_hour` is passed in ready-made, so each case states the rounded figure it expects instead
  // of computing it the way the code does.
  const auto spike = [](std::uint64_t errors, std::uint64_t per_hour, std::uint64_t threshold, const char* start) {
    return std::string(R"({"at":")") + start + R"(","detail":"Ошибок в интервале: )" + std::to_string(errors) +
           " — в пересчёте на час это " + std::to_string(per_hour) + " (округлено вверх) при пороге " +
           std::to_string(threshold) +
           R"(. Посмотрите события уровня Error за этот интервал (search_events).","errors":)" +
           std::to_string(errors) + R"(,"errors_per_hour":)" + std::to_string(per_hour) + R"(,"kind":"error_spike"})";
  };
  const auto restart = [](std::uint64_t finishes, std::uint64_t starts, std::uint64_t threshold, const char* start) {
    return std::string(R"({"at":")") + start + R"(","detail":"Разом завершилось сеансов: )" +
           std::to_string(finishes) + ", входов за тот же интервал: " + std::to_string(starts) +
           " (порог для интервала — " + std::to_string(threshold) +
           R"(). Похоже на массовый обрыв — типичный след перезапуска рабочего процесса rphost. Проверьте по )"
           R"(кластеру и системному журналу, был ли перезапуск.","kind":"rphost_restart_sign","session_finishes":)" +
           std::to_string(finishes) + R"(,"session_starts":)" + std::to_string(starts) + "}";
  };
  const char* hour = "2024-03-01T10:00:00";
  const char* day = "2024-03-01T00:00:00";
  // The error threshold must be exceeded, not just reached. 9 errors in ten minutes make 54 an
  // hour, above 50; 21 errors in a day round up to 1, above 0 but not above 1. A restart sign
  // needs 10 finishes for an hour or ten minutes and 24 * 10 = 240 for a day, and at least twice
  // as many finishes as starts: 240 against 120 passes, against 121 it does not. No errors means
  // no spike, even with a threshold of zero.
  const std::vector<Case> cases = {
      {TimelineStep::Hour, 50, 51, 0, 0, "[" + spike(51, 51, 50, hour) + "]"},
      {TimelineStep::Hour, 50, 50, 0, 0, "[]"},
      {TimelineStep::TenMinutes, 50, 9, 0, 0, "[" + spike(9, 54, 50, hour) + "]"},
      {TimelineStep::Day, 0, 21, 0, 0, "[" + spike(21, 1, 0, day) + "]"},
      {TimelineStep::Day, 1, 21, 0, 0, "[]"},
      {TimelineStep::Hour, 0, 0, 0, 0, "[]"},
      {TimelineStep::Day, 50, 0, 120, 240, "[" + restart(240, 120, 240, day) + "]"},
      {TimelineStep::Day, 50, 0, 120, 239, "[]"},
      {TimelineStep::Day, 50, 0, 121, 240, "[]"},
      {TimelineStep::TenMinutes, 50, 0, 5, 10, "[" + restart(10, 5, 10, hour) + "]"},
      {TimelineStep::Hour, 0, 1, 0, 10, "[" + spike(1, 1, 0, hour) + "," + restart(10, 0, 10, hour) + "]"},
  };
  for (const auto& c : cases) {
    TimelineArgs args;
    args.step = c.step;
    args.error_spike_per_hour = c.spike_per_hour;
    // The key must lie on the step's grid, so a day starts at midnight.
    const auto start = c.step == TimelineStep::Day ? at(1, 0, 0) : at(1, 10, 0);
    EXPECT_EQ(compact(build_notable(one_bucket(start, c.errors, c.starts, c.finishes), {}, args, true)), c.moments)
        << c.errors << " errors, " << c.finishes << " finishes";
  }
}

// Both intervals have 20 finishes and no starts, and the last argument says that the walk was cut.
// The oldest interval then loses its restart sign but keeps its error spike, 60 being above the
// default 50.
TEST(TimelineNotable, OldestIntervalOfACutWalkHasNoRestartSign) {
  auto buckets = one_bucket(at(1, 10, 0), 60, 0, 20);
  buckets.merge(one_bucket(at(1, 11, 0), 0, 0, 20));
  const auto moments = build_notable(buckets, {}, TimelineArgs{}, false);
  ASSERT_EQ(moments.size(), 2u);
  EXPECT_EQ(moments[0]["kind"], "error_spike");
  EXPECT_EQ(moments[1]["kind"], "rphost_restart_sign");
  EXPECT_EQ(moments[1]["at"], "2024-03-01T11:00:00");
}

TEST(TimelineNotable, ApplicationsMergeIntoMarks) {
  const auto buckets = one_bucket(at(1, 12, 0), 0, 0, 0);
  struct Case {
    const char* what;
    std::vector<AuditCandidate> candidates;
    std::string moments;  // at/kind/session/count of each moment
  };
  // The 60 seconds run from a mark's first record, not its latest: 12:01:05 is only 35 s after the
  // second record but 65 s after the first, so it opens a new mark. A mark is reported at its last
  // record, so a background record that joins moves it to 12:00:20. One that comes 61 s after the
  // mark began, or before it, stands alone and shows no session. Marks of the same second are
  // ordered by session. A candidate whose interval is not shown gives nothing.
  const std::vector<Case> cases = {
      {"window from the first record",
       {{"config_update", 5, at(1, 12, 0, 0), false},
        {"config_update", 5, at(1, 12, 0, 30), false},
        {"config_update", 5, at(1, 12, 1, 5), false}},
       "12:00:30 config_update 5 2; 12:01:05 config_update 5 1; "},
      {"background joins a live mark of another session",
       {{"config_update", 5, at(1, 12, 0, 0), false}, {"config_update", 77, at(1, 12, 0, 20), true}},
       "12:00:20 config_update 5 2; "},
      {"background too late makes its own mark",
       {{"config_update", 5, at(1, 12, 0, 0), false}, {"config_update", 77, at(1, 12, 1, 1), true}},
       "12:00:00 config_update 5 1; 12:01:01 config_update - 1; "},
      {"background before the mark is alone",
       {{"infobase_restore", 77, at(1, 12, 0, 0), true}, {"infobase_restore", 5, at(1, 12, 0, 10), false}},
       "12:00:00 infobase_restore - 1; 12:00:10 infobase_restore 5 1; "},
      {"same second, two sessions",
       {{"config_update", 9, at(1, 12, 0, 0), false}, {"config_update", 3, at(1, 12, 0, 0), false}},
       "12:00:00 config_update 3 1; 12:00:00 config_update 9 1; "},
      {"outside the shown intervals", {{"config_update", 5, at(1, 13, 0, 0), false}}, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    // Cuts the moment down to time, kind, session and count. The first 11 characters are the date
    // with its `T`; the count is what follows the last colon and blank in the detail, without the
    // closing period.
    for (const auto& m : build_notable(buckets, c.candidates, TimelineArgs{}, true)) {
      const std::string at_text = m["at"];
      const std::string detail = m["detail"];
      got += at_text.substr(11) + " " + std::string(m["kind"]) + " " +
             (m.contains("session") ? std::to_string(m["session"].get<std::uint64_t>()) : "-") + " " +
             detail.substr(detail.rfind(": ") + 2, detail.size() - detail.rfind(": ") - 3) + "; ";
    }
    EXPECT_EQ(got, c.moments) << c.what;
  }
  const auto detail = build_notable(buckets, {{"infobase_restore", 5, at(1, 12, 0, 0), false}}, {}, true);
  EXPECT_EQ(detail[0]["detail"], "Загрузка информационной базы из файла завершилась. Записей журнала об этом применении: 1.");
}

// The ordered pass joins background records exactly as comparing every
// record with every live mark would.
TEST(TimelineNotable, BackgroundRecordsJoinTheNearestLiveMarkInOnePass) {
  // With a fixed seed, the round number in a failure message is enough to find the same candidates
  // again.
  std::uint64_t seed = 7;
  const auto next = [&](std::uint64_t below) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % below;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<AuditCandidate> candidates;
    for (int i = 0; i < 200; ++i) {
      const std::string kind = next(4) == 0 ? "infobase_restore" : "config_update";
      // All moments fall in the first 1800 seconds after 12:00, so the single interval made below
      // covers them and none is left out for lack of one. 200 records in that span sit close
      // enough for many marks to compete.
      const auto second = static_cast<unsigned>(next(1800));
      // A braced list is evaluated from left to right, which keeps the order of the draws the same
      // everywhere.
      candidates.push_back({kind, next(5), at(1, 12, second / 60, second % 60), next(2) == 0});
    }
    // Every pair compared: the nearest live mark begun at most 60 s before,
    // the first in mark order among equally near ones.
    std::vector<AuditCandidate> live;
    std::vector<AuditCandidate> background;
    for (const auto& c : candidates) (c.background ? background : live).push_back(c);
    // The grouping itself is shared with the code under test. What is worked out independently
    // here is which mark a background record joins.
    auto marks = group_audit_marks(live);
    std::vector<AuditCandidate> alone;
    for (const auto& c : background) {
      AuditMark* best = nullptr;
      for (auto& mark : marks) {
        if (mark.kind != c.kind || mark.first > c.at || c.at.seconds - mark.first.seconds > 60) continue;
        // The strict comparison keeps the earlier mark when two are equally near.
        if (best == nullptr || c.at.seconds - mark.first.seconds < c.at.seconds - best->first.seconds) best = &mark;
      }
      if (best == nullptr) {
        alone.push_back(c);
        continue;
      }
      // Only the count and the last moment change. `first` stays, so records that join do not
      // lengthen the window for later ones.
      best->count += 1;
      // Background records come in random order, so a later one in the list may be older than the
      // mark's last record.
      best->last = std::max(best->last, c.at);
    }
    // Records that found no mark are grouped among themselves only after all have been tried, so
    // they never attract a background record that a live mark would take.
    auto own = group_audit_marks(alone);
    marks.insert(marks.end(), own.begin(), own.end());
    // A multiset ignores the order of the marks but still notices a mark made twice or missing
    // once.
    std::multiset<std::string> expected;
    for (const auto& m : marks) {
      expected.insert(format::format_datetime_seconds(m.last) + " " + m.kind + " " + std::to_string(m.count) +
                      (m.live ? " " + std::to_string(m.session) : ""));
    }

    Buckets buckets;
    buckets[at(1, 12, 0)].events = 1;
    std::multiset<std::string> made;
    for (const auto& m : build_notable(buckets, candidates, TimelineArgs{}, true)) {
      const std::string detail = m["detail"];
      // The count is the last word of the detail; subtracting 2 leaves out the blank before it and
      // the period after it.
      const auto count = detail.substr(detail.rfind(' ') + 1, detail.size() - detail.rfind(' ') - 2);
      made.insert(std::string(m["at"]) + " " + std::string(m["kind"]) + " " + count +
                  (m.contains("session") ? " " + std::to_string(m["session"].get<std::uint64_t>()) : ""));
    }
    ASSERT_EQ(made, expected) << "round " << round;
  }
}

TEST(TimelineNotable, MomentsOrderedByTimeThenKind) {
  TextLog log;
  std::vector<Ev> events;
  // 51 is one more than the default threshold of 50 errors an hour.
  for (int i = 0; i < 51; ++i) events.push_back({.when = "20240301100000", .level = 'E'});
  events.push_back({.when = "20240301100000", .event = testing::kConfigUpdate, .session = 4});
  // Deleting an extension is reported as a configuration update. Five minutes after the first one
  // it is past the 60-second window and makes its own mark.
  events.push_back({.when = "20240301100500", .event = testing::kExtensionDelete, .session = 4});
  // The start of a restore gives no moment, which is why only three are expected.
  events.push_back({.when = "20240301100600", .event = testing::kRestoreStart, .session = 4});
  log.file("20240301000000.lgp", events);
  const auto r = run(log.path(), Value::object(), testing::still_env());
  ASSERT_TRUE(r) << r.error().human_message;
  const auto& notable = (*r)["notable"];
  ASSERT_EQ(notable.size(), 3u);
  // The spike is dated by its interval's start, the same 10:00:00 as the update. The tie is
  // settled by kind in alphabetical order.
  EXPECT_EQ(notable[0]["kind"], "config_update");
  EXPECT_EQ(notable[0]["at"], "2024-03-01T10:00:00");
  EXPECT_EQ(notable[1]["kind"], "error_spike");
  EXPECT_EQ(notable[2]["kind"], "config_update");
  EXPECT_EQ(notable[2]["at"], "2024-03-01T10:05:00");
  EXPECT_EQ(notable[2]["session"], 4);
}

}  // namespace
}  // namespace qel_eventlog_server::tools::timeline
