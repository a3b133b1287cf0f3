// The built program as the launcher runs it: JSON-RPC lines on standard
// input, replies on standard output, diagnostics on standard error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.hpp"
#include "qel_base/json.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_eventlog_server {
namespace {

using qel_base::json::Value;

// An exit code of -1 means the program was not started or did not exit normally, so a test that
// expects 0 or 1 fails in both cases.
struct ProgramRun {
  int exit_code = -1;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Splits at line feeds only, so a carriage return stays in the line. A last line without a line
// feed still counts, and a file that cannot be opened gives no lines.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the program with `input` as standard input; `out_path` replaces the
// file that receives standard output when given.
ProgramRun run_program(const testing::TempDir& dir, const std::string& input, std::optional<std::string> workload,
                const std::optional<std::string>& out_path = std::nullopt) {
  // The three streams are files in the test's directory, not pipes. The program can therefore
  // write any amount while this process just waits for it, and it meets the end of input after the
  // last byte.
  const std::string in = dir.write("stdin.txt", input);
  const std::string out = out_path.value_or(dir.str() + "/stdout.txt");
  const std::string err = dir.str() + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child gets exactly this environment and inherits nothing, so a workload set for the test
  // runner cannot change the outcome. No value leaves the variable unset, while an empty string
  // sets it to empty.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (workload) env.push_back("QEL_MCP_WORKLOAD=" + *workload);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not grow or change after this loop.
  // posix_spawn needs the closing null to find the end.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  ProgramRun run;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
  // The actions are released before the result is looked at, so the early return does not leak
  // them.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  // A program ended by a signal has no exit code, and the -1 stays.
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  // Output sent to a path of the caller's choice is not read back. This matters for /dev/full,
  // which yields zero bytes without end when read.
  if (!out_path) run.out = read_lines(out);
  run.err = read_lines(err);
  return run;
}

std::string join(const std::vector<std::string>& lines) {
  std::ostringstream text;
  for (const auto& line : lines) text << line << '\n';
  return text.str();
}

// Bad JSON marks the test as failed but does not stop it; the caller goes on with a default value.
// An ASSERT cannot be used here because the function returns a value.
Value parse(const std::string& line) {
  auto value = qel_base::json::parse(line);
  EXPECT_TRUE(value) << line;
  return value.value_or(Value());
}

// These two lines open standard error, in this order, whenever the workload is not background.
const std::string conversation = "qel-mcp-1c-eventlog: process priority unchanged (conversation workload)";
const std::string loaded_conversation = "qel-mcp-1c-eventlog: loaded 6 tool schemas, workload conversation";

// The metadata carries both a configuration and a secret, so that a test can check that the first
// is echoed in the reply and the second is not.
std::string initialize_line(const std::string& path) {
  Value request = {{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "initialize"},
                   {"params",
                    {{"protocolVersion", "2024-11-05"},
                     {"capabilities", Value::object()},
                     {"clientInfo", {{"name", "qel-executor"}, {"version", "0.3.8"}, {"qel_extension_version", "1.0"}}},
                     {"_meta",
                      {{"qel_config", {{"eventlog_path", path}, {"mcp_id", "1c-eventlog"}, {"version", "0.1.0"}}},
                       {"qel_secrets", {{"token", "s3cret-value"}}}}}}}};
  return qel_base::json::write_compact(request) + "\n";
}

TEST(Program, ServesASessionInOrderAndExitsAtTheEndOfInput) {
  testing::TempDir dir;
  const std::string logs = dir.str() + "/log";
  std::filesystem::create_directory(logs);
  // The literal is split after the byte order mark because a hex escape takes every hex digit that
  // follows: joined, the "1C" of the header would be read as part of \xBF.
  dir.write("log/1Cv8.lgf", "\xEF\xBB\xBF" "1CV8LOG(ver 2.0)\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\n\n");
  dir.write("log/20240101000000.lgp", "1CV8LOG(ver 2.0)\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\n\n");

  // Seven of these lines get a reply: ids 1, 2, 3, "four", 5, 6 and 7. The notification and the
  // line of blanks pass silently, and "{" and "[1,2]" produce a diagnostic but no reply. The
  // tools/list line ends in a carriage return and line feed, which must be accepted as well.
  const std::string input =
      initialize_line(logs) + R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
      "\r\n"
      " \t \n"
      R"({"jsonrpc":"2.0","id":3,"method":"jobs/status","params":{}})"
      "\n"
      "{\n"
      R"({"jsonrpc":"2.0","id":"four","method":"tools/call","params":{"name":"no_such_tool","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"qel/health","params":{}})"
      "\n"
      "[1,2]\n"
      R"({"jsonrpc":"2.0","id":6,"method":"shutdown"})"
      "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"test.read_eventlog"}})";
  const ProgramRun run = run_program(dir, input, std::nullopt);
  ASSERT_EQ(run.exit_code, 0) << join(run.err);
  ASSERT_EQ(run.out.size(), 7u) << join(run.out);

