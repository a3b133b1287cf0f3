// The weekly lint of the knowledge base: a task that waits a first delay,
// runs every check under the database lock, hands the findings to the
// window after the lock is released, and repeats a fixed pause after each
// pass ends.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_wiki/wiki/lint.hpp"

namespace qel_exec_wiki::wiki::lint_cron {

struct LintCronConfig {
  bool enabled = true;
  std::chrono::nanoseconds initial_delay{std::chrono::seconds{1800}};
  std::chrono::nanoseconds interval{std::chrono::seconds{604'800}};
};

class LintFindingsEmitter {
 public:
  virtual ~LintFindingsEmitter() = default;
  // Completes once the findings are handed on; reports nothing back.
  virtual boost::asio::awaitable<void> emit(lint::Findings findings) = 0;
};

struct LintCronDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<LintFindingsEmitter> emitter;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::shared_ptr<qel_platform::Clock> clock;
};

// One pass: the checks under the lock, then the report and the emit.
boost::asio::awaitable<void> run_one_pass(const LintCronDeps& deps);
// The timer task; never returns while the program runs.
boost::asio::awaitable<void> run_lint_pass(LintCronDeps deps, LintCronConfig config);

// Starts the task on `executor` (detached) unless disabled; whether it did.
bool spawn_lint_cron(const boost::asio::any_io_executor& executor, LintCronDeps deps, const LintCronConfig& config);

}  // namespace qel_exec_wiki::wiki::lint_cron
