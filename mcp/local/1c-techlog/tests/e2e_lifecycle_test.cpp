// How the program ends: with an output nobody reads, and at the end of its
// input while a job waits for the index.
#include <gtest/gtest.h>

#include "e2e_process.hpp"
#include "indexer/duckdb/connection.hpp"
#include "support/techlog_generator.hpp"
#include "support/temp_dir.hpp"

namespace qel_techlog_server {
namespace {

using qel_base::json::Value;
using testing::ServerProcess;

TEST(E2eLifecycle, AClosedOutputEndsWithTheErrorLineAndExitCodeOne) {
  testing::TempDir dir;
  ServerProcess server(dir.path() / "stderr.txt", {});
  server.close_output();
  server.send(testing::request_line(1, "shutdown"));
  server.close_input();
  const auto status = server.wait_ended(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(server.error_text().find("\nError: write: Broken pipe\n"), std::string::npos) << server.error_text();
}

TEST(E2eLifecycle, EndOfInputEndsTheProgramWhileAJobWaitsForTheIndexLock) {
  testing::TempDir dir;
  testing::generate_techlog_tree(dir.path() / "logs", {.hours = 1, .records_per_file = 5});
  const auto index_path = dir.path() / "index" / "techlog.duckdb";
  std::filesystem::create_directories(index_path.parent_path());
  // Held by this process, the file's lock makes every open of the job fail and wait to retry.
  auto open_files = indexer::duckdb::OpenFiles::create();
  auto holder = indexer::duckdb::Connection::open(*open_files, index_path, {.max_memory = "64MB", .threads = 1});
  ASSERT_TRUE(holder) << holder.error().message;

  ServerProcess server(dir.path() / "stderr.txt", {});
  server.send(testing::initialize_request(1, dir.path() / "logs", index_path));
  ASSERT_TRUE(server.reply().contains("result"));
  server.send(testing::tool_call(2, "index_techlog", Value::object()));
  const auto handle = server.reply();
  ASSERT_EQ(handle.at("result").at("structuredContent").at("type"), "qel_job_handle") << handle;
  server.close_input();
  // The retries would wait about 16 s in all; the launcher kills a server
  // after 5 s. The watchdog sits between the two.
  const auto status = server.wait_ended(std::chrono::seconds(10));
  ASSERT_TRUE(status) << "still running 10 s after the end of its input";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.error_text();
}

}  // namespace
}  // namespace qel_techlog_server