  const Value init = parse(run.out[0]);
  // The raw line is searched, not a parsed member, so the token is caught wherever in the reply it
  // might appear.
  EXPECT_EQ(run.out[0].find("s3cret"), std::string::npos);
  EXPECT_EQ(init["result"]["_meta"]["echoed_initialize_meta"],
            Value({{"qel_config", {{"eventlog_path", logs}, {"mcp_id", "1c-eventlog"}, {"version", "0.1.0"}}}}));
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");

  const Value list = parse(run.out[1]);
  EXPECT_EQ(list["id"], 2);
  std::vector<std::string> names;
  for (const auto& tool : list["result"]["tools"]) names.push_back(tool["name"]);
  // The comparison is ordered: tools must be listed by name in ascending order, and a tool added
  // or removed has to be changed here too.
  EXPECT_EQ(names, (std::vector<std::string>{"audit_query", "search_by_object", "search_events", "test.read_eventlog",
                                             "timeline", "user_activity"}));
  // The raw text is compared because parsing would hide the order in which members are written.
  EXPECT_TRUE(run.out[1].starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"$id":"https://)"));

  // Replies 3 and "four" are compared as whole lines, which fixes the member order, the texts and
  // the type of the id: a number stays a number and a string stays a string.
  EXPECT_EQ(run.out[2],
            R"({"error":{"code":-32601,"data":{"human_message":"Метод 'jobs/status' не поддерживается сервером 1c-eventlog.","qel_code":"QEL_E_INVALID_ARGS"},"message":"Method not found"},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(run.out[3],
            R"({"error":{"code":-32601,"data":{"human_message":"Такой инструмент не зарегистрирован в 1c-eventlog MCP.","qel_code":"QEL_E_INVALID_ARGS"},"message":"Method not found"},"id":"four","jsonrpc":"2.0"})");

  const Value health = parse(run.out[4]);
  EXPECT_EQ(health["result"]["status"], "ok");
  EXPECT_EQ(health["result"]["details"]["summary"], "eventlog_dir ok: текстовый формат, файлов событий: 1");
  EXPECT_TRUE(health["result"]["details"]["checks"][0]["latency_ms"].is_number());
  EXPECT_EQ(health["result"]["last_underlying_check"].get<std::string>().size(), 20u);

  EXPECT_EQ(run.out[5], R"({"id":6,"jsonrpc":"2.0","result":{}})");
  // The last line lacks its line feed and is still served, after shutdown.
  const Value read = parse(run.out[6]);
  EXPECT_EQ(read["id"], 7);
  EXPECT_TRUE(read.contains("result") || read.contains("error")) << run.out[6];

  // The exact count shows that the unknown method, the unknown tool and the blank line leave
  // nothing on standard error. Two start lines and two complaints about bad input make four.
  ASSERT_EQ(run.err.size(), 4u) << join(run.err);
  EXPECT_EQ(run.err[0], conversation);
  EXPECT_EQ(run.err[1], loaded_conversation);
  EXPECT_TRUE(run.err[2].starts_with("qel-mcp-1c-eventlog: invalid JSON: ")) << run.err[2];
  EXPECT_EQ(run.err[3], "qel-mcp-1c-eventlog: JSON-RPC request must be an object");
}

// The user, workstation and metadata filters take the whole name, so the
// documents the assistant reads say so; the event-type filters still take
// a part of the name and keep saying that.
TEST(Program, TheWholeNameFiltersPromiseNoSubstring) {
  testing::TempDir dir;
  // The path given is a directory without an event log; listing the tools must work all the same.
  const ProgramRun run =
      run_program(dir, initialize_line(dir.str()) + R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})" "\n",
                  std::nullopt);
  ASSERT_EQ(run.out.size(), 2u) << join(run.err);
  const Value list = parse(run.out[1]);
  // Maps a tool's name to the properties of its input schema, so the cases below can look up a
  // filter by tool and name.
  std::map<std::string, Value> properties;
  for (const Value& tool : list["result"]["tools"]) {
    properties[tool["name"].get<std::string>()] = tool["inputSchema"]["properties"];
  }
  struct Case {
    std::string tool;
    std::string filter;
    // Tells whether the description must contain the word "Substring". False demands its absence,
    // so the comparison below tests both directions.
    bool substring;
  };
  const std::vector<Case> cases = {
      {"search_events", "user", false},       {"search_events", "workstation", false},
      {"search_events", "metadata", false},   {"user_activity", "user", false},
      {"search_events", "event_type", true},  {"audit_query", "event_type", true},
  };
  for (const Case& c : cases) {
    const std::string text = properties[c.tool][c.filter]["description"].get<std::string>();
    EXPECT_EQ(text.find("Substring") != std::string::npos, c.substring) << c.tool << "." << c.filter << ": " << text;
    // A whole-name filter must also tell the reader that letter case does not matter.
    if (!c.substring) {
      EXPECT_NE(text.find("в любом регистре"), std::string::npos) << c.tool << "." << c.filter;
    }
  }
}

