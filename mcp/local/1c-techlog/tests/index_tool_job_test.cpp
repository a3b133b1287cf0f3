// The tool call: its refusals, its handle, and the job it starts.
#include <gtest/gtest.h>

#include "long_op/job_json.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "round_fixture.hpp"
#include "tools/index_techlog.hpp"

namespace qel_techlog_server {
namespace {

using jsonrpc::Value;
using testing::RoundFixture;

// Drives the tool call in-process. The JobManager gets a runner that merely stores the task, so a
// test can look at a job before, and then after, it runs its work.
class IndexToolJob : public RoundFixture {
 protected:
  // Job work runs when the test says, as a pool thread would run it later.
  std::shared_ptr<long_op::manager::JobManager> jobs_ = std::make_shared<long_op::manager::JobManager>(
      clock_, std::make_shared<qel_platform::testing::FakeRandom>(7),
      [this](std::function<void()> task) { pending_.push_back(std::move(task)); });
  // A job stays pending until a test calls its stored task by hand.
  std::vector<std::function<void()>> pending_;
  server::ServerConfig config_{.techlog_dir = log_root().string(), .index_db_path = index_path().string(),
                               .workload = main::Workload::Background};

  // Passing false for a flag leaves a null pointer in the context, which stands for a server that
  // lacks that part.
  tool_table::ToolResult call(const Value& arguments, bool with_config = true, bool with_jobs = true) {
    tool_table::ToolContext context{.config = with_config ? &config_ : nullptr,
                                    .jobs = with_jobs ? jobs_ : nullptr};
    return tools::index_techlog::index_techlog(deps(), context, arguments);
  }

  // Renders a snapshot of the record through job_object, so the tests check the JSON fields of a
  // job and not the record itself.
  Value status(const Value& handle) {
    auto id = qel_base::Uuid::parse(handle.at("job_id").get<std::string>());
    auto record = jobs_->snapshot(*id);
    EXPECT_TRUE(record);
    return long_op::job_object(*record);
  }
};

TEST_F(IndexToolJob, RefusalsStartNoJob) {
  const struct {
    bool config, jobs;
    std::string techlog_dir;
    std::int64_t code;
    std::string qel_code, message;
  } cases[] = {
      {false, true, "", -32602, "QEL_E_INVALID_ARGS",
       "tools/call: сервер не инициализирован (нужен initialize._meta.qel_config)."},
      {true, false, "", -32603, "QEL_E_INTERNAL", "tools/call: JobManager не сконфигурирован в сервере."},
      {true, true, "/nonexistent/qel-techlog", -32602, "QEL_E_INVALID_TECHLOG_DIR",
       "Каталог техжурнала не существует: /nonexistent/qel-techlog"},
  };
  for (const auto& c : cases) {
    // An empty techlog_dir keeps the fixture's log root. A set one stays in config_ for the rows
    // after it, so such a row belongs at the end of the table.
    if (!c.techlog_dir.empty()) config_.techlog_dir = c.techlog_dir;
    auto answer = call(Value::object(), c.config, c.jobs);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_EQ(answer.error().qel_code, c.qel_code);
    EXPECT_EQ(answer.error().human_message, c.message);
  }
  EXPECT_TRUE(pending_.empty());
}

TEST_F(IndexToolJob, AnswersTheHandleAtOnceAndTheJobEndsDoneWithItsStatistics) {
  const auto tree = generate();
  // A null max_bytes must be accepted like an absent one. The filter leaves two of the generated
  // files, hence the total of 2 below.
  auto answer = call(Value{{"process_filter", "rphost_*"}, {"max_bytes", nullptr}});
  ASSERT_TRUE(answer) << answer.error().human_message;
  EXPECT_EQ(answer->size(), 4U);
  EXPECT_EQ(answer->at("type"), "qel_job_handle");
  EXPECT_TRUE(answer->at("eta_s").is_null());
  EXPECT_EQ(answer->at("total_files"), 2);
  EXPECT_EQ(answer->at("job_id").get<std::string>().size(), 36U);

  // The work has not run yet, but the total is known already. The append_stop field must be absent
  // until there is a stop to report.
  auto before = status(*answer);
  EXPECT_EQ(before.at("state"), "pending");
  EXPECT_EQ(before.at("total_files"), 2);
  EXPECT_EQ(before.at("read_bytes"), 0);
  EXPECT_EQ(before.at("load_stopped"), false);
  EXPECT_FALSE(before.contains("append_stop"));

  ASSERT_EQ(pending_.size(), 1U);
  // Runs the whole job on the test's thread, so the next status is final and needs no polling.
  pending_.front()();
  auto after = status(*answer);
  EXPECT_EQ(after.at("state"), "done");
  EXPECT_EQ(after.at("processed_files"), 2);
  EXPECT_EQ(after.at("append_stop"), "end");
  EXPECT_EQ(after.at("progress"), 1.0);
  // The rows in the index must add up to the records of the two matching files, at positions 1 and
  // 3 of the generated tree.
  EXPECT_EQ(indexed(), static_cast<std::int64_t>(tree.files[1].records + tree.files[3].records));
}

TEST_F(IndexToolJob, BusyIndexFailsTheJob) {
  generate({.hours = 1});
  // The holder has to outlive the task below, because the task is what meets the lock.
  auto holder = open();  // another writer holds the file
  // The handle is given even though the index is held. The busy index shows up later, as the job's
  // failed state.
  auto answer = call(Value::object());
  ASSERT_TRUE(answer);
  pending_.front()();
  auto after = status(*answer);
  EXPECT_EQ(after.at("state"), "failed");
  EXPECT_EQ(after.at("error").at("qel_code"), "QEL_E_INDEX_BUSY");
  EXPECT_EQ(sleeps_.size(), 6U);  // the job's retry policy, through the injected sleeper
}

}  // namespace
}  // namespace qel_techlog_server
