// The OS-log history's tests over a journal of the test's own (see
// own_journald.hpp): each test runs itself again in a mount namespace of
// its own and rounds over that journal there; the kernel's lines, the old
// ones and those of a clock that was wrong come from systemd-journal-remote,
// and accounts in and out of the group systemd-journal are forked children.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "history_fixture.hpp"
#include "own_journal_run.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_history::oslog::own_journal {

inline constexpr std::string_view kTemplateUnit = "srv1cv8-8.3.24.1467@default.service";

// The OS-log moments of the store at `path`: `first` (a column), the title
// and the details of each, in time order.
inline std::vector<std::vector<std::string>> oslog_moment_rows(const fs::path& path, const std::string& first) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT " + first + ", title, coalesce(details, '') FROM moments WHERE kind = 'oslog' ORDER BY ts, title, id";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::vector<std::vector<std::string>> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < 3; ++i) row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class OwnJournal : public testing::StoreTest {
 protected:
  OwnJournal() {
    task_.store_path = store_path();
    task_.version = "0.0.1";
    task_.config.is_service = true;
    task_.clock = qel_platform::system_clock();
    task_.pause = [](std::chrono::nanoseconds) {};
    task_.dictionary = parse_dictionary(builtin_dictionary()).value();
  }

  // Level, title and details of each moment, in time order.
  std::vector<std::vector<std::string>> moments() { return moment_rows("level"); }
  // The same with the moment's time (Unix seconds) in place of its level.
  std::vector<std::vector<std::string>> stamped_moments() { return moment_rows("ts"); }

  std::vector<std::vector<std::string>> moment_rows(const std::string& first) { return oslog_moment_rows(task_.store_path, first); }

  // A round as if it began `ahead` after the machine's clock, so that the
  // clock passes entries stamped ahead without the test waiting for it;
  // the journal stamps what the test writes by the machine's clock, behind
  // the round's.
  OslogRoundCounters round_ahead(std::chrono::microseconds ahead) {
    fake_clock_->set(std::chrono::system_clock::now() + ahead);
    task_.clock = fake_clock_;
    return cron::round(task_);
  }

  OslogTask task_;
  std::shared_ptr<qel_platform::testing::FakeClock> fake_clock_ = std::make_shared<qel_platform::testing::FakeClock>();
};

// "… — повторилось 12 раз": 12; 1 for a moment of one event.
inline std::uint64_t repeats(const std::string& title) {
  const auto at = title.rfind(" — повторилось ");
  return at == std::string::npos ? 1 : std::stoull(title.substr(at + std::string_view(" — повторилось ").size()));
}

// A moment a test wants: its level, its title, a piece of its details and,
// when given, one its details must not hold.
struct WantedMoment {
  std::string level;
  std::string title;
  std::string in_details;
  std::string not_in_details;
};

// The moments (level, title, details) are those wanted, compared by title:
// moments of one second may come in either order.
inline void expect_moments(std::vector<std::vector<std::string>> rows, std::vector<WantedMoment> wanted) {
  std::ranges::stable_sort(rows, {}, [](const auto& row) { return row[1]; });
  std::ranges::stable_sort(wanted, {}, &WantedMoment::title);
  ASSERT_EQ(rows.size(), wanted.size()) << (rows.empty() ? "no moment" : "first: " + rows[0][1]);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& want = wanted[i];
    EXPECT_EQ(rows[i][0], want.level) << i;
    EXPECT_EQ(rows[i][1], want.title) << i;
    EXPECT_NE(rows[i][2].find(want.in_details), std::string::npos) << rows[i][2];
    if (!want.not_in_details.empty()) {
      EXPECT_EQ(rows[i][2].find(want.not_in_details), std::string::npos) << rows[i][2];
    }
  }
}

// Runs `body` as an account, in the groups given, in a child and gives its
// exit code. journald keeps the entries of an ordinary account (not of
// nobody) in a file of the account's own.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kOrdinary = 4242;

inline int as_account(uid_t uid, const std::function<bool()>& body, std::vector<gid_t> groups = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The record ids the moments name ("Журнал: System, запись 1714…").
inline std::vector<std::string> record_ids(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    const auto at = row[2].find(", запись ");
    if (at != std::string::npos) ids.push_back(row[2].substr(at + 15, row[2].find('\n', at) - at - 15));
  }
  return ids;
}

inline bool all_different(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  return std::ranges::adjacent_find(ids) == ids.end();
}

inline Exported kernel_line(std::int64_t usec, const char* priority, std::string message) {
  return {usec, {{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", priority}, {"MESSAGE", std::move(message)}}};
}

inline Exported manager_line(std::int64_t usec, const char* priority, std::string unit, std::string message) {
  return {usec, {{"_UID", "0"}, {"_COMM", "systemd"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", priority},
                 {"UNIT", std::move(unit)}, {"MESSAGE", std::move(message)}}};
}

}  // namespace qel_exec_history::oslog::own_journal
