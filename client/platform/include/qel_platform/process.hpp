// Child programs with piped standard streams, and facts about this process.
//
// A Child owns its process: destroying it closes the pipes, kills the
// process when it still runs and reaps it, so no child outlives its owner
// unnoticed and none is left as a zombie. Writing to a child that closed
// its input is an error (broken_pipe), never a signal that ends us. On
// Windows children start without a console window (CREATE_NO_WINDOW).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel_platform/files.hpp"

namespace qel_platform::process {

// This process's id.
std::uint32_t current_process_id();

// This process among every process the machine ran since it started: its id
// and its start time, as a text that another process can check.
std::string current_process_identity();
// Whether the process of an identity from current_process_identity still
// runs; false for a text that is not such an identity.
bool process_identity_running(std::string_view identity);

// Bytes this process has written since it started, to files, pipes and
// devices alike; none when the system does not say.
std::optional<std::uint64_t> bytes_written();

// Whether this process's error stream is a terminal (a console on Windows).
bool stderr_is_terminal();

// The full path of this process's program file.
std::expected<std::filesystem::path, std::error_code> current_executable();

// What the names of program files end with: ".exe" on Windows, nothing on Linux.
std::string_view executable_suffix();

// What separates the folders of a search path such as PATH: ':' on Linux,
// ';' on Windows.
char search_path_separator();

// This process's PATH, or the system's own program folders when it is unset.
std::string process_search_path();

// The program file `name` in the first folder of `search_path` that holds
// it. Only absolute folders are searched: a relative entry, or an empty one
// (which a shell takes for the current directory), would let whoever
// controls the current directory choose the program.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path);

// The program name of the Python 3 interpreter: "python3" on Linux (Debian
// has no "python"), "python" on Windows.
std::string_view python_program();

// The folders under which the programs of one vendor folder ("1cv8") get
// installed, in search order: on Linux /opt/<folder>, then /usr/bin and
// /usr/local/bin; on Windows <folder> inside each program-files folder.
std::vector<std::filesystem::path> install_roots(std::string_view vendor_folder);

enum class Stdio {
  Pipe,     // a pipe to the parent
  Inherit,  // the parent's own stream
  Null,     // the null device
};

struct SpawnOptions {
  std::filesystem::path program;  // a path; see search_path
  std::vector<std::string> args;  // without the program name
  bool inherit_environment = true;
  std::map<std::string, std::string> set_environment;  // added or replaced
  std::vector<std::string> remove_environment;
  Stdio stdin_mode = Stdio::Pipe;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // A program name without a directory is looked for along PATH, in its
  // absolute folders only (see find_on_search_path).
  bool search_path = false;
  // The child leads a process group of its own: a signal sent to ours (Ctrl+C
  // at a terminal) does not reach it, and killing it ends the processes it
  // started too.
  bool own_process_group = false;
  // The child is killed when the thread that started it ends, so it cannot
  // outlive us even when we die without cleaning up. Linux ties this to the
  // starting thread: start such children from threads that live as long as
  // the program.
  bool dies_with_parent = false;
};

struct ExitStatus {
  std::optional<int> code;    // the exit code when the program exited
  std::optional<int> signal;  // the signal that ended it otherwise
  bool success() const { return code == 0; }
};

// "exit status: 3", "signal: 9".
std::string to_string(const ExitStatus& status);

// Everything a child wrote until it closed both output streams.
struct Output {
  std::string out;
  std::string err;
};

// What one bounded wait on the piped output streams brought.
struct OutputRead {
  std::size_t bytes = 0;
  bool ended = false;  // neither stream is open any more
};

// The parent's end of one pipe, with the bytes read ahead of a line end.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(files::detail::OwnedHandle handle) : handle_(std::move(handle)) {}

  bool is_open() const { return handle_.valid(); }
  void close() { (void)handle_.close(); }
  std::expected<void, std::error_code> write_all(std::string_view data);
  // Blocks until some bytes arrive; 0 at end of stream.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  // The next line without its "\n"; nothing at end of stream. A last line
  // without a line end is returned as it is.
  std::expected<std::optional<std::string>, std::error_code> read_line();

 private:
  friend class Child;
  friend class AsyncPipe;
  files::detail::OwnedHandle handle_;
  std::string ahead_;
};

class Child {
 public:
  static std::expected<Child, std::error_code> spawn(const SpawnOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }

  std::expected<void, std::error_code> write_stdin(std::string_view data) { return stdin_.write_all(data); }
  // End of input for the child.
  void close_stdin() { stdin_.close(); }
  std::expected<std::size_t, std::error_code> read_stdout(std::span<char> buffer) { return stdout_.read(buffer); }
  std::expected<std::size_t, std::error_code> read_stderr(std::span<char> buffer) { return stderr_.read(buffer); }
  std::expected<std::optional<std::string>, std::error_code> read_stdout_line() { return stdout_.read_line(); }
  std::expected<std::optional<std::string>, std::error_code> read_stderr_line() { return stderr_.read_line(); }
  // Reads both piped output streams to their end together, so a child that
  // fills one of them never blocks while we wait on the other.
  std::expected<Output, std::error_code> read_all_output();
  // Waits at most `limit` for bytes on the piped output streams and appends
  // what arrives; a stream closes at its end. With neither stream open it
  // only waits, so a caller polling for the child's end needs no other pause.
  std::expected<OutputRead, std::error_code> read_output_for(Output& into, std::chrono::milliseconds limit);
  bool output_open() const { return stdout_.is_open() || stderr_.is_open(); }
  void close_output() {
    stdout_.close();
    stderr_.close();
  }
  // The parent's end of a stream, taken away from the child for asynchronous
  // use; closed when the stream was not piped or was taken before.
  PipeEnd take_stdin() { return std::move(stdin_); }
  PipeEnd take_stdout() { return std::move(stdout_); }
  PipeEnd take_stderr() { return std::move(stderr_); }

  // Waits for the child to end; later calls return the same status.
  std::expected<ExitStatus, std::error_code> wait();
  // The status once the child has ended, nothing while it runs; never waits.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Whether the child has ended, without reaping it: until wait() its id,
  // and that of the group it leads, cannot pass to another process, so
  // kill() still reaches only what it left behind.
  std::expected<bool, std::error_code> has_ended();
  // Ends the child at once, with the processes of its own group when it leads
  // one; it still has to be waited for.
  void kill();
  // The processes that outlive the child although they belong to it: those
  // of the group it leads, and any that still hold one of its piped output
  // streams (one that left the group, or another session); zombies and this
  // process do not count.
  std::vector<std::uint32_t> left_running() const;
  // Ends every process left_running() names.
  void kill_left_running();

 private:
  Child() = default;
  void release();
  // `timeout_ms` < 0 waits until some stream has bytes or ends.
  std::expected<OutputRead, std::error_code> poll_output(Output& into, int timeout_ms);

  std::int64_t pid_ = -1;
  bool group_leader_ = false;
  std::optional<ExitStatus> status_;
  PipeEnd stdin_;
  PipeEnd stdout_;
  PipeEnd stderr_;
};

}  // namespace qel_platform::process
