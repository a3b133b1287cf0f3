// PostgreSQL's messages that come whole, more of them open at once than a
// round holds (see oslog_scenes.hpp), and what their moments must show.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "oslog_late_scenes.hpp"
#include "oslog_message_text.hpp"

namespace qel_exec_history::oslog::own_journal {

// A message whose moment a world checks: its process, its title and its
// lines of the round.
struct CheckedMessage {
  int pid;
  std::string title;
  std::vector<PgLine> lines;
};

// The lines of a world, and its messages whose moments it checks.
struct WholeScene {
  std::vector<PgLine> lines;
  std::vector<CheckedMessage> incidents;
};

inline const std::vector<std::string>* row_of(const std::vector<std::vector<std::string>>& rows, const CheckedMessage& m) {
  const auto row = std::ranges::find_if(rows, [&](const auto& r) { return r[1].starts_with(m.title) && prefixed_pids(r[2]).contains(std::to_string(m.pid)); });
  return row == rows.end() ? nullptr : &*row;
}

// Ten errors of relations of their own, each whole, then 2,990 backends
// that each write their WARNING of a crash whole.
inline WholeScene whole_messages_of_a_crash() {
  WholeScene w;
  for (int i = 0; i < 10; ++i) {
    const int pid = 30'000 + i;
    const std::string prefix = pid_prefix(pid);
    const std::string error = fmt::format("ERROR:  relation \"t_{}\" does not exist", static_cast<char>('a' + i));
    auto lines = pg_message(pid, 1, "4", {prefix + error, prefix + fmt::format("STATEMENT:  SELECT * FROM t_{}", static_cast<char>('a' + i))});
    w.lines.insert(w.lines.end(), lines.begin(), lines.end());
    w.incidents.push_back({pid, "postgres: " + error, std::move(lines)});
  }
  for (int pid = 30'010; pid < 33'000; ++pid) {
    const std::string prefix = pid_prefix(pid);
    const auto lines = pg_message(pid, 1, "5",
                                  {prefix + "WARNING:  terminating connection because of crash of another server process",
                                   prefix + "DETAIL:  The postmaster has commanded this server process to roll back the current transaction and exit.",
                                   prefix + "HINT:  In a moment you should be able to reconnect to the database and repeat your command."});
    w.lines.insert(w.lines.end(), lines.begin(), lines.end());
  }
  return w;
}

// A whole deadlock, then 1,100 failed logins, each with its DETAIL.
inline WholeScene a_deadlock_then_failed_logins() {
  WholeScene w;
  auto deadlock = pg_deadlock(40'000, 3, pid_prefix(40'000));
  w.lines = deadlock;
  w.incidents.push_back({40'000, kPgDeadlock, std::move(deadlock)});
  for (int pid = 40'001; pid <= 41'100; ++pid) {
    const std::string prefix = pid_prefix(pid);
    const auto lines = pg_message(pid, 1, "3",
                                  {prefix + "FATAL:  password authentication failed for user \"usr1cv8\"",
                                   prefix + "DETAIL:  Connection matched pg_hba.conf line 95: \"host all all 0.0.0.0/0 md5\""});
    w.lines.insert(w.lines.end(), lines.begin(), lines.end());
  }
  return w;
}

// A message that the lines of its process bring whole, three processes
// each: 21 lines, four lines of 3,000 characters, a deadlock whose
// STATEMENT is long.
inline WholeScene repeats_of_long_messages() {
  WholeScene w;
  const auto add = [&](const std::string& title, const std::function<std::vector<std::string>(const std::string&)>& texts, int first) {
    for (int pid = first; pid < first + 3; ++pid) {
      const std::string prefix = pid_prefix(pid);
      std::vector<std::string> lines = texts(prefix);
      auto message = pg_message(pid, 1, "4", lines);
      w.lines.insert(w.lines.end(), message.begin(), message.end());
      w.incidents.push_back({pid, title, std::move(message)});
    }
  };
  add("postgres: ERROR:  function f_balance() does not exist", [](const std::string& prefix) {
    std::vector<std::string> lines = {prefix + "ERROR:  function f_balance() does not exist"};
    for (int i = 1; i <= 20; ++i) lines.push_back(prefix + fmt::format("CONTEXT:  PL/pgSQL function f_step_{}() line {} at PERFORM", i, i));
    return lines;
  }, 50'000);
  add("postgres: ERROR:  canceling statement due to statement timeout", [](const std::string& prefix) {
    std::vector<std::string> lines;
    for (const char c : {'w', 'x', 'y', 'z'}) {
      std::string line = prefix + (lines.empty() ? "ERROR:  canceling statement due to statement timeout; " : "STATEMENT:  SELECT ");
      line += std::string(3000 - line.size(), c);
      lines.push_back(std::move(line));
    }
    return lines;
  }, 50'100);
  add(kPgDeadlock, [](const std::string& prefix) {
    std::vector<std::string> lines;
    for (const auto& text : kDeadlock) lines.push_back(text.starts_with('\t') ? text : prefix + text);
    lines.back() += " AND _fld IN (" + std::string(2400, '7') + ")";
    return lines;
  }, 50'200);
  return w;
}

// A message's lines, numbered unless `number` is none.
inline std::vector<PgLine> message_of(int pid, int number, const std::vector<std::string>& texts) {
  if (number > 0) return pg_message(pid, number, "4", texts);
  std::vector<PgLine> out;
  for (const auto& text : texts) out.push_back({pid, "4", text});
  return out;
}

// An error with its detail, a statement of `sql` lines (the first on the
// STATEMENT line, some of the others indented) and its hint.
inline std::vector<PgLine> statement_message(int pid, int number, int sql) {
  const std::string prefix = pid_prefix(pid);
  std::vector<std::string> texts = {prefix + "ERROR:  canceling statement due to statement timeout",
                                    prefix + "DETAIL:  while locking tuple (3,7) in relation \"_reference12\"",
                                    prefix + "STATEMENT:  SELECT"};
  for (int i = 1; i < sql; ++i) {
    texts.push_back(i % 3 == 0 ? fmt::format("\t_fld{} AS c{},", i, i) : fmt::format("    T1._fld{}rref, T1._fld{}_type,", i, i));
  }
  texts.push_back(prefix + "HINT:  Consider a shorter statement.");
  return message_of(pid, number, texts);
}

// Each checked message shows every line of it or counts exactly those it
// does not show, and no moment says lines may be missing: every line came
// in order, however many messages were open.
inline void expect_whole_messages(const std::vector<std::vector<std::string>>& rows, const WholeScene& w) {
  for (const auto& m : w.incidents) {
    SCOPED_TRACE(fmt::format("process {}: {}", m.pid, m.title));
    const auto* row = row_of(rows, m);
    ASSERT_NE(row, nullptr);
    expect_lines_or_their_count((*row)[2], m.lines, m.lines.size(), false);
  }
  for (const auto& row : rows) EXPECT_EQ(row[2].find(kMayBeMissing), std::string::npos) << row[1];
}

}  // namespace qel_exec_history::oslog::own_journal
