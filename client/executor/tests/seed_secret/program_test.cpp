// The built program, run as a process with its own environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "seed_fixture.hpp"

namespace qel_seed_secret::testing {
namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program with the file `input` as standard input; the exit code.
int spawn_tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& input,
               const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(QEL_SEED_SECRET_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, QEL_SEED_SECRET_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SeedTest, ProgramStoresFromStandardInputAndLogsToStandardOutput) {
  std::ofstream(root_ / "in.txt", std::ios::binary) << "s3cret-value\n";
  const std::vector<std::string> env{"LOCALAPPDATA=" + (root_ / "local").string(),
                                     "PROGRAMDATA=" + (root_ / "machine").string(), "NO_COLOR=1"};
  const int code = spawn_tool({"--alias", "com.qel.t1.db-password::sa"}, env, root_ / "in.txt", root_ / "out.txt",
                              root_ / "err.txt");
  ASSERT_EQ(code, 0) << read_text(root_ / "err.txt");
  const std::string out = read_text(root_ / "out.txt");
  EXPECT_NE(out.find("INFO"), std::string::npos) << out;
  EXPECT_NE(out.find("seed-secret: machine-wide secret store"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("seed-secret: stored secret for `com.qel.t1.db-password::sa` (12 bytes)\n")) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(read_text(root_ / "err.txt"), "");
  EXPECT_EQ(store().get("com.qel.t1.db-password", "sa"), "s3cret-value");

  const int failed = spawn_tool({"--alias", "no-separator"}, env, root_ / "in.txt", root_ / "out.txt", root_ / "err.txt");
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(read_text(root_ / "err.txt").starts_with("ERROR: alias \"no-separator\" is not in"));
  EXPECT_NE(read_text(root_ / "out.txt").find("seed-secret: failed"), std::string::npos);
}

}  // namespace
}  // namespace qel_seed_secret::testing
