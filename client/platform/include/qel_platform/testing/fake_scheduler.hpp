// A scheduler in memory: it keeps the registered tasks, records every call
// and fails an operation on request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel_platform/scheduler.hpp"

namespace qel_platform::testing {

// Register, delete, query and run work on an in-memory map keyed by task name. Each logs its call
// before it looks for a requested error, so a failing call appears in the log but changes neither
// the map nor the run count. A query builds its answer from the stored definition and the texts
// the test has set. The mutex covers the methods' own work, not direct access to the public
// fields, so a test should read those once other threads are done.
class FakeScheduler final : public scheduler::Scheduler {
 public:
  using Error = scheduler::SchedulerError;

  scheduler::Platform platform() const override { return platform_value; }

  scheduler::SchedulerResult<std::string> current_account() const override {
    std::lock_guard lock(mutex_);
    if (!account) return std::unexpected(Error::of(Error::Kind::UserUnknown));
    return *account;
  }

  scheduler::SchedulerResult<void> register_task(const scheduler::TaskDefinition& task,
                                                 const std::filesystem::path& work_dir) override {
    std::lock_guard lock(mutex_);
    calls.push_back("register " + task.name);
    if (register_error) return std::unexpected(*register_error);
    // A second registration under the same name replaces the definition, yet adds another folder
    // and another run: registering one name twice leaves one task, two work_dirs and runs at 2.
    registered[task.name] = task;
    work_dirs.push_back(work_dir);
    runs += 1;
    return {};
  }

  scheduler::SchedulerResult<void> delete_task(std::string_view name, const std::filesystem::path&) override {
    std::lock_guard lock(mutex_);
    calls.push_back("delete " + std::string(name));
    if (delete_error) return std::unexpected(*delete_error);
    // Erasing an unknown name does nothing, so deleting a task that was never registered succeeds.
    registered.erase(std::string(name));
    return {};
  }

  scheduler::SchedulerResult<scheduler::TaskStatus> query_task(std::string_view name) override {
    std::lock_guard lock(mutex_);
    calls.push_back("query " + std::string(name));
    if (query_error) return std::unexpected(*query_error);
    const auto it = registered.find(std::string(name));
    // An unknown task is a successful answer with a default status, not an error.
    if (it == registered.end()) return scheduler::TaskStatus{};
    scheduler::TaskStatus state{.installed = true, .state = state_text, .principal = it->second.account,
                               .executable = it->second.program.string()};
    if (executable_override) state.executable = *executable_override;
    return state;
  }

  scheduler::SchedulerResult<void> run_task(std::string_view name) override {
    std::lock_guard lock(mutex_);
    calls.push_back("run " + std::string(name));
    if (run_error) return std::unexpected(*run_error);
    // The name is not looked up: running an unregistered task succeeds and is counted.
    runs += 1;
    return {};
  }

  // Set by tests before the code under test runs.
  scheduler::Platform platform_value = scheduler::Platform::Linux;
  std::optional<std::string> account = std::string("ivan");
  std::optional<std::string> state_text = std::string("Ready");
  std::optional<std::string> executable_override;
  std::optional<Error> register_error;
  std::optional<Error> delete_error;
  std::optional<Error> query_error;
  std::optional<Error> run_error;

  // What the code under test did.
  std::map<std::string, scheduler::TaskDefinition> registered;
  std::vector<std::filesystem::path> work_dirs;
  std::vector<std::string> calls;
  int runs = 0;

 private:
  mutable std::mutex mutex_;
};

}  // namespace qel_platform::testing
