// The built program indexes a tree: tools/call index_techlog, then
// qel/job_status until the job is final.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "qel_base/json.hpp"
#include "qel_platform/testing/built_program.hpp"
#include "support/techlog_generator.hpp"
#include "support/temp_dir.hpp"

namespace qel_techlog_server {
namespace {

using qel_base::json::Value;

// A server child spoken to one request at a time; its standard error goes
// to the test's.
class Session {
 public:
  Session() {
    if (::pipe(in_.data()) != 0 || ::pipe(out_.data()) != 0) std::abort();
    const char* program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_[0], 0);
      ::dup2(out_[1], 1);
      for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
      ::setenv("QEL_MCP_WORKLOAD", "background", 1);
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in_[0]);
    ::close(out_[1]);
  }
  ~Session() {
    ::close(in_[1]);
    ::close(out_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // One request and its reply line; null when the server ended.
  Value ask(int id, const std::string& method, const Value& params) {
    const auto line = Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
    if (::write(in_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    while (true) {
      const auto feed = buffer_.find('\n');
      if (feed != std::string::npos) {
        auto reply = qel_base::json::parse(buffer_.substr(0, feed));
        buffer_.erase(0, feed + 1);
        return reply ? *reply : Value(nullptr);
      }
      std::array<char, 4096> chunk{};
      const auto n = ::read(out_[0], chunk.data(), chunk.size());
      if (n <= 0) return nullptr;
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  std::array<int, 2> in_{}, out_{};
  pid_t pid_ = -1;
  std::string buffer_;
};

TEST(E2eIndexTool, IndexesATreeAndReportsTheJobUntilDone) {
  testing::TempDir dir;
  const auto tree = testing::generate_techlog_tree(dir.path() / "logs", {});
  Session server;
  const Value config = {{"mcp_id", "1c-techlog"},
                        {"version", "0.1"},
                        {"techlog_dir", tree.root.string()},
                        {"index_db_path", (dir.path() / "index" / "techlog.duckdb").string()}};
  auto init = server.ask(1, "initialize", {{"protocolVersion", "2024-11-05"}, {"_meta", {{"qel_config", config}}}});
  ASSERT_TRUE(init.contains("result")) << init.dump();

  auto call = server.ask(2, "tools/call", {{"name", "index_techlog"}, {"arguments", {{"max_read_bytes", 1000000}}}});
  ASSERT_TRUE(call.contains("result")) << call.dump();
  const auto& handle = call["result"]["structuredContent"];
  EXPECT_EQ(handle["total_files"], tree.files.size());

  // The job runs on the pool while the loop answers. Polls are spaced a
  // little, so a loaded machine does not use up the polls before the job
  // ends; no clock is read here.
  Value job;
  for (int id = 3; id < 100000; ++id) {
    if (id > 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job = server.ask(id, "qel/job_status", {{"job_id", handle["job_id"]}});
    ASSERT_TRUE(job.contains("result")) << job.dump();
    const auto state = job["result"]["state"].get<std::string>();
    if (state != "pending" && state != "running") break;
  }
  const auto& result = job["result"];
  EXPECT_EQ(result["state"], "done") << result.dump();
  EXPECT_EQ(result["processed_files"], tree.files.size());
  EXPECT_EQ(result["append_stop"], "end");
  EXPECT_EQ(result["read_bytes"], tree.bytes);
  EXPECT_EQ(result["progress"], 1.0);
  EXPECT_TRUE(result.contains("file_bytes"));
}

}  // namespace
}  // namespace qel_techlog_server
