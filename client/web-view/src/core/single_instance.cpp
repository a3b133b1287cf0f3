/*
 * Uses the right to bind one Unix socket name to decide whether this process is the running
 * instance or a later launch. A later launch connects, sends its arguments and folder as JSON,
 * closes its sending side and waits for a one-byte receipt. The running instance accepts on a
 * worker thread, checks the peer's user, reads and decodes the message, sends the receipt and then
 * runs the callback. Launches that connect between `claim` and `serve` wait in the listen queue.
 * The destructor wakes the worker through a pipe and joins it, so it must not run on that thread.
 */
#include "qel_web_view/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"

namespace qel_web_view {
namespace {

// 1 << 20 is 1,048,576 bytes; a longer message is refused, which bounds the memory one peer can
// use.
constexpr std::size_t kMaxMessage = 1 << 20;

// An abstract socket: nothing on disk to go stale when a process dies.
sockaddr_un address_for(const std::string& key, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Hashing keeps the name short whatever the key's length: 13 characters of prefix, up to 10
  // digits of user id, a dash and 32 hex digits make at most 56, well within `sun_path`.
  const std::string name = "qel-instance-" + std::to_string(::getuid()) + "-" +
                           qel_base::sha256::hex_digest(key).substr(0, 32);
  // The first byte stays zero, which is what marks the name as abstract.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Counts just the bytes in use. Trailing zeros would be part of an abstract name, so bind and
  // connect must pass the same length.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has gone away would raise SIGPIPE and could end the
    // process.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer shuts its side down.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // The receive timeout that `accept_loop` sets also ends up here, so a stalled peer yields no
    // message.
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the peer. Abstract names have no file permissions,
  // so the user has to be compared here.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

std::optional<SecondLaunch> decode(std::string_view text) {
  auto value = qel_base::json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  SecondLaunch launch;
  const auto args = value->find("args");
  const auto cwd = value->find("cwd");
  if (args == value->end() || !args->is_array() || cwd == value->end() || !cwd->is_string()) return std::nullopt;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

// Sends the launch and waits for the running instance's one-byte receipt.
std::expected<bool, std::string> hand_over(const sockaddr_un& address, socklen_t length, const SecondLaunch& self) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    // False means that nobody could be reached, and `claim` tries to bind again; an error means
    // that a listener was reached but gave no receipt.
    return false;
  }
  const std::string text =
      qel_base::json::write_compact(qel_base::json::Value{{"args", self.args}, {"cwd", self.cwd}});
  // Shutting down the sending side ends the other end's `read_all`; without it that end would wait
  // for more until its timeout.
  bool taken = write_all(fd, text) && ::shutdown(fd, SHUT_WR) == 0;
  if (taken) {
    char receipt = 0;
    taken = ::recv(fd, &receipt, 1, 0) == 1 && receipt == '1';
  }
  ::close(fd);
  if (!taken) return std::unexpected(std::string("the running instance did not take the launch"));
  return true;
}

}  // namespace

struct SingleInstance::Worker {
  std::thread thread;
};

std::expected<SingleInstance::Claim, std::string> SingleInstance::claim(const std::string& key,
                                                                         const SecondLaunch& self) {
  socklen_t length = 0;
  const sockaddr_un address = address_for(key, length);
  // A listener that goes away between our failed bind and our connect
  // leaves the name free again; a few rounds settle any such race.
  for (int round = 0; round < 5; ++round) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    // The kernel lets one socket hold the name, so a successful bind itself settles who is first,
    // with no separate check to race against.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 8) != 0) {
        const auto text = errno_text("listen");
        ::close(fd);
        return std::unexpected(text);
      }
      return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(fd))};
    }
    // Saved because `close` may overwrite errno.
    const int bind_errno = errno;
    ::close(fd);
    if (bind_errno != EADDRINUSE) {
      errno = bind_errno;
      return std::unexpected(errno_text("bind"));
    }
    auto handed = hand_over(address, length, self);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return Claim{HandedOver{}};
  }
  return std::unexpected(std::string("the single-instance name stays taken without a listener"));
}

SingleInstance::SingleInstance(int listener) : listener_(listener) {}

SingleInstance::~SingleInstance() {
  if (worker_) {
    const char stop = 's';
    // The byte makes `poll` return. The join must come before the descriptors are closed, as the
    // worker may still be using them.
    [[maybe_unused]] const auto written = ::write(stop_pipe_[1], &stop, 1);
    worker_->thread.join();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  ::close(listener_);
}

void SingleInstance::serve(std::function<void(SecondLaunch)> on_second) {
  // A second call changes nothing: the first callback stays in place.
  if (worker_) return;
  on_second_ = std::move(on_second);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  worker_ = std::make_unique<Worker>();
  worker_->thread = std::thread([this] { accept_loop(); });
}

void SingleInstance::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a stop wins over a launch that is waiting at the same
    // moment.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A peer that connects and then stalls must not hold up later launches.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<SecondLaunch> launch;
    if (same_user(fd)) {
      if (const auto text = read_all(fd)) launch = decode(*text);
    }
    // The receipt goes out before the callback runs, so the later process need not wait for that
    // work. A refused peer sees the connection close without a receipt.
    if (launch) write_all(fd, "1");
    ::close(fd);
    // Runs on the worker thread, so a slow callback delays the next accept.
    if (launch) on_second_(std::move(*launch));
  }
}

}  // namespace qel_web_view
