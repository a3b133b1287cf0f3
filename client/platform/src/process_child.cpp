#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "posix_io.hpp"
#include "qel_platform/process.hpp"

namespace qel_platform::process {
namespace {

ExitStatus status_of(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{.code = WEXITSTATUS(raw), .signal = std::nullopt};
  return ExitStatus{.code = std::nullopt, .signal = WTERMSIG(raw)};
}

}  // namespace

std::string to_string(const ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  return fmt::format("signal: {}", status.signal.value_or(0));
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_leader_(std::exchange(other.group_leader_, false)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    group_leader_ = std::exchange(other.group_leader_, false);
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

// Until it is waited for, the child's id cannot be reused, and neither can
// the id of the group it leads, so the signal always reaches our own child.
void Child::kill() {
  if (pid_ <= 0 || status_) return;
  const auto pid = static_cast<pid_t>(pid_);
  ::kill(group_leader_ ? -pid : pid, SIGKILL);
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

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int raw = 0;
  const pid_t rc = posix::retry_on_eintr([&] { return ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG); });
  if (rc < 0) return std::unexpected(posix::last_error());
  if (rc == 0) return std::nullopt;
  status_ = status_of(raw);
  return status_;
}

std::expected<bool, std::error_code> Child::has_ended() {
  if (status_) return true;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  siginfo_t info{};
  const int rc = posix::retry_on_eintr(
      [&] { return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT); });
  if (rc < 0) return std::unexpected(posix::last_error());
  return info.si_pid != 0;
}

std::expected<OutputRead, std::error_code> Child::poll_output(Output& into, int timeout_ms) {
  OutputRead read;
  const std::array<std::pair<PipeEnd*, std::string*>, 2> streams{{{&stdout_, &into.out}, {&stderr_, &into.err}}};
  for (auto [pipe, text] : streams) {
    read.bytes += pipe->ahead_.size();
    text->append(std::exchange(pipe->ahead_, {}));
  }
  std::array<pollfd, 2> fds{};
  std::array<std::size_t, 2> which{};
  nfds_t count = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (!streams[i].first->is_open()) continue;
    fds[count] = pollfd{static_cast<int>(streams[i].first->handle_.native()), POLLIN, 0};
    which[count++] = i;
  }
  if (count == 0) {
    read.ended = true;
    return read;
  }
  if (posix::retry_on_eintr([&] { return ::poll(fds.data(), count, timeout_ms); }) < 0) {
    return std::unexpected(posix::last_error());
  }
  char chunk[16384];
  for (nfds_t k = 0; k < count; ++k) {
    if (fds[k].revents == 0) continue;
    auto [pipe, text] = streams[which[k]];
    const auto n = pipe->read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) pipe->close();
    text->append(chunk, *n);
    read.bytes += *n;
  }
  read.ended = !output_open();
  return read;
}

std::expected<Output, std::error_code> Child::read_all_output() {
  Output output;
  for (;;) {
    const auto read = poll_output(output, -1);
    if (!read) return std::unexpected(read.error());
    if (read->ended) return output;
  }
}

std::expected<OutputRead, std::error_code> Child::read_output_for(Output& into, std::chrono::milliseconds limit) {
  const int timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 60'000));
  if (!output_open()) {
    // Nothing to read: the wait alone.
    (void)posix::retry_on_eintr([&] { return ::poll(nullptr, 0, timeout_ms); });
  }
  return poll_output(into, timeout_ms);
}

}  // namespace qel_platform::process
