// The built server as a live child: lines are sent and replies read one at a
// time, so a test can act while a request runs. Its standard error goes to a
// file, so a talkative job never blocks it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "qel_base/json.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_techlog_server::testing {

struct ProcessOptions {
  std::map<std::string, std::string> environment;  // added or replaced
  std::optional<rlim_t> address_space_limit;       // RLIMIT_AS of the child, in bytes
  std::optional<rlim_t> stack_limit;               // RLIMIT_STACK, also the size of its threads' stacks
};

class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& stderr_file, const ProcessOptions& options) : stderr_file_(stderr_file) {
    std::array<int, 2> in{}, out{};
    if (::pipe(in.data()) != 0 || ::pipe(out.data()) != 0) std::abort();
    const char* program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      for (int fd : {in[0], in[1], out[0], out[1], err}) ::close(fd);
      ::unsetenv("QEL_MCP_WORKLOAD");
      for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
      if (options.stack_limit) {
        const rlimit limit{*options.stack_limit, *options.stack_limit};
        ::setrlimit(RLIMIT_STACK, &limit);
      }
      if (options.address_space_limit) {
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    close_input();
    close_output();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    for (std::size_t sent = 0; sent < line.size();) {
      const auto n = ::write(input_, line.data() + sent, line.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next reply line, parsed; null when the output ended, a text when
  // the line is not JSON.
  qel_base::json::Value reply() {
    std::string line;
    for (int c = std::getc(output_); c != EOF && c != '\n'; c = std::getc(output_)) line.push_back(static_cast<char>(c));
    if (line.empty()) return nullptr;
    auto parsed = qel_base::json::parse(line);
    return parsed ? *parsed : qel_base::json::Value("not JSON: " + line);
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The child's output then has no reader.
  void close_output() {
    if (output_ != nullptr) std::fclose(output_);
    output_ = nullptr;
  }

  // The wait status once the child ended, none when the watchdog ran out
  // first; the child is then killed. The watchdog only keeps a broken server
  // from hanging the test.
  std::optional<int> wait_ended(std::chrono::seconds watchdog) {
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  std::string error_text() const {
    std::ifstream in(stderr_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::FILE* output_ = nullptr;
  std::optional<int> status_;
};

inline std::string request_line(int id, const std::string& method, const std::string& params = "{}") {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
         "}\n";
}

inline std::string initialize_request(int id, const std::filesystem::path& techlog_dir,
                                      const std::filesystem::path& index_path) {
  qel_base::json::Value config{{"index_db_path", index_path.string()},
                               {"mcp_id", "1c-techlog"},
                               {"techlog_dir", techlog_dir.string()},
                               {"version", "0.1"}};
  return request_line(id, "initialize",
                      qel_base::json::write_compact(qel_base::json::Value{{"_meta", {{"qel_config", config}}}}));
}

inline std::string tool_call(int id, const std::string& tool, const qel_base::json::Value& arguments) {
  return request_line(id, "tools/call",
                      qel_base::json::write_compact(qel_base::json::Value{{"arguments", arguments}, {"name", tool}}));
}

}  // namespace qel_techlog_server::testing
