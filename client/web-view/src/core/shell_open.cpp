/*
 * Recognises web addresses and starts a helper program detached from the caller. The launch forks
 * twice: the middle process opens a new session, forks the helper and exits at once, so the caller
 * waits briefly and the helper is never its child to reap. Success means that the second fork
 * worked; a failing exec in the helper is not reported.
 */
#include "qel_web_view/shell_open.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel_web_view {

std::filesystem::path system_opener() { return "/usr/bin/xdg-open"; }

bool is_web_address(std::string_view url) {
  const auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return lower_prefix("http://") || lower_prefix("https://");
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  if (!program.is_absolute()) return std::unexpected("not an absolute program path: " + program.string());
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(program.string() + ": " + std::strerror(errno));
  // Everything the children touch is made before fork: only
  // async-signal-safe calls run between fork and exec.
  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  // exec wants writable pointers; `copies` must not change after they are taken.
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t first = ::fork();
  if (first < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (first == 0) {
    ::setsid();
    const pid_t second = ::fork();
    // `_exit` skips the exit handlers and buffered output inherited from the caller.
    if (second != 0) ::_exit(second < 0 ? 1 : 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("fork of the helper failed"));
  return {};
}

}  // namespace qel_web_view