// Only the exact value "background" lowers the priority. Unset, empty, capitalized and with a
// trailing space all count as conversation, so a mistyped value leaves the priority unchanged.
TEST(Program, WorkloadDecidesThePriority) {
  testing::TempDir dir;
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("conversation"),
        std::optional<std::string>("Background"), std::optional<std::string>("background ")}) {
    // With empty input the program meets the end at once: it still prints its two start lines,
    // writes no reply and exits with 0.
    const ProgramRun run = run_program(dir, "", value);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, (std::vector<std::string>{conversation, loaded_conversation})) << value.value_or("<unset>");
    EXPECT_TRUE(run.out.empty());
  }
  // The request has neither a "jsonrpc" member nor a line feed at its end, and is answered all the
  // same.
  const ProgramRun background = run_program(dir, R"({"id":1,"method":"shutdown"})", "background");
  EXPECT_EQ(background.exit_code, 0);
  EXPECT_EQ(background.err,
            (std::vector<std::string>{"qel-mcp-1c-eventlog: process priority lowered to background: linux nice 19 "
                                      "(cpu), io class idle; working set untouched",
                                      "qel-mcp-1c-eventlog: loaded 6 tool schemas, workload background"}));
  EXPECT_EQ(background.out, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"}));
}

// One case breaks the reading side and the other the writing side. Both must end with a last
// diagnostic that starts with the same "Error: " prefix.
TEST(Program, StreamFailuresEndWithExitCodeOne) {
  testing::TempDir dir;
  struct Case {
    std::string input;
    std::optional<std::string> out_path;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"{\"id\":1,\"method\":\"shutdown\"}\n\xC3\x28\n{\"id\":2,\"method\":\"shutdown\"}\n", std::nullopt, "utf8"},
      {"{\"id\":1,\"method\":\"shutdown\"}\n", "/dev/full", "write"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = run_program(dir, c.input, std::nullopt, c.out_path);
    EXPECT_EQ(run.exit_code, 1) << c.what;
    ASSERT_FALSE(run.err.empty());
    EXPECT_TRUE(run.err.back().starts_with("qel-mcp-1c-eventlog: Error: ")) << run.err.back();
    // The reply to the first request was written before the failure and must survive it, while the
    // request behind the broken line gets none.
    if (!c.out_path) {
      EXPECT_EQ(run.out, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"}));
    }
  }
}

// A launcher that stops reading: the write fails and the program says so
// with exit code 1 instead of dying by SIGPIPE.
TEST(Program, AClosedOutputIsAnErrorNotASignal) {
  testing::TempDir dir;
  const std::string in = dir.write("stdin.txt", "{\"id\":1,\"method\":\"shutdown\"}\n");
  const std::string err = dir.str() + "/stderr.txt";
  int out[2];
  // Once its read end is closed, the pipe has no reader, so a write to it fails with EPIPE and
  // also raises SIGPIPE, which by default ends the process.
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody will read
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char path_env[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path_env, nullptr};
  const char* program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
  char* argv[] = {const_cast<char*>(program), nullptr};
  // The signal's default disposition, whatever this process does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // A signal that is ignored stays ignored across exec. If the test runner ignores SIGPIPE, the
  // child would inherit that, and the test would pass without proving that the program handles the
  // signal itself.
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  // The signal set takes effect only with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, &attributes, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // This is the point of the test: death by SIGPIPE would show here, with the signal's number in
  // the message. The exit status has a meaning only after this check.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto lines = read_lines(err);
  ASSERT_FALSE(lines.empty());
  // The last line is the one tested, since start lines may come before it.
  EXPECT_TRUE(lines.back().starts_with("qel-mcp-1c-eventlog: Error: write: ")) << lines.back();
}

}  // namespace
}  // namespace qel_eventlog_server
