// The journal entries of the OS-log history's scenes that its tests over a
// journal of their own write (see own_journald.hpp), and what the moments
// of a scene must show: PostgreSQL's lines as its syslog road files them
// (each line of a message an entry of its own with the message's number, at
// the priority its severity maps to: LOG 6, WARNING 5, ERROR 4, FATAL 3,
// PANIC 2), and a run of errors stamped ahead of the clock before it
// stepped back.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oslog_own_journal.hpp"

namespace qel_exec_history::oslog::own_journal {

struct PgLine {
  int pid;
  const char* priority;
  std::string message;
};

// The lines of one message: "[<number>-<part>] <text>".
inline std::vector<PgLine> pg_message(int pid, int number, const char* priority, const std::vector<std::string>& texts) {
  std::vector<PgLine> out;
  for (std::size_t part = 0; part < texts.size(); ++part) {
    out.push_back({pid, priority, fmt::format("[{}-{}] {}", number, part + 1, texts[part])});
  }
  return out;
}

inline std::vector<PgLine> pg_joined(std::vector<std::vector<PgLine>> parts) {
  std::vector<PgLine> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::vector<PgLine> pg_repeated(int count, const std::function<std::vector<PgLine>(int)>& make) {
  std::vector<std::vector<PgLine>> parts;
  for (int i = 0; i < count; ++i) parts.push_back(make(i));
  return pg_joined(std::move(parts));
}

// A deadlock's lines in English and as PostgreSQL's Russian catalogue writes them.
inline const std::vector<std::string> kDeadlock = {
    "ERROR:  deadlock detected",
    "DETAIL:  Process 4242 waits for ShareLock on transaction 7001; blocked by process 4243.",
    "\tProcess 4243 waits for ShareLock on transaction 7000; blocked by process 4242.",
    "HINT:  See server log for query details.",
    "CONTEXT:  while updating tuple (0,1) in relation \"_reference12\"",
    "STATEMENT:  UPDATE _reference12 SET _description = 'x' WHERE _idrref = '\\x0a5a'"};
inline const std::vector<std::string> kDeadlockInRussian = {
    "ОШИБКА:  обнаружена взаимоблокировка",
    "ПОДРОБНОСТИ:  Процесс 4242 ожидает в режиме ShareLock блокировку \"транзакция 7001\"; заблокирован процессом 4243.",
    "\tПроцесс 4243 ожидает в режиме ShareLock блокировку \"транзакция 7000\"; заблокирован процессом 4242.",
    "ПОДСКАЗКА:  Подробности запроса смотрите в протоколе сервера.",
    "КОНТЕКСТ:  при изменении кортежа (0,1) в отношении \"_reference12\"",
    "ОПЕРАТОР:  UPDATE _reference12 SET _description = 'x' WHERE _idrref = '\\x0a5a'"};

// The prefix goes before each line but the one a line break in the DETAIL began.
inline std::vector<PgLine> pg_deadlock(int pid, int number, const std::string& prefix, const std::vector<std::string>& texts = kDeadlock) {
  std::vector<std::string> lines;
  for (const auto& text : texts) lines.push_back(text.starts_with('\t') ? text : prefix + text);
  return pg_message(pid, number, "4", lines);
}

// The entry of a PostgreSQL line as its syslog road writes it, under the
// server's syslog_ident.
inline Exported pg_entry(const PgLine& line, std::int64_t usec, const std::string& ident = "postgres") {
  return {usec,
          {{"_UID", "105"}, {"_PID", std::to_string(line.pid)}, {"SYSLOG_IDENTIFIER", ident}, {"SYSLOG_PID", std::to_string(line.pid)},
           {"PRIORITY", line.priority}, {"MESSAGE", line.message}}};
}

// The entries of PostgreSQL's lines, a millisecond apart from `t`.
inline std::vector<Exported> pg_entries(const std::vector<PgLine>& lines, std::int64_t t, const std::string& ident = "postgres") {
  std::vector<Exported> entries;
  for (const auto& line : lines) entries.push_back(pg_entry(line, t + static_cast<std::int64_t>(entries.size()) * 1000, ident));
  return entries;
}

inline constexpr const char* kPgDeadlock = "postgres: Взаимоблокировка в PostgreSQL";
inline constexpr const char* kPgCheckpoints = "postgres: Слишком частые контрольные точки — повторилось 15 раз";
inline constexpr const char* kPgCrash = "postgres: PostgreSQL был остановлен аварийно";
inline constexpr const char* kPgOutOfMemory = "postgres: Нехватка памяти PostgreSQL";
// What the moment of a message closed before its lines ended says.
inline constexpr std::string_view kMayBeMissing = "\nСтроки сообщения могли не попасть в историю";


// A server's crash recovery, its checkpoint warnings and a deadlock, its
// processes from `pid` on.
inline std::vector<PgLine> pg_server(int pid) {
  return pg_joined({pg_message(pid, 1, "6", {"LOG:  database system was interrupted; last known up at 2026-12-30 11:58:01 UTC"}),
                    pg_message(pid, 2, "6", {"LOG:  database system was not properly shut down; automatic recovery in progress"}),
                    pg_message(pid, 3, "6", {"LOG:  redo starts at 0/1A2B3C4D"}),
                    pg_repeated(15, [=](int i) {
                      return pg_message(pid + 1, i + 1, "6",
                                        {fmt::format("LOG:  checkpoints are occurring too frequently ({} seconds apart)", 8 + i),
                                         "HINT:  Consider increasing the configuration parameter \"max_wal_size\"."});
                    }),
                    pg_deadlock(pid + 2, 7, "")});
}

// The moments of that server's lines under the syslog identifier `ident`.
inline std::vector<WantedMoment> pg_server_moments(const std::string& ident) {
  const auto titled = [&](const char* title) { return ident + std::string(title).substr(std::string_view("postgres").size()); };
  return {{"error", titled(kPgCrash), "automatic recovery"},
          {"warning", titled(kPgCheckpoints), "max_wal_size"},
          {"error", titled(kPgDeadlock), "\nHINT:  See server log for query details.\nCONTEXT:  while updating tuple"}};
}

// 1,500 server processes under load, whose first lines the syslog road
// brings before any of their other lines: more messages than a round holds
// open at once. An out of memory, a PANIC and a deadlock come first.
struct LateLines {
  std::vector<PgLine> lines;
  std::uint64_t duplicates = 0;  // of the other processes' unique-key violations
};

inline LateLines heads_before_their_lines() {
  constexpr int kProcesses = 1'500;
  constexpr int kFirst = 10'000;
  const auto message_of = [](int pid) {
    const std::string prefix = fmt::format("2026-12-30 12:00:00.123 UTC [{}] ", pid);
    if (pid == kFirst) {
      return pg_message(pid, 1, "4", {prefix + "ERROR:  out of memory",
                                      prefix + "DETAIL:  Failed on request of size 1048576 in memory context \"ExecutorState\".",
                                      prefix + "STATEMENT:  SELECT * FROM _reference12 ORDER BY _description"});
    }
    if (pid == kFirst + 1) {
      return pg_message(pid, 1, "2", {prefix + "PANIC:  could not write to file \"pg_wal/xlogtemp.1\": No space left on device",
                                      prefix + "CONTEXT:  writing WAL of transaction 7002"});
    }
    if (pid == kFirst + 2) return pg_deadlock(pid, 1, prefix);
    return pg_message(pid, 1, "4", {prefix + "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"",
                                    prefix + fmt::format("DETAIL:  Key (_idrref)=(\\x{:04x}) already exists.", pid),
                                    prefix + "STATEMENT:  INSERT INTO _reference12 (_idrref) VALUES ($1)"});
  };
  LateLines out;
  std::vector<PgLine> rest;
  for (int pid = kFirst; pid < kFirst + kProcesses; ++pid) {
    auto lines = message_of(pid);
    out.lines.push_back(lines.front());
    rest.insert(rest.end(), lines.begin() + 1, lines.end());
    out.duplicates += pid > kFirst + 2 ? 1 : 0;
  }
  out.lines.insert(out.lines.end(), rest.begin(), rest.end());
  return out;
}

// The moments (level or time, title, details) of those lines: the messages
// closed early say that lines may be missing and how many of them they do
// not show, no line goes on another process's message, and every violation
// is counted.
inline void expect_late_lines_counted(const std::vector<std::vector<std::string>>& rows, const LateLines& scene) {
  const std::vector<std::pair<std::string, std::size_t>> closed_early = {
      {kPgOutOfMemory, 2}, {"postgres: Не удалось записать файл", 1}, {kPgDeadlock, kDeadlock.size() - 1}};
  for (const auto& [title, late] : closed_early) {
    const auto row = std::ranges::find_if(rows, [&](const auto& r) { return r[1] == title; });
    ASSERT_NE(row, rows.end()) << title;
    EXPECT_TRUE((*row)[2].ends_with(fmt::format("{}\nСтрок сообщения не показано: {}", kMayBeMissing, late))) << (*row)[2];
  }
  std::uint64_t counted = 0;
  for (const auto& row : rows) {
    std::set<std::string> pids;
    for (auto at = row[2].find(" UTC ["); at != std::string::npos; at = row[2].find(" UTC [", at + 1)) {
      pids.insert(row[2].substr(at + 6, row[2].find(']', at) - at - 6));
    }
    EXPECT_LE(pids.size(), 1u) << row[2];
    if (row[1].find("duplicate key value") != std::string::npos) counted += repeats(row[1]);
  }
  EXPECT_EQ(counted, scene.duplicates);
}

// A run of errors of a backup service stamped an hour ahead of `now`, a
// line apart by 100 µs; `texts` labels among them, each text `chars` long
// beyond its words.
inline Exported ahead_line(std::int64_t now, std::size_t i, std::size_t chars, std::size_t texts) {
  static const std::vector<std::string> kinds = {"backup of /var/lib/1c failed", "upload to the archive failed", "cleanup of /tmp/1c failed"};
  const std::string padding = chars == 0 ? std::string() : ", " + std::string(chars, 'x');
  return {now + 3600 * kSecond + static_cast<std::int64_t>(i) * 100,
          {{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "backupd"}, {"PRIORITY", "3"},
           {"MESSAGE", fmt::format("{}: attempt {}{}", kinds[i % texts], i, padding)}}};
}

// After the clock stepped back an hour, at the true time a minute before
// `now`: a disk fails, its file system goes read-only and the 1C server
// dumps core.
struct TrueTime {
  std::vector<Exported> entries;
  std::vector<std::pair<std::int64_t, std::string>> incidents;  // time (µs) and text
};

inline TrueTime after_the_step(std::int64_t now) {
  const std::int64_t t = now - 60 * kSecond;
  const std::string unit = "srv1cv83.service";
  TrueTime out;
  out.incidents = {{t + 1 * kSecond, "blk_update_request: I/O error, dev sda, sector 2048"},
                   {t + 2 * kSecond, "EXT4-fs (sda1): Remounting filesystem read-only"},
                   {t + 3 * kSecond, unit + ": Failed with result 'core-dump'."}};
  out.entries = {{t, {{"_UID", "104"}, {"SYSLOG_IDENTIFIER", "chronyd"}, {"PRIORITY", "4"},
                      {"MESSAGE", "System clock was stepped by -3600.000231 seconds"}}},
                 kernel_line(out.incidents[0].first, "3", out.incidents[0].second),
                 kernel_line(out.incidents[1].first, "2", out.incidents[1].second),
                 manager_line(out.incidents[2].first, "4", unit, out.incidents[2].second)};
  return out;
}

// The moments (time, title, details) after the step: each true-time
// incident a moment within a second of its time, and the run's `lines`
// counted once, folded by their `texts` labels.
inline void expect_each_in_its_time(const std::vector<std::vector<std::string>>& rows, const TrueTime& step, std::int64_t now,
                                    std::size_t lines, std::size_t texts) {
  for (const auto& [usec, text] : step.incidents) {
    const auto own = std::ranges::find_if(rows, [&](const auto& row) { return row[2].ends_with("\n" + text); });
    ASSERT_NE(own, rows.end()) << text;
    EXPECT_LE(std::abs(std::stoll((*own)[0]) - usec / kSecond), 1) << text;
  }
  std::size_t ahead_moments = 0;
  std::uint64_t ahead_lines = 0;
  for (const auto& row : rows) {
    if (std::stoll(row[0]) <= now / kSecond + 60) continue;
    ++ahead_moments;
    ahead_lines += repeats(row[1]);
  }
  EXPECT_LE(ahead_moments, 10 * texts);
  EXPECT_EQ(ahead_lines, lines);
}

}  // namespace qel_exec_history::oslog::own_journal
