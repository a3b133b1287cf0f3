// The read test over an hour file of a gigabyte, through the program: it
// reads in bounded memory, and the job methods stay answered while it runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "e2e_process.hpp"
#include "support/techlog_generator.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using qel_base::json::Value;
using testing::ServerProcess;

constexpr std::uint64_t gigabyte = 1ULL << 30;

class E2eLargeFile : public ::testing::Test {
 protected:
  // One file for the whole suite: writing a gigabyte takes a while.
  static void SetUpTestSuite() {
    root_ = fs::path(::testing::TempDir()) / ("qel_techlog_large_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    tree_ = testing::generate_techlog_tree(root_ / "logs",
                                           {.process_dirs = {"rphost_1"}, .hours = 1, .bytes_per_file = gigabyte});
  }
  static void TearDownTestSuite() {
    fs::remove_all(root_);
    tree_.reset();
  }

  static void initialize(ServerProcess& server) {
    server.send(testing::initialize_request(1, tree_->root, root_ / "index" / "techlog.duckdb"));
    ASSERT_TRUE(server.reply().contains("result"));
  }

  static inline fs::path root_;
  static inline std::optional<testing::GeneratedTree> tree_;
};

TEST_F(E2eLargeFile, ReadTestCountsAGigabyteFileUnderA256MbAddressSpaceCap) {
  ASSERT_GE(tree_->files.front().complete_bytes, gigabyte);
  // Thread stacks are reserved address space, one per core for the job pool:
  // small stacks keep the cap about the memory the read takes, on any machine.
  ServerProcess server(root_ / "stderr-capped.txt",
                       {.address_space_limit = 256ULL << 20, .stack_limit = 1ULL << 20});
  initialize(server);
  server.send(testing::tool_call(2, "test.read_techlog", Value::object()));
  const auto reply = server.reply();
  ASSERT_TRUE(reply.contains("result")) << reply << server.error_text();
  const auto& counts = reply.at("result").at("structuredContent");
  EXPECT_EQ(counts.at("records_sampled"), tree_->files.front().records);
  Value by_event = Value::object();
  for (const auto& [name, count] : tree_->files.front().by_event) by_event[name] = count;
  EXPECT_EQ(counts.at("by_event_type"), by_event);
}

TEST_F(E2eLargeFile, JobStatusIsAnsweredWhileTheReadTestRuns) {
  ServerProcess server(root_ / "stderr-status.txt", {});
  initialize(server);
  server.send(testing::tool_call(2, "test.read_techlog", Value::object()));
  server.send(testing::request_line(3, "qel/job_status", R"({"job_id":"6f9619ff-8b86-4011-b42d-00cf4fc964ff"})"));
  const auto first = server.reply();
  const auto second = server.reply();
  EXPECT_EQ(first.at("id"), 3) << "the status waited behind the read of a gigabyte";
  EXPECT_EQ(first.at("error").at("data").at("qel_code"), "QEL_E_JOB_NOT_FOUND");
  EXPECT_EQ(second.at("id"), 2);
  EXPECT_TRUE(second.contains("result")) << second;
}

}  // namespace
}  // namespace qel_techlog_server
