/*
 * When a fatal signal or std::terminate strikes, the process leaves a text file with the cause and
 * its stack frames, then dies by the signal. install_crash_capture prepares the path prefix,
 * backtrace and the alternate stack before it registers any handler, since a handler may run at
 * once. Both handlers write the file through write_crash_file and finish in die_by, and they share
 * an atomic flag that lets only the first crash write. current_stack and os_context are for
 * ordinary code, and current_stack allocates.
 */
#include "qel_platform/crash_capture.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qel_platform {

namespace {

constexpr std::array kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// Everything the handler needs is ready before a crash: it may not allocate.
std::array<char, 4096> g_prefix{};  // "<dir>/crash-<pid>-"
std::size_t g_prefix_len = 0;
// A stack overflow leaves the handler no room on the normal stack. Static, because it must outlive
// the call that registers it.
std::array<char, 64 * 1024> g_alt_stack{};
std::atomic<bool> g_handling{false};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "UNKNOWN";
  }
}

// Decimal digits of `value` at `out`; the count written.
std::size_t put_number(char* out, unsigned long long value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // Digits come out lowest first: 507 is stored as 7, 0, 5 and copied in reverse. No terminator is
  // written; callers supply their own.
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

void put(int fd, const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_crash_file(const char* name, int sig) {
  // The extra 32 bytes hold at most 20 digits, ".txt" and the terminator.
  char path[sizeof(g_prefix) + 32];
  std::memcpy(path, g_prefix.data(), g_prefix_len);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::size_t len = g_prefix_len + put_number(path + g_prefix_len, static_cast<unsigned long long>(now.tv_sec));
  std::memcpy(path + len, ".txt", 5);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char number[24] = {};
  put_number(number, static_cast<unsigned long long>(sig));
  put(fd, "signal ");
  put(fd, name);
  put(fd, " ");
  put(fd, number);
  put(fd, "\nframes\n");
  void* frames[kMaxFrames];
  // Writes straight to the descriptor, whereas backtrace_symbols would allocate.
  backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), fd);
  ::close(fd);
}

// The default action comes back and the signal is raised again, so the
// process ends exactly as it would have without capture.
[[noreturn]] void die_by(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // A signal is blocked while its handler runs. Without unblocking, raise would only leave it
  // pending and _exit would end the process with a plain code, such as 134 for SIGABRT.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void on_signal(int sig) {
  // A second crash, in another thread or during the writing itself, skips the file and goes on to
  // die.
  if (!g_handling.exchange(true)) write_crash_file(signal_name(sig), sig);
  die_by(sig);
}

[[noreturn]] void on_terminate() {
  if (!g_handling.exchange(true)) write_crash_file("std::terminate", SIGABRT);
  die_by(SIGABRT);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<void, std::error_code> install_crash_capture(const std::filesystem::path& dir) {
  const std::string prefix = (dir / "crash-").string() + std::to_string(::getpid()) + "-";
  if (prefix.size() >= g_prefix.size()) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(g_prefix.data(), prefix.data(), prefix.size());
  g_prefix_len = prefix.size();

  // The first call loads libgcc and allocates; later calls do not.
  void* warm[1];
  (void)backtrace(warm, 1);

  stack_t stack{};
  stack.ss_sp = g_alt_stack.data();
  stack.ss_size = g_alt_stack.size();
  // The alternate stack applies to the calling thread only.
  if (::sigaltstack(&stack, nullptr) != 0) return std::unexpected(last_error());

  struct sigaction action{};
  action.sa_handler = on_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) return std::unexpected(last_error());
  }
  // Gives an uncaught exception its own name in the file; through abort it would appear as a bare
  // SIGABRT.
  std::set_terminate(on_terminate);
  return {};
}

std::vector<std::string> current_stack(std::size_t skip) {
  std::array<void*, kMaxFrames> frames{};
  const int count = backtrace(frames.data(), kMaxFrames);
  std::vector<std::string> lines;
  char** symbols = backtrace_symbols(frames.data(), count);
  if (symbols == nullptr) return lines;
  // The extra 1 drops this function's own frame, so a skip of 0 starts at the caller.
  for (int i = static_cast<int>(skip) + 1; i < count; ++i) lines.emplace_back(symbols[i]);
  // The strings live inside this one block, so a single free releases them all, after the copies
  // are made.
  std::free(symbols);
  return lines;
}

OsContext os_context() {
  utsname info{};
  if (::uname(&info) != 0) return {.name = "Linux"};
  return {.name = "Linux", .kernel_release = info.release, .kernel_version = info.version};
}

}  // namespace qel_platform
