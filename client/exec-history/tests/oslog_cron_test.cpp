/*
 * Covers the path of operating system events into stored moments: a source reads events, a filter
 * keeps the serious ones, repeats are folded, and the rest is written together with a bookmark.
 * The first tests call the text, filter and fold functions directly with events made by ev(). The
 * OslogRound tests run the whole round over a folder of event files and check the store with SQL.
 * All of them share one parsed dictionary, which supplies the explanations in titles and details.
 * Folding depends on labels, levels, arrival order and time stamps, so most cases vary just one of
 * these.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "oslog/fold.hpp"
#include "oslog_fixture.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::oslog {
namespace {

using qel_observability::Level;
using testing::EventSpec;

// This is 2024-05-01 12:34:56 UTC, the time that appears in the expected texts below.
constexpr std::int64_t kMay1 = 1'714'566'896;

// Makes an event of the System channel with a fixed record number. A message and data are separate
// inputs, so a test can leave the message out and see what the texts take from the data.
OsEvent ev(std::string source, std::optional<std::uint32_t> code, std::int64_t ts,
           OsEventLevel level = OsEventLevel::Error, std::optional<std::string> message = std::nullopt,
           std::string data = "") {
  return {.channel = "System", .source = std::move(source), .data = std::move(data), .record_id = "1",
          .message = std::move(message), .code = code, .ts = ts, .level = level};
}

// Parsed once and kept for the whole run, so that entries found in it stay valid for as long as a
// test holds a pointer to them.
const File& dictionary() {
  static const File file = parse_dictionary(builtin_dictionary()).value();
  return file;
}

TEST(Texts, TitleDetailsAndTime) {
  EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00 UTC");
  // A time beyond the calendar is shown as its plain number instead of failing.
  EXPECT_EQ(utc_text(INT64_MAX), std::to_string(INT64_MAX));
  // The text is cut at the line break and trimmed on both sides, which also removes the carriage
  // return.
  EXPECT_EQ(first_line("  a b \r\nc"), "a b");
  // There is no code and no message, and the first line of the data is empty, so only the source
  // is left for the title.
  const auto e = ev("Outlook", std::nullopt, 0, OsEventLevel::Error, std::nullopt, "\nsecond");
  EXPECT_EQ(event_title(e, nullptr), "Outlook");
  const auto kp = ev("Kernel-Power", 41, 0, OsEventLevel::Critical, "  текст  ");
  const Entry* entry = lookup_entry(dictionary(), kp);
  EXPECT_EQ(event_title(kp, entry), "Kernel-Power 41: Неожиданная перезагрузка");
  // The message is trimmed, and the empty data adds no section of its own.
  EXPECT_EQ(event_details(kp, entry, {}),
            "Пояснение: " + entry->hint + "\nЖурнал: System, запись 1\nСообщение:\nтекст");
}

TEST(Filter, WarningsOnlyFromWatchedSources) {
  // The list comes from the source itself, so the test follows the names that are really watched.
  const std::vector<std::string> watched = WindowsSource("System", 1, {}).watched_sources();
  ASSERT_EQ(watched.size(), 14u);
  auto warning = [](std::string s) { return ev(std::move(s), 1, 0, OsEventLevel::Warning); };
  EXPECT_TRUE(keep_event(warning("ntfs"), watched));
  // A named SQL Server instance is recognized by the part before its own name, but the bare
  // "MSSQL" is not on the list.
  EXPECT_TRUE(keep_event(warning("MSSQL$SQL2019"), watched));
  EXPECT_FALSE(keep_event(warning("MSSQL"), watched));
  EXPECT_FALSE(keep_event(warning("Outlook"), watched));
  // The list restricts warnings only; an error is kept even from a source that isn't watched.
  EXPECT_TRUE(keep_event(ev("Outlook", 1, 0, OsEventLevel::Error), watched));
}

TEST(Moments, MoreThanTenRepeatsFoldIntoOne) {
  std::vector<OsEvent> ten, eleven;
  // The spelling alternates between "DISK" and "disk". The events fold only if case is ignored
  // when they are grouped.
  for (int i = 0; i < 11; ++i) {
    auto e = ev(i % 2 ? "DISK" : "disk", 7, kMay1 + i);
    if (i < 10) ten.push_back(e);
    eleven.push_back(e);
  }
  // Ten repeats stay ten moments, and the eleventh turns them all into one.
  EXPECT_EQ(cron::build_moments(ten, dictionary()).size(), 10u);
  const auto folded = cron::build_moments(eleven, dictionary());
  ASSERT_EQ(folded.size(), 1u);
  // A folded moment carries the time of its last repeat, here ten seconds after the first, while
  // the details name both ends.
  EXPECT_EQ(folded[0].ts, kMay1 + 10);
  EXPECT_EQ(folded[0].source, "disk");
  EXPECT_EQ(folded[0].kind, "oslog");
  EXPECT_EQ(folded[0].level, "error");
  EXPECT_EQ(folded[0].title, "disk 7: Ошибка контроллера диска — повторилось 11 раз");
  EXPECT_NE(folded[0].details->find("Повторов: 11, первое 2024-05-01 12:34:56 UTC, последнее 2024-05-01 12:35:06 UTC"),
            std::string::npos);
}

TEST(Moments, LabelsMaskWhatChangesFromRepeatToRepeat) {
  // Each pair is a log line and the label it must share with its repeats. A leading time stamp,
  // with its zone and bracketed process number, is removed, while numbers, long hexadecimal values
  // and addresses inside the text become "#". Quoted literals are masked in a STATEMENT line but
  // not in an ERROR line, where they may name something. Masking too little keeps repeats apart,
  // and masking too much would join different errors, so both sides have cases: "abc12345z" and
  // "std::string" must survive.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-28 20:00:01.123 UTC [4242] WARNING:  there is no transaction in progress",
       "WARNING:  there is no transaction in progress"},
      {"2026-12-28T20:00:01+03:00 [7-1] user=a,db=b LOG:  checkpoint", "user=a,db=b LOG:  checkpoint"},
      {"[12] ERROR: disk 3 of 4 failed", "ERROR: disk # of # failed"},
      {"UTC first", "UTC first"},
      {"12345", "#"},
      {"", ""},
      {"DETAIL:  Key (_idrref)=(\\x0a5adce9b1c24f07) already exists.", "DETAIL:  Key (_idrref)=(#) already exists."},
      {"DETAIL:  Key (_fld12_rrref)=(0a5adce9-b1c2-4f07-a3d1-00155d01c80e) exists", "DETAIL:  Key (_fld12_rrref)=(#) exists"},
      {"STATEMENT:  SELECT 'it''s 1C', 'x' FROM t", "STATEMENT:  SELECT #, # FROM t"},
      {"ERROR:  'quoted' 12 stays", "ERROR:  'quoted' # stays"},
      {"mapped at 0x7f1c2a4b, ip 0x1f, key deadbeef1234, token abc12345z", "mapped at #, ip #, key #, token abc12345z"},
      // Names stay whole, their digits included; a number's unit stays by it.
      {"ERROR:  relation \"_inforg1234\" does not exist", "ERROR:  relation \"_inforg1234\" does not exist"},
      {"could not connect to server pgmaster01 after 30ms", "could not connect to server pgmaster01 after #ms"},
      {"at 2026-12-28T20:00:01 on sda1", "at #-#-#T#:#:# on sda1"},
      // A backend's temporary files and a client's IPv6 address are values.
      {"ERROR:  could not write to file \"base/pgsql_tmp/pgsql_tmp4242.7\": No space left on device",
       "ERROR:  could not write to file \"base/pgsql_tmp/pgsql_tmp#.#\": No space left on device"},
      {"FATAL:  no pg_hba.conf entry for host \"2001:db8::15\", user \"u\"", "FATAL:  no pg_hba.conf entry for host \"#\", user \"u\""},
      {"connection received: host=::1 port=5432", "connection received: host=# port=#"},
      {"from fe80:0:0:0:202:b3ff:fe1e:8329 via std::string at 12:00:01", "from # via std::string at #:#:#"},
  };
  // The line is printed on failure, because the loop hides which pair was wrong.
  for (const auto& [line, label] : cases) EXPECT_EQ(fold::masked_label(line), label) << line;
  std::vector<OsEvent> burst;
  // Twelve lines that differ in time, milliseconds and process number. They fold only because the
  // label drops all three.
  for (int i = 0; i < 12; ++i) {
    burst.push_back(ev("postgres", std::nullopt, kMay1 + i, OsEventLevel::Warning,
                       fmt::format("2024-05-01 12:34:{:02}.{:03} UTC [{}] WARNING:  there is no transaction in progress", i, i, 100 + i)));
  }
  const auto folded = cron::build_moments(burst, dictionary());
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_TRUE(folded[0].title.ends_with(" — повторилось 12 раз")) << folded[0].title;
}

// A step of three moments: each line's moment by level first, then by
// arrival; a group that gives way folds before it goes into the summary,
// and once a line is in the summary none of its level or a lower one that
// comes later has a moment.
TEST(Moments, PastTheBoundTheMostSevereComeFirst) {
  // Room for three moments, so that the eight lines below must compete for it.
  fold::MomentFold fold(dictionary(), "System", 3);
  const auto line = [](std::int64_t ts, OsEventLevel level, std::string text) {
    return ev("app", std::nullopt, kMay1 + ts, level, std::move(text));
  };
  // The order matters: the error and the warnings come first and take the places, and then three
  // critical lines claim them. The later error and warning find a summary that already holds their
  // level or a higher one, so they go straight into it.
  fold.add({line(0, OsEventLevel::Error, "error one"), line(1, OsEventLevel::Warning, "warning one"),
            line(2, OsEventLevel::Warning, "warning one"), line(3, OsEventLevel::Critical, "critical one"),
            line(4, OsEventLevel::Critical, "critical two"), line(5, OsEventLevel::Critical, "critical three"),
            line(6, OsEventLevel::Error, "error two"), line(7, OsEventLevel::Warning, "warning two")});
  std::vector<std::string> titles;
  for (const auto& m : fold.moments()) titles.push_back(m.title);
  // The three critical lines hold the three places and the summary comes on top of them. It counts
  // lines, not kinds: two of "warning one" and one each of "error one", "error two" and "warning
  // two" make five.
  EXPECT_EQ(titles, (std::vector<std::string>{"app: critical one", "app: critical two", "app: critical three",
                                              "System: ещё 5 событий сверх 3 записей за раунд"}));
  const auto summary = fold.moments().back();
  // The summary takes the level of the most severe line in it, so an error isn't hidden behind a
  // warning.
  EXPECT_EQ(summary.level, "error");
  // Kinds are listed by count first, so the warning seen twice leads; among those seen once,
  // errors come before warnings.
  EXPECT_NE(summary.details->find("\nЧаще всего:\napp: warning one — 2\napp: error one — 1\napp: error two — 1\napp: warning two — 1"),
            std::string::npos)
      << *summary.details;
}

// The summary's tally of kinds, full, gives the room of a warning before
// that of an error as rare, and names the errors before the warnings as
// frequent, whatever their order by name.
TEST(Moments, TheSummaryKeepsAndNamesTheMostSevereOfTheRare) {
  // With room for one moment, the critical line takes it and all the others end up in the summary.
  fold::MomentFold fold(dictionary(), "System", 1);
  const auto line = [](std::int64_t ts, OsEventLevel level, std::string text) {
    return ev("app", std::nullopt, kMay1 + ts, level, std::move(text));
  };
  // The first error is counted from its first line, so its count stays exact.
  std::vector<OsEvent> lines{line(0, OsEventLevel::Critical, "critical one"), line(1, OsEventLevel::Error, "a error")};
  // With the error before them, 63 different warnings make 64 kinds, which fills the tally.
  for (int i = 0; i < 63; ++i) lines.push_back(line(2 + i, OsEventLevel::Warning, fmt::format("warning{:02}", i)));
  // The 65th kind needs room, and a warning gives it up.
  lines.push_back(line(70, OsEventLevel::Error, "z error"));
  fold.add(std::move(lines));
  const auto summary = fold.moments().back();
  // "z error" is reported as at least 1, because a kind that enters a full tally may have been
  // counted and dropped before. Its place right after "a error" shows that it wasn't sorted among
  // the warnings.
  EXPECT_NE(summary.details->find("\nЧаще всего:\napp: a error — 1\napp: z error — не меньше 1\napp: warning"),
            std::string::npos)
      << *summary.details;
}

// Core dumps of one process fold, though each is written by a helper unit
// of its own, and name the process that dumped.
TEST(Moments, CoreDumpsOfOneProcessFoldAndNameIt) {
  std::vector<OsEvent> dumps;
  for (int i = 0; i < 11; ++i) {
    // The process number in the text and the unit name differ in each dump, and eleven is one more
    // than may stay apart. Grouping by either value would leave eleven moments.
    OsEvent e = ev("systemd-coredump", std::nullopt, kMay1 + i, OsEventLevel::Error,
                   fmt::format("Process {} (rphost) of user 999 dumped core.", 4200 + i));
    e.journal = true;
    e.unit = fmt::format("systemd-coredump@0-{}-0.service", 4300 + i);
    dumps.push_back(std::move(e));
  }
  const auto folded = cron::build_moments(dumps, dictionary());
  ASSERT_EQ(folded.size(), 1u);
  // The details name the process that crashed, taken from the message, and not the helper unit
  // that wrote the line.
  EXPECT_NE(folded[0].details->find("\nПроцесс: rphost\n"), std::string::npos) << *folded[0].details;
}

// After the clock stepped back: a line stamped ahead of the step's start is
// a moment of its own, and no moment that holds lines of the clock's time
// takes its stamp, the summary past the bound neither.
TEST(Moments, ALineStampedAheadIsAMomentOfItsOwnAndLendsNoTime) {
  // Three hours ahead, far past the start of the step, which is set to 100 seconds after kMay1.
  constexpr std::int64_t kAhead = 3 * 3600;
  // The start is given in microseconds, and so the lines below carry usec as well as ts.
  fold::MomentFold fold(dictionary(), "System", 2, (kMay1 + 100) * 1'000'000);
  const auto line = [](std::int64_t ts, std::string text) {
    OsEvent e = ev("app", std::nullopt, kMay1 + ts, OsEventLevel::Error, std::move(text));
    e.usec = e.ts * 1'000'000;
    return e;
  };
  std::vector<OsEvent> lines;
  // Eleven lines of ordinary time fold into one moment, which must end at second 10 and not take
  // the later stamp.
  for (int i = 0; i < 11; ++i) lines.push_back(line(i, "disk error"));
  // The same text again, but stamped ahead: it must not become the twelfth repeat.
  lines.push_back(line(kAhead, "disk error"));
  lines.push_back(line(kAhead + 1, "late error"));
  // Arrives after the two places are taken and joins "late error" in the summary.
  lines.push_back(line(20, "other error"));
  fold.add(std::move(lines));
  std::vector<std::pair<std::int64_t, std::string>> moments;
  for (const auto& m : fold.moments()) moments.emplace_back(m.ts - kMay1, m.title);
  // The summary holds stamps 20 and kAhead + 1 but is dated 20, so it sorts between the other two.
  // Dating it by its latest line would put a moment into the future and move it to the end.
  EXPECT_EQ(moments, (std::vector<std::pair<std::int64_t, std::string>>{
                         {10, "app: disk error — повторилось 11 раз"},
                         {20, "System: ещё 2 событий сверх 2 записей за раунд"},
                         {kAhead, "app: disk error"}}));
}

TEST(Moments, SortedByTimeKeepingGroupOrder) {
  // Time decides first, so "c" leads. "a" and "b" share a time and keep the order of their groups,
  // which puts "a" first although "b" arrived earlier.
  const auto out = cron::build_moments({ev("b", 1, 5), ev("a", 1, 5), ev("c", 1, 1)}, dictionary());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].source, "c");
  EXPECT_EQ(out[1].source, "a");
  EXPECT_EQ(out[2].source, "b");
}

// A round over a temporary folder of event files, with one System source, a fixed clock and a
// pause that is only recorded. Tests add events, run the round and query the store, and may
// replace the sources or the store beforehand.
class OslogRound : public testing::StoreTest {
 protected:
  OslogRound() {
    clock_->set_unix_seconds(kMay1 + 600);
    task_.store_path = store_path();
    task_.version = "0.0.1";
    task_.sources.push_back(std::make_unique<WindowsSource>("System", kMaxEvents, folder_.reader()));
    task_.dictionary = dictionary();
    task_.config.is_service = true;
    task_.clock = clock_;
    // Records the length of each pause instead of sleeping, so retries can be counted and take no
    // time.
    task_.pause = [this](std::chrono::nanoseconds d) { pauses_.push_back(d); };
  }
  // Gives the first value of a query as text; no row and NULL both give an empty string. It uses
  // the task's own store, so a round must have opened it or the test must have set it first.
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(task_.store->connection(), sql.c_str(), -1, &st, nullptr);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  // Declared before the task, so it is destroyed after it: the sources in the task read through
  // this folder's reader.
  testing::EventFolder folder_{dir_.path() / "events"};
  OslogTask task_;
  std::vector<std::chrono::nanoseconds> pauses_;
  qel_observability::testing::ScopedCapture log_;
};

TEST_F(OslogRound, WritesMomentsAndBookmarkThenReadsOnlyNewEvents) {
  folder_.add({.record_id = 1});
  folder_.add({.record_id = 2, .level = 3, .provider = "Outlook", .event_id = "5"});
  // Both events are read, but the Outlook warning comes from a source that isn't watched and is
  // dropped.
  EXPECT_EQ(cron::round(task_), (OslogRoundCounters{.read = 2, .kept = 1, .written = 1}));
  // The bookmark passes the dropped event too; otherwise each later round would read it again.
  EXPECT_EQ(scalar("SELECT value FROM meta WHERE key = 'oslog.bookmark.System'"), "2");
  EXPECT_EQ(scalar("SELECT title FROM moments WHERE kind = 'oslog'"), "Kernel-Power 41: Неожиданная перезагрузка");
  folder_.add({.record_id = 3});
  // Only record 3 lies past the bookmark, so the second round reads one event and the store then
  // holds two moments.
  EXPECT_EQ(cron::round(task_).read, 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM moments"), "2");
  const auto done = log_->find(Level::Info, "qel::oslog", "oslog round: source done");
  ASSERT_TRUE(done);
  // The event found is that of the first round, hence bookmark 2 and not 3.
  EXPECT_EQ(done->field_text("bookmark"), "2");
}

TEST_F(OslogRound, FailedWriteLeavesTheBookmarkWithItsMoments) {
  folder_.add({.record_id = 1});
  // The store is opened here with a stepping clock of its own, before the round can open one, so
  // that waiting for the lock runs out without real time passing.
  task_.store.emplace(open_store(std::make_shared<testing::SteppingClock>()));
  // Three attempts are allowed, with a pause of ten seconds between them.
  task_.config.busy_retry = {std::chrono::seconds(10), 3};
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store_path().c_str(), &other), SQLITE_OK);
  // A second connection takes the write lock at once and holds it, so the round can read events
  // but can't store them.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(cron::round(task_).failed_sources, 1u);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Three attempts have two pauses between them; there is none after the last.
  EXPECT_EQ(pauses_.size(), 2u);
  EXPECT_TRUE(log_->contains(Level::Warn, "qel::oslog", "oslog round: source failed"));
  // Neither the bookmark nor the moment was stored. A bookmark alone would make the next round
  // skip the event and lose it.
  EXPECT_EQ(scalar("SELECT count(*) FROM meta WHERE key = 'oslog.bookmark.System'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM moments"), "0");
  // With the lock gone, the same event is read again and written.
  EXPECT_EQ(cron::round(task_).written, 1u);
}

// PostgreSQL on Windows files its LOG lines as information events: the
// ones the dictionary explains become moments at their row's level, in
// either language, and the rest are dropped.
// Of the default event source and of a second cluster's own.
TEST_F(OslogRound, PostgresInformationEventsOnWindowsAreKeptWhereTheDictionaryExplainsThem) {
  folder_.clear("Application");
  task_.sources.clear();
  task_.sources.push_back(std::make_unique<WindowsSource>("Application", kMaxEvents, folder_.reader()));
  // Shared by both providers, so record numbers keep rising within the one channel.
  std::uint64_t id = 0;
  const auto postgres = [&](std::string provider, std::string_view message) {
    folder_.add({.record_id = ++id, .level = 4, .provider = std::move(provider), .event_id = "0", .channel = "Application",
                 .data = fmt::format("<Data>{}</Data>", message)});
  };
  // Each provider files three lines, and the dictionary explains two of them. The checkpoint start
  // has no entry and is dropped, which leaves 2 × 2 = 4 moments.
  for (const char* provider : {"PostgreSQL", "PostgreSQL 15"}) {
    postgres(provider, "СООБЩЕНИЕ:  контрольные точки происходят слишком часто (через 9 сек.)");
    postgres(provider, "LOG:  database system was not properly shut down; automatic recovery in progress");
    postgres(provider, "LOG:  checkpoint starting: time");
  }
  EXPECT_EQ(cron::round(task_).written, 4u);
  // The inner query sorts by title, so the joined text doesn't depend on the order of writing. The
  // levels come from the dictionary, since the events themselves are all informational.
  EXPECT_EQ(scalar("SELECT group_concat(title || ' ' || level, ' | ') FROM (SELECT title, level FROM moments ORDER BY title)"),
            "PostgreSQL 0: PostgreSQL был остановлен аварийно error | PostgreSQL 0: Слишком частые контрольные точки warning | "
            "PostgreSQL 15 0: PostgreSQL был остановлен аварийно error | PostgreSQL 15 0: Слишком частые контрольные точки warning");
}

TEST_F(OslogRound, MissingChannelFailsOnlyItsSource) {
  // The folder has no such channel, so this source fails while the System source before it works.
  task_.sources.push_back(std::make_unique<WindowsSource>("Application", kMaxEvents, folder_.reader()));
  folder_.add({.record_id = 1});
  const auto counters = cron::round(task_);
  EXPECT_EQ(counters.failed_sources, 1u);
  // The failure is counted, yet the other source's moment is still written and the round reports
  // that it finished.
  EXPECT_EQ(counters.written, 1u);
  EXPECT_TRUE(log_->contains(Level::Info, "qel::oslog", "oslog round finished"));
}

}  // namespace
}  // namespace qel_exec_history::oslog
