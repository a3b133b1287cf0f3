// The Linux task: a systemd user service and its timer, driven through
// `systemctl --user`.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "qel_platform/files.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/scheduler.hpp"

namespace qel_platform::scheduler::systemd {
namespace {

using Args = std::vector<std::string>;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string command_text(const Args& args) {
  std::string text = "systemctl";
  for (const auto& arg : args) {
    if (arg.ends_with(".service") || arg.ends_with(".timer") || arg.starts_with("-p")) break;
    text += ' ';
    text += arg;
  }
  return text;
}

// Written beside the target and moved over it, so the manager never reads
// half a unit.
std::expected<void, std::error_code> write_unit(const std::filesystem::path& path, std::string_view text) {
  const auto temporary = std::filesystem::path(path.string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  return files::replace_file(temporary, path);
}

// Everything the child wrote once it has ended and closed its output, or
// timed_out when `deadline` comes first; the child is not reaped here, so a
// kill after it still reaches only its own group.
std::expected<process::Output, std::error_code> output_until(process::Child& child, std::chrono::steady_clock::time_point deadline,
                                                             const Clock& clock) {
  // How long one wait for output lasts before the clock is read again.
  constexpr std::chrono::milliseconds kPollEvery{25};
  process::Output output;
  for (;;) {
    const auto ended = child.has_ended();
    if (!ended) return std::unexpected(ended.error());
    if (*ended && !child.output_open()) return output;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.steady_now());
    if (left <= std::chrono::milliseconds::zero()) return std::unexpected(std::make_error_code(std::errc::timed_out));
    if (auto read = child.read_output_for(output, std::min(left, kPollEvery)); !read) return std::unexpected(read.error());
  }
}

// What a failed run is to the scheduler's caller.
SchedulerError run_error(const Args& args, std::error_code error) {
  if (error == std::errc::timed_out) return SchedulerError::timed_out(command_text(args));
  return SchedulerError::io_error(error);
}

class UserScheduler final : public Scheduler {
 public:
  UserScheduler(std::filesystem::path unit_dir, Runner runner) : unit_dir_(std::move(unit_dir)), runner_(std::move(runner)) {}

  Platform platform() const override { return Platform::Linux; }

  SchedulerResult<std::string> current_account() const override {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || *found->pw_name == '\0') {
      return std::unexpected(SchedulerError::of(SchedulerError::Kind::UserUnknown));
    }
    return std::string(found->pw_name);
  }

  SchedulerResult<void> register_task(const TaskDefinition& task, const std::filesystem::path&) override {
    auto service = service_unit(task);
    if (!service) return std::unexpected(SchedulerError::io_error(std::make_error_code(std::errc::invalid_argument)));
    if (unit_dir_.empty()) return std::unexpected(SchedulerError::of(SchedulerError::Kind::Unsupported));
    (void)run({"--user", "stop", task.name + ".service"});
    std::error_code error;
    std::filesystem::create_directories(unit_dir_, error);
    if (error) return std::unexpected(SchedulerError::io_error(error));
    if (auto written = write_unit(unit_dir_ / (task.name + ".service"), *service); !written) {
      return std::unexpected(SchedulerError::io_error(written.error()));
    }
    if (auto written = write_unit(unit_dir_ / (task.name + ".timer"), timer_unit(task)); !written) {
      return std::unexpected(SchedulerError::io_error(written.error()));
    }
    if (auto done = checked({"--user", "daemon-reload"}); !done) return done;
    if (auto done = checked({"--user", "enable", "--now", task.name + ".timer"}); !done) return done;
    return checked({"--user", "start", task.name + ".service"});
  }

  SchedulerResult<void> delete_task(std::string_view name, const std::filesystem::path&) override {
    if (unit_dir_.empty()) return std::unexpected(SchedulerError::of(SchedulerError::Kind::Unsupported));
    const auto timer = unit_dir_ / (std::string(name) + ".timer");
    const auto service = unit_dir_ / (std::string(name) + ".service");
    std::error_code error;
    if (!std::filesystem::exists(timer, error) && !std::filesystem::exists(service, error)) return {};
    (void)run({"--user", "disable", "--now", std::string(name) + ".timer"});
    (void)run({"--user", "stop", std::string(name) + ".service"});
    for (const auto& path : {timer, service}) {
      if (auto removed = files::remove_file(path);
          !removed && removed.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(SchedulerError::io_error(removed.error()));
      }
    }
    return checked({"--user", "daemon-reload"});
  }

  SchedulerResult<TaskStatus> query_task(std::string_view name) override {
    auto account = current_account();
    const Args args{"--user", "show", std::string(name) + ".service", "--timestamp=unix", "-p", std::string(kShowProperties)};
    auto output = run(args);
    if (!output) return std::unexpected(run_error(args, output.error()));
    if (output->code != 0) {
      return std::unexpected(SchedulerError::command_failed("systemctl --user show", output->code, trimmed(output->err)));
    }
    return parse_show(output->out, account.value_or(""));
  }

  SchedulerResult<void> run_task(std::string_view name) override {
    return checked({"--user", "start", std::string(name) + ".service"});
  }

 private:
  std::expected<CommandOutput, std::error_code> run(const Args& args) const { return runner_(args); }

  SchedulerResult<void> checked(const Args& args) const {
    auto output = run(args);
    if (!output) return std::unexpected(run_error(args, output.error()));
    if (output->code != 0) {
      return std::unexpected(SchedulerError::command_failed(command_text(args), output->code, trimmed(output->err)));
    }
    return {};
  }

  std::filesystem::path unit_dir_;
  Runner runner_;
};

}  // namespace

Runner process_runner(std::chrono::nanoseconds limit, std::shared_ptr<const Clock> clock) {
  return [limit, clock = std::move(clock)](const Args& args) -> std::expected<CommandOutput, std::error_code> {
    // Its own group, so the kill also ends what it started.
    process::SpawnOptions options{
        .program = "systemctl", .args = args, .stdin_mode = process::Stdio::Null, .search_path = true, .own_process_group = true};
    const auto deadline = clock->steady_now() + std::chrono::ceil<std::chrono::milliseconds>(limit);
    auto child = process::Child::spawn(options);
    if (!child) return std::unexpected(child.error());
    auto output = output_until(*child, deadline, *clock);
    if (!output) {
      child->kill();
      (void)child->wait();
      return std::unexpected(output.error());
    }
    auto status = child->wait();
    if (!status) return std::unexpected(status.error());
    return CommandOutput{.code = status->code.value_or(-1), .out = std::move(output->out), .err = std::move(output->err)};
  };
}

std::shared_ptr<Scheduler> user_scheduler(std::filesystem::path unit_dir, Runner runner) {
  return std::make_shared<UserScheduler>(std::move(unit_dir), std::move(runner));
}

}  // namespace qel_platform::scheduler::systemd
