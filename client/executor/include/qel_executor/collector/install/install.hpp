// The collector's scheduled task: a copy of the executor program staged in
// the data directory, registered with the system's scheduler so collection
// goes on while the window is closed, queried and removed again. Every
// operation blocks; callers run them on a worker thread for blocking work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "qel_platform/clock.hpp"
#include "qel_platform/scheduler.hpp"

namespace qel_executor::collector::install {

inline constexpr std::string_view kTaskName = "qel-collector";
inline constexpr std::string_view kProgramName = "qel-executor";
inline constexpr std::string_view kTaskDescription = "1С Кел: непрерывная запись показателей сервера";

struct CollectorTaskError {
  enum class Kind {
    Unsupported,
    ElevationDeclined,
    BinaryNotFound,
    UserUnknown,
    DataDirUnknown,
    Io,
    CommandFailed,
    Unparsed,
    // The program file may not become the task's program (foreign owner,
    // writable by others, or older than the installed service).
    SourceRefused,
    // A scheduler command hung and was killed.
    TimedOut,
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // BinaryNotFound
  std::error_code io;          // Io
  std::string what;            // CommandFailed, TimedOut
  int code = 0;                // CommandFailed
  std::string text;            // CommandFailed: the message; Unparsed, SourceRefused: the text

  static CollectorTaskError of(Kind kind) { return {.kind = kind}; }
  static CollectorTaskError from(const qel_platform::scheduler::SchedulerError& error);
};

// The Russian text the window shows.
std::string display_error(const CollectorTaskError& error);

template <class T>
using InstallResult = std::expected<T, CollectorTaskError>;

using qel_platform::scheduler::TaskStatus;

struct InstallReport {
  qel_platform::scheduler::Platform platform = qel_platform::scheduler::Platform::Linux;
  std::string task_name;
  std::string executable;
  std::string detail;
};

// Where the task's program comes from and goes to.
struct Places {
  // The program's data directory; none when it is unknown.
  std::optional<std::filesystem::path> data_dir;
  // The folders the fresh program is looked for in: the running program's
  // folder and the configured program folder, never the search path.
  std::vector<std::filesystem::path> program_folders;
};

// The data directory of the process and its program folders.
Places process_places();

// The data directory joined with "collector", created with its parents.
InstallResult<std::filesystem::path> ensure_collector_dir(const Places& places);
// The staged copy in the collector directory.
InstallResult<std::filesystem::path> staged_binary_path(const Places& places);
// The staged path with the extension "old": the copy a busy staging moves aside.
std::filesystem::path aside_path(const std::filesystem::path& staged);
// The executor program beside this one, or the bare program name.
std::filesystem::path resolve_source(const Places& places);
// An absolute path to an existing file that is not a folder.
bool names_program_file(const std::filesystem::path& path);

// Refuses a service newer than this program, so an older copy never
// replaces a newer one.
InstallResult<void> check_not_older(const std::optional<std::string>& service_version);

class Installer {
 public:
  Installer(std::shared_ptr<qel_platform::scheduler::Scheduler> scheduler, Places places,
            std::shared_ptr<const qel_platform::Clock> clock);

  InstallResult<std::filesystem::path> stage_binary(const std::filesystem::path& source) const;
  InstallResult<InstallReport> install_task(const std::filesystem::path& source) const;
  InstallResult<InstallReport> uninstall_task() const;
  InstallResult<TaskStatus> query_task() const;
  // Starts the task now; the failure's Russian text otherwise.
  std::expected<void, std::string> run_task() const;

  qel_platform::scheduler::Platform platform() const { return scheduler_->platform(); }
  const Places& places() const { return places_; }

 private:
  std::shared_ptr<qel_platform::scheduler::Scheduler> scheduler_;
  Places places_;
  std::shared_ptr<const qel_platform::Clock> clock_;
};

}  // namespace qel_executor::collector::install
