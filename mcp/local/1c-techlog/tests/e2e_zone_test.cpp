// Zoned times through the program on a server whose zone keeps summer time:
// both halves see an instant with the offset of its own date.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e_process.hpp"
#include "support/techlog_generator.hpp"
#include "support/temp_dir.hpp"

namespace qel_techlog_server {
namespace {

using namespace std::chrono;
using qel_base::json::Value;
using testing::ServerProcess;

const Value& structured(const Value& reply) { return reply.at("result").at("structuredContent"); }

// Polls until the job is final; the short pause keeps a loaded machine from
// using up the polls first.
Value wait_for_job(ServerProcess& server, const Value& job_id) {
  Value status;
  for (int id = 100; id < 100000; ++id) {
    server.send(testing::request_line(id, "qel/job_status", qel_base::json::write_compact(Value{{"job_id", job_id}})));
    status = server.reply().at("result");
    const auto state = status.at("state").get<std::string>();
    if (state != "pending" && state != "running") break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return status;
}

TEST(E2eZone, WindowsInUtcSelectTheLocalHoursOfTheirOwnDateInBothHalves) {
  testing::TempDir dir;
  const auto logs = dir.path() / "logs";
  // 10:00 local on a winter and on a summer day in Berlin: 09:00 and 08:00 UTC.
  const auto winter = testing::generate_techlog_tree(
      logs, {.process_dirs = {"rphost_1"}, .first_hour = format::timestamp::LocalDateTime{local_days{2024y / 1 / 15} + 10h},
             .hours = 1, .records_per_file = 30, .seed = 1});
  const auto summer = testing::generate_techlog_tree(
      logs, {.process_dirs = {"rphost_1"}, .first_hour = format::timestamp::LocalDateTime{local_days{2024y / 7 / 15} + 10h},
             .hours = 1, .records_per_file = 40, .seed = 2});

  ServerProcess server(dir.path() / "stderr.txt", {.environment = {{"TZ", "Europe/Berlin"}}});
  server.send(testing::initialize_request(1, logs, dir.path() / "index" / "techlog.duckdb"));
  ASSERT_TRUE(server.reply().contains("result"));

  struct Case {
    const char* from;
    const char* to;
    std::uint64_t records;
  };
  const Case cases[] = {
      {"2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z", winter.files.front().records},
      {"2024-07-15T08:00:00Z", "2024-07-15T09:00:00Z", summer.files.front().records},
      {"2024-07-15T10:00:00+02:00", "2024-07-15T11:00:00+02:00", summer.files.front().records},
  };
  int id = 2;
  for (const auto& c : cases) {
    server.send(testing::tool_call(id++, "index_techlog", Value{{"from", c.from}, {"to", c.to}}));
    const auto handle = structured(server.reply());
    EXPECT_EQ(handle.at("total_files"), 1) << c.from << " selects the file of its local hour";
    EXPECT_EQ(wait_for_job(server, handle.at("job_id")).at("state"), "done") << server.error_text();

    server.send(testing::tool_call(id++, "search_events", Value{{"from", c.from}, {"to", c.to}, {"limit", 1}}));
    const auto found = server.reply();
    ASSERT_TRUE(found.contains("result")) << found;
    EXPECT_EQ(structured(found).at("total_matches"), c.records) << c.from;
  }
}

}  // namespace
}  // namespace qel_techlog_server
