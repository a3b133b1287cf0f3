// The system's scheduler of background programs, as the collector's task
// needs it: register a task that starts at logon and then every few minutes,
// query it, start it now and remove it. On Linux the task is a systemd user
// service with its timer (driven through `systemctl --user`); on Windows it
// is a Task Scheduler task registered through PowerShell and `schtasks.exe`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel_platform/clock.hpp"

namespace qel_platform::scheduler {

// The platform the program was built for.
enum class Platform { Windows, Linux, Unsupported };

// "windows", "linux", "unsupported".
std::string_view to_string(Platform platform);

Platform build_platform();

struct TaskDefinition {
  std::string name;
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  // The account the task runs as; see Scheduler::current_account.
  std::string account;
  std::string description;
  // The task is started again this long after each start.
  std::chrono::minutes repeat{5};
};

// What the scheduler reports of a task. A task that does not exist is
// `installed` false with every other member none.
struct TaskStatus {
  bool installed = false;
  std::optional<std::string> state;
  std::optional<std::int64_t> last_run_ts;
  std::optional<std::int64_t> last_result;
  std::optional<std::string> principal;
  std::optional<std::string> executable;
  friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};

struct SchedulerError {
  enum class Kind {
    Unsupported,        // no scheduler binding on this platform
    ElevationDeclined,  // the user refused the elevation prompt
    UserUnknown,        // the process's account has no name
    Io,                 // a file or a child program could not be used
    CommandFailed,      // a scheduler command ended with a failure code
    Unparsed,           // a scheduler answer could not be read
    TimedOut,           // a scheduler command did not end in time and was killed
  };
  Kind kind = Kind::Io;
  std::error_code io;  // Io
  std::string what;    // CommandFailed, TimedOut: the command
  int code = 0;        // CommandFailed: its exit code
  std::string detail;  // CommandFailed: its message; Unparsed: the answer

  static SchedulerError of(Kind kind) { return {.kind = kind}; }
  static SchedulerError io_error(std::error_code error) { return {.kind = Kind::Io, .io = error}; }
  static SchedulerError command_failed(std::string what, int code, std::string detail) {
    return {.kind = Kind::CommandFailed, .what = std::move(what), .code = code, .detail = std::move(detail)};
  }
  static SchedulerError unparsed(std::string text) { return {.kind = Kind::Unparsed, .detail = std::move(text)}; }
  static SchedulerError timed_out(std::string what) { return {.kind = Kind::TimedOut, .what = std::move(what)}; }
};

template <class T>
using SchedulerResult = std::expected<T, SchedulerError>;

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual Platform platform() const = 0;
  // The account of this process by its real user id, never one named by
  // environment variables, so the task cannot be pointed at someone else.
  virtual SchedulerResult<std::string> current_account() const = 0;
  // Stops a task of the same name, replaces its definition and starts it
  // at once. `work_dir` may hold the scheduler's own files (scripts).
  virtual SchedulerResult<void> register_task(const TaskDefinition& task, const std::filesystem::path& work_dir) = 0;
  // Stops and removes the task; a task that does not exist is no failure.
  virtual SchedulerResult<void> delete_task(std::string_view name, const std::filesystem::path& work_dir) = 0;
  virtual SchedulerResult<TaskStatus> query_task(std::string_view name) = 0;
  virtual SchedulerResult<void> run_task(std::string_view name) = 0;
};

// The scheduler of this machine: systemd's user manager on Linux.
std::shared_ptr<Scheduler> system_scheduler();

// Whether the program file may be installed as a task: owned by the
// superuser or by this process's account and writable by no one else.
// The reason in Russian when it may not.
std::expected<void, std::string> check_program_file(const std::filesystem::path& path);

namespace systemd {

// Runs `systemctl` with the arguments: its exit code and joined output;
// std::errc::timed_out for a run that did not end in time.
struct CommandOutput {
  int code = 0;
  std::string out;
  std::string err;
};
using Runner = std::function<std::expected<CommandOutput, std::error_code>(const std::vector<std::string>& args)>;

// A hung manager must not hold its caller: a run not ended by then is killed.
inline constexpr std::chrono::seconds kCommandLimit{10};

// `systemctl` started from the absolute folders of PATH, killed with what it
// started once `limit` of `clock` has passed.
Runner process_runner(std::chrono::nanoseconds limit = kCommandLimit,
                      std::shared_ptr<const Clock> clock = system_clock());

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::optional<std::filesystem::path> user_unit_dir();

// One argument of ExecStart= in double quotes with systemd's escapes; none
// for a text that cannot be written into a unit file (a line break).
std::optional<std::string> quote_exec_arg(std::string_view arg);

// The `<name>.service` unit: the program with its arguments, the working
// folder, restarted 3 times one minute apart after a failure. None when
// the definition cannot be written into a unit file.
std::optional<std::string> service_unit(const TaskDefinition& task);
// The `<name>.timer` unit: once at logon, then `repeat` after each start.
std::string timer_unit(const TaskDefinition& task);

// The answer of `systemctl --user show` for the properties of kShowProperties.
TaskStatus parse_show(std::string_view text, std::string_view account);
inline constexpr std::string_view kShowProperties = "LoadState,ActiveState,ExecMainStartTimestamp,ExecMainStatus,ExecStart";

// The Linux scheduler over a unit folder and a runner, so tests can point
// both elsewhere.
std::shared_ptr<Scheduler> user_scheduler(std::filesystem::path unit_dir, Runner runner);

}  // namespace systemd
}  // namespace qel_platform::scheduler
