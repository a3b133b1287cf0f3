#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  Attributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Sets up one standard stream of the child; the parent's end of a pipe
// goes to `parent`, the child's end is kept in `child_end` until the spawn.
std::expected<void, std::error_code> plan_stream(Stdio mode, int target, bool child_reads, FileActions& actions,
                                                 PipeEnd& parent, OwnedHandle& child_end) {
  switch (mode) {
    case Stdio::Inherit: return {};
    case Stdio::Null: {
      const int rc = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_RDWR, 0);
      if (rc != 0) return std::unexpected(spawn_error(rc));
      return {};
    }
    case Stdio::Pipe: {
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      child_end = child_reads ? std::move(pipe->read) : std::move(pipe->write);
      parent = PipeEnd(child_reads ? std::move(pipe->write) : std::move(pipe->read));
      const int rc = posix_spawn_file_actions_adddup2(actions.get(), static_cast<int>(child_end.native()), target);
      if (rc != 0) return std::unexpected(spawn_error(rc));
      return {};
    }
  }
  return {};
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

ExitStatus status_of(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{.code = WEXITSTATUS(raw), .signal = std::nullopt};
  return ExitStatus{.code = std::nullopt, .signal = WTERMSIG(raw)};
}

}  // namespace

std::expected<Child, std::error_code> Child::spawn(const SpawnOptions& options) {
  Child child;
  FileActions actions;
  std::array<OwnedHandle, 3> child_ends;
  if (auto s = plan_stream(options.stdin_mode, STDIN_FILENO, true, actions, child.stdin_, child_ends[0]); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = plan_stream(options.stdout_mode, STDOUT_FILENO, false, actions, child.stdout_, child_ends[1]); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = plan_stream(options.stderr_mode, STDERR_FILENO, false, actions, child.stderr_, child_ends[2]); !s) {
    return std::unexpected(s.error());
  }

  std::vector<std::string> argv_texts{options.program.string()};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  auto env_texts = environment_of(options);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);

  const Attributes attributes;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, options.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(spawn_error(rc));
  child.pid_ = pid;
  return child;  // the child's ends close here: only the child holds them now
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  stdin_.close();
  stdout_.close();
  stderr_.close();
  if (pid_ > 0 && !status_) {
    kill();
    (void)wait();
  }
  pid_ = -1;
}

// Until it is waited for, the child's id cannot be reused, so the signal
// always reaches our own child.
void Child::kill() {
  if (pid_ > 0 && !status_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int raw = 0;
  if (posix::retry_on_eintr([&] { return ::waitpid(static_cast<pid_t>(pid_), &raw, 0); }) < 0) {
    return std::unexpected(posix::last_error());
  }
  status_ = status_of(raw);
  return *status_;
}

std::expected<Output, std::error_code> Child::read_all_output() {
  Output output;
  output.out = std::exchange(stdout_.ahead_, {});
  output.err = std::exchange(stderr_.ahead_, {});
  const std::array<std::pair<PipeEnd*, std::string*>, 2> streams{{{&stdout_, &output.out}, {&stderr_, &output.err}}};
  char chunk[16384];
  for (;;) {
    std::array<pollfd, 2> fds{};
    std::array<std::size_t, 2> which{};
    nfds_t count = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].first->is_open()) continue;
      fds[count] = pollfd{static_cast<int>(streams[i].first->handle_.native()), POLLIN, 0};
      which[count++] = i;
    }
    if (count == 0) return output;
    if (posix::retry_on_eintr([&] { return ::poll(fds.data(), count, -1); }) < 0) {
      return std::unexpected(posix::last_error());
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      auto [pipe, into] = streams[which[k]];
      const auto n = pipe->read(chunk);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) pipe->close();
      into->append(chunk, *n);
    }
  }
}

}  // namespace qel_platform::process
