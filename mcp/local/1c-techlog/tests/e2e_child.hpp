// Runs the built server with the given standard input and collects what it
// writes and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_techlog_server::testing {

struct ChildRun {
  std::string out;
  std::string err;
  int exit_code = -1;

  // Expects each line of out to be one JSON document, because the parse result is dereferenced at
  // once. An empty out gives an empty list, and a last line without a newline still counts.
  std::vector<qel_base::json::Value> replies() const {
    std::vector<qel_base::json::Value> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(*qel_base::json::parse(line));
    return lines;
  }
};

inline ChildRun run_server(const std::string& input, std::optional<std::string> workload = std::nullopt) {
  std::array<int, 2> in{}, out{}, err{};
  if (::pipe(in.data()) != 0 || ::pipe(out.data()) != 0 || ::pipe(err.data()) != 0) std::abort();
  const char* program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its own copy of in[1]: while a write end stays open, its standard input
    // does not reach the end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // An empty workload is set as an empty variable, while nullopt removes the one inherited from
    // the test's environment.
    if (workload) ::setenv("QEL_MCP_WORKLOAD", workload->c_str(), 1);
    else ::unsetenv("QEL_MCP_WORKLOAD");
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Input stays small, well below a pipe's buffer, so writing it all first cannot block.
  for (std::size_t sent = 0; sent < input.size();) {
    const auto n = ::write(in[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(in[1]);

  ChildRun run;
  // Both outputs are polled together, so the child cannot stall on a full stderr pipe while the
  // parent waits on stdout.
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    ::poll(fds.data(), fds.size(), -1);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> buffer{};
      const auto n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips a negative descriptor and clears its revents, so the finished stream stays
        // out of later rounds.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1; one whose execl failed gives 127.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace qel_techlog_server::testing
