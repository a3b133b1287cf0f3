// The built program, run as a process with its own environment.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_platform/process.hpp"
#include "seed_fixture.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_seed_secret::testing {
namespace {

struct ProgramRun {
  int code = -1;  // -1 when it did not run or did not exit
  std::string out;
  std::string err;
};

// Runs the program with `input` as standard input and only `env` as its
// environment.
ProgramRun spawn_tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::string& input) {
  ProgramRun run;
  auto child = qel_platform::process::Child::spawn(
      {.program = qel_platform::testing::built_program("QEL_SEED_SECRET_BINARY"), .args = args, .inherit_environment = false, .set_environment = env});
  if (!child) return run;
  // A program that stops before it reads its input leaves a broken pipe;
  // that is its answer, not a failure of the run.
  (void)child->write_stdin(input);
  child->close_stdin();
  auto output = child->read_all_output();
  const auto status = child->wait();
  if (!output || !status || !status->code) return run;
  run.out = std::move(output->out);
  run.err = std::move(output->err);
  run.code = *status->code;
  return run;
}

TEST_F(SeedTest, ProgramStoresFromStandardInputAndLogsToStandardOutput) {
  const std::string input = "s3cret-value\n";
  const std::map<std::string, std::string> env{
      {"LOCALAPPDATA", (root_ / "local").string()}, {"PROGRAMDATA", (root_ / "machine").string()}, {"NO_COLOR", "1"}};
  const auto stored = spawn_tool({"--alias", "com.qel.t1.db-password::sa"}, env, input);
  ASSERT_EQ(stored.code, 0) << stored.err;
  const std::string out = stored.out;
  EXPECT_NE(out.find("INFO"), std::string::npos) << out;
  EXPECT_NE(out.find("seed-secret: machine-wide secret store"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("seed-secret: stored secret for `com.qel.t1.db-password::sa` (12 bytes)\n")) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(stored.err, "");
  EXPECT_EQ(store().get("com.qel.t1.db-password", "sa"), "s3cret-value");

  const auto refused = spawn_tool({"--alias", "no-separator"}, env, input);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.starts_with("ERROR: alias \"no-separator\" is not in"));
  EXPECT_NE(refused.out.find("seed-secret: failed"), std::string::npos);
}

}  // namespace
}  // namespace qel_seed_secret::testing
