/*
 * Installs, removes, queries and starts the collector's background task through the platform's
 * scheduler. Installation copies the program to a staged path and registers the task on that copy,
 * so the source file itself is not the one being run. Removal goes the other way round, first the
 * task and then the copy. Scheduler failures are converted to the installer's own error type.
 */
#include <fmt/format.h>

#include "qel_executor/collector/install/install.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/files.hpp"

namespace qel_executor::collector::install {
namespace {

constexpr std::string_view kTarget = "qel::collector::install";
namespace log = qel_observability;

// Uses the steady clock, so a change of the system time cannot distort the logged duration.
std::int64_t ms_since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
}

// Replaces an existing target and reports failure as an error code instead of throwing, which lets
// stage_binary try another way.
std::expected<void, std::error_code> copy_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(error);
  return {};
}

CollectorTaskError io_error(std::error_code error) { return {.kind = CollectorTaskError::Kind::Io, .io = error}; }

// How the account is described after "от имени …".
std::string_view logon_note(qel_platform::scheduler::Platform platform) {
  return platform == qel_platform::scheduler::Platform::Windows ? " (S4U)" : " (пользовательская служба systemd)";
}

}  // namespace

Installer::Installer(std::shared_ptr<qel_platform::scheduler::Scheduler> scheduler, Places places,
                     std::shared_ptr<const qel_platform::Clock> clock)
    : scheduler_(std::move(scheduler)), places_(std::move(places)), clock_(std::move(clock)) {}

// Copies the source over the staged file. If that fails, for instance because a running collector
// holds the file, the old file is renamed aside and the copy is made again under the free name.
// The aside file from an earlier run is removed first, and a failure to do so is ignored because
// the name may not be needed.
InstallResult<std::filesystem::path> Installer::stage_binary(const std::filesystem::path& source) const {
  auto staged = staged_binary_path(places_);
  if (!staged) return staged;
  (void)qel_platform::files::remove_file(aside_path(*staged));
  if (auto copied = copy_over(source, *staged); !copied) {
    log::warn(kTarget, "staged binary is busy; renaming it aside", {{"error", copied.error().message()}});
    std::error_code error;
    // A running program's file can often be renamed where it cannot be overwritten, and the
    // process goes on using it under the new name.
    std::filesystem::rename(*staged, aside_path(*staged), error);
    if (error) return std::unexpected(io_error(error));
    if (auto again = copy_over(source, *staged); !again) return std::unexpected(io_error(again.error()));
  }
  log::info(kTarget, "collector binary staged", {{"source", source.string()}, {"staged", staged->string()}});
  return staged;
}

// The source is checked before anything is written, so a refused file leaves the present
// installation as it was. Registration comes last because the task needs the staged copy, the
// account and the collector directory. A failure before it leaves the new copy in place but the
// task unchanged.
InstallResult<InstallReport> Installer::install_task(const std::filesystem::path& source) const {
  if (!names_program_file(source)) return std::unexpected(CollectorTaskError{.kind = CollectorTaskError::Kind::BinaryNotFound, .path = source});
  // A file that exists can still be refused here; the reason given by the check is passed on in
  // the error text.
  if (auto trusted = qel_platform::scheduler::check_program_file(source); !trusted) {
    return std::unexpected(CollectorTaskError{.kind = CollectorTaskError::Kind::SourceRefused, .text = trusted.error()});
  }
  // The directory of the source, not of the staged copy. The task gets it as its working directory
  // and through --program-dir, since the copy runs from a different place.
  const auto program_dir = source.parent_path();
  const auto start = clock_->steady_now();
  auto staged = stage_binary(source);
  if (!staged) return std::unexpected(staged.error());
  auto account = scheduler_->current_account();
  if (!account) return std::unexpected(CollectorTaskError::from(account.error()));
  auto dir = ensure_collector_dir(places_);
  if (!dir) return std::unexpected(dir.error());
  const qel_platform::scheduler::TaskDefinition task{
      .name = std::string(kTaskName),
      .program = *staged,
      .args = {"--collector", "--program-dir", program_dir.string()},
      .working_dir = program_dir,
      .account = *account,
      .description = std::string(kTaskDescription),
  };
  if (auto registered = scheduler_->register_task(task, *dir); !registered) {
    return std::unexpected(CollectorTaskError::from(registered.error()));
  }
  log::info(kTarget, "collector task installed", {{"exe", staged->string()}, {"duration_ms", ms_since(*clock_, start)}});
  return InstallReport{
      .platform = scheduler_->platform(),
      .task_name = std::string(kTaskName),
      .executable = staged->string(),
      .detail = fmt::format("задание {} зарегистрировано от имени {}{} и запущено", kTaskName, *account,
                            logon_note(scheduler_->platform())),
  };
}

// The task is deleted first, because a collector that is still running may hold the copy. If the
// scheduler fails, the function returns before touching the copy, so a task that remains keeps its
// program.
InstallResult<InstallReport> Installer::uninstall_task() const {
  const auto start = clock_->steady_now();
  auto dir = ensure_collector_dir(places_);
  if (!dir) return std::unexpected(dir.error());
  if (auto removed = scheduler_->delete_task(kTaskName, *dir); !removed) {
    return std::unexpected(CollectorTaskError::from(removed.error()));
  }
  bool copy_removed = false;
  auto staged = staged_binary_path(places_);
  if (staged) {
    (void)qel_platform::files::remove_file(aside_path(*staged));
    auto deleted = qel_platform::files::remove_file(*staged);
    // A copy that is already gone counts as removed, so uninstalling twice gives the same report.
    // The error is read only when the removal failed.
    copy_removed = deleted || deleted.error() == std::errc::no_such_file_or_directory;
    // A copy that cannot be deleted is logged and mentioned in the report but does not fail the
    // removal, as the task itself is already gone. The next installation overwrites it or moves it
    // aside.
    if (!copy_removed) {
      log::warn(kTarget, "staged collector binary not removed",
                {{"error", deleted.error().message()}, {"path", staged->string()}});
    }
  }
  log::info(kTarget, "collector task uninstalled", {{"duration_ms", ms_since(*clock_, start)}, {"copy_removed", copy_removed}});
  std::string detail = fmt::format("задание {} остановлено и снято", kTaskName);
  detail += copy_removed ? "; копия сборщика удалена"
                         : "; копию сборщика удалить не удалось — она освободится сама и уйдёт при следующей установке";
  return InstallReport{
      .platform = scheduler_->platform(),
      .task_name = std::string(kTaskName),
      .executable = staged ? staged->string() : resolve_source(places_).string(),
      .detail = std::move(detail),
  };
}

InstallResult<TaskStatus> Installer::query_task() const {
  auto state = scheduler_->query_task(kTaskName);
  if (!state) return std::unexpected(CollectorTaskError::from(state.error()));
  return *state;
}

// Unlike the other operations, this one returns the finished user text instead of the typed error,
// so the caller cannot tell the kinds apart.
std::expected<void, std::string> Installer::run_task() const {
  auto started = scheduler_->run_task(kTaskName);
  if (!started) return std::unexpected(display_error(CollectorTaskError::from(started.error())));
  return {};
}

}  // namespace qel_executor::collector::install
