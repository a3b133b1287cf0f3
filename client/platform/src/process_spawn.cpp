#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "posix_io.hpp"
#include "qel_platform/process.hpp"

extern char** environ;

namespace qel_platform::process {
namespace {

using files::detail::OwnedHandle;

std::error_code spawn_error(int rc) { return {rc, std::system_category()}; }

// A descriptor moved above the standard ones, so that placing it onto 0, 1
// or 2 in the child is always a real dup2 (which drops close-on-exec).
std::expected<OwnedHandle, std::error_code> above_stdio(int fd) {
  OwnedHandle handle(fd);
  if (fd > STDERR_FILENO) return handle;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(posix::last_error());
  return OwnedHandle(moved);
}

struct PipePair {
  OwnedHandle read;
  OwnedHandle write;
};

// Close-on-exec from the start, so no other child spawned meanwhile by
// another thread inherits either end.
std::expected<PipePair, std::error_code> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(posix::last_error());
  auto read = above_stdio(fds[0]);
  auto write = above_stdio(fds[1]);
  if (!read) return std::unexpected(read.error());
  if (!write) return std::unexpected(write.error());
  return PipePair{*std::move(read), *std::move(write)};
}

// What one standard stream of the child becomes.
struct StreamPlan {
  Stdio mode = Stdio::Inherit;
  OwnedHandle child_end;  // for a pipe: the end placed onto the stream
};

std::expected<StreamPlan, std::error_code> plan_stream(Stdio mode, bool child_reads, PipeEnd& parent) {
  StreamPlan plan{mode, {}};
  if (mode != Stdio::Pipe) return plan;
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  plan.child_end = child_reads ? std::move(pipe->read) : std::move(pipe->write);
  parent = PipeEnd(child_reads ? std::move(pipe->write) : std::move(pipe->read));
  return plan;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> environment_of(const SpawnOptions& options) {
  std::vector<std::string> env;
  if (options.inherit_environment) {
    for (char** it = environ; it != nullptr && *it != nullptr; ++it) {
      const std::string_view name = name_of(*it);
      if (options.set_environment.contains(std::string(name)) ||
          std::ranges::find(options.remove_environment, name) != options.remove_environment.end()) {
        continue;
      }
      env.emplace_back(*it);
    }
  }
  for (const auto& [name, value] : options.set_environment) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The program to run: a name without a directory is looked for along our
// own PATH, in its absolute folders only.
std::expected<std::filesystem::path, std::error_code> program_to_run(const SpawnOptions& options) {
  const std::string name = options.program.string();
  if (!options.search_path || name.find('/') != std::string::npos) return options.program;
  if (auto found = find_on_search_path(name, process_search_path())) return *std::move(found);
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  // The child starts with no signal blocked and SIGPIPE at its default,
  // whatever this thread blocks or this process ignores.
  explicit Attributes(bool own_group) {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
      posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr_, flags);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct Launch {
  const std::filesystem::path& program;
  char* const* argv;
  char* const* envp;
  std::array<StreamPlan, 3>& streams;
  const SpawnOptions& options;
};

std::expected<pid_t, std::error_code> launch_with_posix_spawn(const Launch& launch) {
  FileActions actions;
  for (int target = 0; target < 3; ++target) {
    const StreamPlan& plan = launch.streams[static_cast<std::size_t>(target)];
    int rc = 0;
    if (plan.mode == Stdio::Null) {
      rc = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_RDWR, 0);
    } else if (plan.mode == Stdio::Pipe) {
      rc = posix_spawn_file_actions_adddup2(actions.get(), static_cast<int>(plan.child_end.native()), target);
    }
    if (rc != 0) return std::unexpected(spawn_error(rc));
  }
  // Descriptors of ours that are not close-on-exec (Asio's sockets, for
  // one) stay behind too.
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); rc != 0) {
    return std::unexpected(spawn_error(rc));
  }
  const Attributes attributes(launch.options.own_process_group);
  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, launch.program.c_str(), actions.get(), attributes.get(), launch.argv, launch.envp);
  if (rc != 0) return std::unexpected(spawn_error(rc));
  return pid;
}

// Every descriptor above the standard ones closes at exec, so the child
// gets none of ours, whether or not it was opened close-on-exec. The report
// pipe must stay open until then, which rules out closing them now.
void close_ours_at_exec(int open_max) {
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = STDERR_FILENO + 1; fd < open_max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The forked child runs only async-signal-safe calls until exec: another
// thread of ours may hold any lock at the moment of the fork.
[[noreturn]] void exec_in_child(const Launch& launch, pid_t parent, int report_fd, int open_max) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults{};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaults, nullptr);
  if (launch.options.own_process_group) ::setpgid(0, 0);
  if (launch.options.dies_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the request took hold
  }
  bool streams_placed = true;
  for (int target = 0; target < 3 && streams_placed; ++target) {
    const StreamPlan& plan = launch.streams[static_cast<std::size_t>(target)];
    if (plan.mode == Stdio::Inherit) continue;
    const int fd = plan.mode == Stdio::Null ? ::open("/dev/null", O_RDWR) : static_cast<int>(plan.child_end.native());
    streams_placed = fd >= 0 && (fd == target || ::dup2(fd, target) >= 0);
  }
  close_ours_at_exec(open_max);
  if (streams_placed) ::execve(launch.program.c_str(), launch.argv, launch.envp);
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// How far the child's fallback walk over descriptors must go; read before
// the fork, where it is not async-signal-safe.
int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// fork and exec, for what posix_spawn cannot ask for: death with the parent.
// The child reports a failed exec through a close-on-exec pipe.
std::expected<pid_t, std::error_code> launch_with_fork(const Launch& launch) {
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::unexpected(posix::last_error());
  OwnedHandle report_read(report[0]);
  OwnedHandle report_write(report[1]);
  const pid_t parent = ::getpid();
  const int open_max = descriptor_limit();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(posix::last_error());
  if (pid == 0) exec_in_child(launch, parent, report[1], open_max);
  (void)report_write.close();
  int error = 0;
  const ssize_t n = posix::retry_on_eintr([&] { return ::read(report[0], &error, sizeof error); });
  if (n <= 0) return pid;
  posix::retry_on_eintr([&] { return ::waitpid(pid, nullptr, 0); });
  return std::unexpected(spawn_error(error));
}

}  // namespace

std::expected<Child, std::error_code> Child::spawn(const SpawnOptions& options) {
  Child child;
  std::array<StreamPlan, 3> streams;
  const std::array<std::pair<Stdio, PipeEnd*>, 3> wanted{
      {{options.stdin_mode, &child.stdin_}, {options.stdout_mode, &child.stdout_}, {options.stderr_mode, &child.stderr_}}};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto plan = plan_stream(wanted[i].first, i == 0, *wanted[i].second);
    if (!plan) return std::unexpected(plan.error());
    streams[i] = *std::move(plan);
  }
  auto program = program_to_run(options);
  if (!program) return std::unexpected(program.error());

  std::vector<std::string> argv_texts{options.program.string()};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  auto env_texts = environment_of(options);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);

  const Launch launch{*program, argv.data(), envp.data(), streams, options};
  auto pid = options.dies_with_parent ? launch_with_fork(launch) : launch_with_posix_spawn(launch);
  if (!pid) return std::unexpected(pid.error());
  child.pid_ = *pid;
  child.group_leader_ = options.own_process_group;
  return child;  // the child's ends close here: only the child holds them now
}

}  // namespace qel_platform::process
