#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "qel_platform/process.hpp"
#include "posix_io.hpp"

namespace qel_platform::process {
namespace {

namespace fs = std::filesystem;

struct StatFields {
  char state = '?';
  pid_t group = 0;
};

// "pid (name) state ppid pgrp …": the name may hold blanks and parentheses.
std::optional<StatFields> read_stat(const fs::path& folder) {
  const auto read = posix::read_proc_file(folder / "stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  StatFields fields;
  long parent = 0;
  long group = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &fields.state, &parent, &group) != 3) return std::nullopt;
  fields.group = static_cast<pid_t>(group);
  return fields;
}

std::optional<pid_t> pid_of(const std::string& name) {
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool holds_any(const fs::path& folder, const std::set<std::string>& links) {
  std::error_code ec;
  for (fs::directory_iterator fd(folder / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    std::error_code read;
    const auto target = fs::read_symlink(fd->path(), read);
    if (!read && links.contains(target.string())) return true;
  }
  return false;
}

// How /proc names a descriptor of the pipe: "pipe:[inode]".
void add_pipe_link(const PipeEnd& pipe, std::intptr_t native, std::set<std::string>& links) {
  struct stat info{};
  if (pipe.is_open() && ::fstat(static_cast<int>(native), &info) == 0) links.insert(fmt::format("pipe:[{}]", info.st_ino));
}

}  // namespace

std::vector<std::uint32_t> Child::left_running() const {
  std::set<std::string> links;
  add_pipe_link(stdout_, stdout_.handle_.native(), links);
  add_pipe_link(stderr_, stderr_.handle_.native(), links);
  const auto leader = static_cast<pid_t>(pid_);
  // No member of the group is left, not even a zombie: no need to look further.
  const bool group = group_leader_ && leader > 0 && (::kill(-leader, 0) == 0 || errno == EPERM);
  std::vector<std::uint32_t> left;
  if (!group && links.empty()) return left;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
    const auto pid = pid_of(entry->path().filename().string());
    if (!pid || *pid == self || *pid == leader) continue;
    const auto stat = read_stat(entry->path());
    if (!stat || stat->state == 'Z' || stat->state == 'X') continue;
    if ((group && stat->group == leader) || (!links.empty() && holds_any(entry->path(), links))) {
      left.push_back(static_cast<std::uint32_t>(*pid));
    }
  }
  return left;
}

void Child::kill_left_running() {
  for (const auto pid : left_running()) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace qel_platform::process
