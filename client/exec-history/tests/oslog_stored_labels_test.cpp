// The moments an earlier build stored without their labels: the next OS-log
// round gives them theirs, once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::oslog {
namespace {

void run_sql(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Each moment's title and its label ("-" for none).
std::map<std::string, std::string> labels_of(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT title, coalesce(label, '-') FROM moments", -1, &st, nullptr);
  std::map<std::string, std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class StoredLabels : public testing::StoreTest {};

// A folded moment, a moment of one line, an explained one, one whose first
// line its details cut and one of a Windows event's code, as the build
// before this one stored them in a store of schema 11: the round labels the
// unexplained ones from their first lines as the history masks a line (the
// event by its code), leaves the explained one to its explanation and the
// cut one to its title, and does it once.
TEST_F(StoredLabels, MomentsStoredBeforeGetTheirLabelsOnce) {
  const auto dictionary = parse_dictionary(builtin_dictionary()).value();
  const std::int64_t t = 1'798'000'000;
  const auto line = [&](std::string source, std::string message, std::int64_t at, std::string channel = "System") {
    return OsEvent{.channel = std::move(channel), .source = std::move(source), .record_id = std::to_string(at),
                   .message = std::move(message), .ts = at, .level = OsEventLevel::Error, .journal = true,
                   .usec = at * 1'000'000, .identity = "s:" + std::to_string(at)};
  };
  std::vector<OsEvent> events;
  for (int i = 0; i < 12; ++i) events.push_back(line("postgres", "ERROR:  could not connect after attempt " + std::to_string(56'264 + i), t + i));
  events.push_back(line("postgres", "ERROR:  could not open file \"base/16384/2619\": No such file or directory", t + 20));
  events.push_back(line("kernel", "Out of memory: Killed process 4242 (rphost) total-vm:8123456kB", t + 30));
  events.push_back(line("postgres", "ERROR:  " + std::string(5'000, 'x'), t + 40));
  auto windows = line("Backup Agent", "Job 17 failed at step 3", t + 50, "Application");
  windows.journal = false;
  windows.code = 4242;
  events.push_back(windows);
  auto moments = cron::build_moments(std::move(events), dictionary);
  for (auto& m : moments) m.label.reset();
  {
    auto store = open_store();
    ASSERT_TRUE(qel_metrics_store::moments::write_moments(store, moments));
  }
  run_sql(store_path(), "ALTER TABLE moments DROP COLUMN label; PRAGMA user_version = 11");

  OslogTask task;
  task.store_path = store_path();
  task.version = "0.0.1";
  task.config.is_service = true;
  task.clock = qel_platform::system_clock();
  task.dictionary = dictionary;
  cron::round(task);
  const std::map<std::string, std::string> wanted = {
      {"postgres: ERROR:  could not connect after attempt 56275 — повторилось 12 раз", "ERROR:  could not connect after attempt #"},
      {"postgres: ERROR:  could not open file \"base/16384/2619\": No such file or directory",
       "ERROR:  could not open file \"base/#/#\": No such file or directory"},
      {"kernel: Нехватка памяти: ядро убило процесс сервера 1С", "-"},
      {"postgres: ERROR:  " + std::string(112, 'x'), "-"},
      {"Backup Agent 4242: Job 17 failed at step 3", "4242"},
  };
  EXPECT_EQ(labels_of(store_path()), wanted);

  // Once: a label taken off again stays off.
  run_sql(store_path(), "UPDATE moments SET label = NULL");
  cron::round(task);
  for (const auto& [title, label] : labels_of(store_path())) EXPECT_EQ(label, "-") << title;
}

}  // namespace
}  // namespace qel_exec_history::oslog
