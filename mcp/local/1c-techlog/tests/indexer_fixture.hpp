// A fresh folder for one index, a context with a fake clock, and a way to
// put events in through the appender.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "indexer/context.hpp"
#include "indexer/duckdb/appender.hpp"
#include "indexer/local_time.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "support/id_columns.hpp"

namespace qel_techlog_server::indexer::testing {

// Local wall time with no zone attached. The parts are added as durations to the date's midnight,
// so an hour of 24 would land on the next day.
inline local_time::LocalDateTime at(int year, unsigned month, unsigned day, unsigned hour, unsigned minute = 0,
                                    unsigned second = 0) {
  using namespace std::chrono;
  const auto date = local_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return local_time::LocalDateTime{date + hours{hour} + minutes{minute} + seconds{second}};
}

struct Event {
  local_time::LocalDateTime datetime;
  std::string event_name = "CALL";
  std::uint64_t duration_us = 1;
  std::string process_dir = "rphost_100";
  std::string log_file = "24052113.log";
  std::string props = "{}";
};

class IndexFixture : public ::testing::Test {
 protected:
  IndexFixture() {
    static std::atomic<unsigned> counter{0};
    // The process id separates test programs that run side by side, and the counter separates
    // fixtures within one program, so their folders differ.
    dir_ = std::filesystem::temp_directory_path() /
           ("qel_indexer_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    context_.open_files = duckdb::OpenFiles::create();
    context_.clock = clock_;
    context_.random = qel_platform::system_random();
    // Waits are only recorded, so retry delays can be checked exactly and cost no time.
    context_.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    context_.diagnostics = [this](std::string_view text) { lines_.emplace_back(text); };
  }
  // Members of derived classes are already destroyed here, so a connection held by a subclass
  // closes before its file is deleted.
  ~IndexFixture() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path index_path() const { return dir_ / "techlog.duckdb"; }

  // Writes the events through one appender. The asserts return from this function only; the
  // calling test runs on after a failure.
  static void insert(duckdb::Connection& connection, const std::vector<Event>& events) {
    auto appender = duckdb::Appender::create(connection, "techlog_events");
    ASSERT_TRUE(appender) << appender.error().message;
    for (const auto& e : events) {
      // Values go in by position, so the order must be that of the table's columns, where the
      // duration comes before the event name, unlike in Event.
      ASSERT_TRUE(appender->append(local_time::to_db(e.datetime)));
      ASSERT_TRUE(appender->append(e.duration_us));
      ASSERT_TRUE(appender->append(std::string_view(e.event_name)));
      ASSERT_TRUE(appender->append(std::string_view("INFO")));
      ASSERT_TRUE(appender->append(std::string_view(e.process_dir)));
      ASSERT_TRUE(appender->append(std::string_view(e.log_file)));
      ASSERT_TRUE(appender->append(std::string_view(e.props)));
      ASSERT_TRUE(appender->append(std::string_view("[]")));
      ASSERT_TRUE(qel_techlog_server::testing::append_ids(*appender, e.props));
      ASSERT_TRUE(appender->end_row());
    }
    ASSERT_TRUE(appender->close());
  }

  // Returns the first cell, or -1 when the query fails or the cell has no value, so an expected
  // count of 0 cannot pass by accident.
  static std::int64_t count(duckdb::Connection& connection, std::string_view sql) {
    auto result = connection.query(sql);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? result->int64(0, 0).value_or(-1) : -1;
  }

  std::filesystem::path dir_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  IndexContext context_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> lines_;
};

}  // namespace qel_techlog_server::indexer::testing
