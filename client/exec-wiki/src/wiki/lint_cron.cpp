/*
 * Runs the wiki checks in the background for as long as the executor runs. Spawning starts one
 * detached coroutine, which waits out the initial delay and then alternates a lint pass with a
 * sleep. A pass holds the shared database's lock only while the checks run, then logs a failure or
 * hands non-empty findings to the emitter. A failed check ends its pass, not the loop.
 */
#include "qel_exec_wiki/wiki/lint_cron.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::lint_cron {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::wiki::lint_cron";

std::int64_t whole_seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<void> run_one_pass(const LintCronDeps& deps) {
  // Declared outside the block so that the result outlives the guard: logging and the awaited emit
  // then run without the database lock.
  std::optional<lint::LintResult> result;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    result = lint::lint_all(guard.connection(), *deps.clock);
  }
  if (!*result) {
    log::warn(kTarget, "wiki.lint cron: check failed", {{"error", result->error().english()}});
    co_return;
  }
  if ((*result)->empty()) {
    log::debug(kTarget, "wiki.lint cron: no findings");
    co_return;
  }
  log::info(kTarget, "wiki.lint cron: findings detected, emitting to UI", {{"count", (*result)->size()}});
  co_await deps.emitter->emit(std::move(**result));
}

boost::asio::awaitable<void> run_lint_pass(LintCronDeps deps, LintCronConfig config) {
  co_await deps.timer->sleep_for(config.initial_delay);
  while (true) {
    co_await run_one_pass(deps);
    // The interval is counted from the end of a pass, so passes never overlap: with 600 s and a
    // pass of 5 s, starts lie 605 s apart.
    co_await deps.timer->sleep_for(config.interval);
  }
}

#pragma GCC diagnostic pop

bool spawn_lint_cron(const boost::asio::any_io_executor& executor, LintCronDeps deps, const LintCronConfig& config) {
  if (!config.enabled) {
    log::info(kTarget, "wiki.lint cron disabled by config; not spawning");
    return false;
  }
  log::info(kTarget, "wiki.lint cron spawned",
            {{"initial_delay_secs", whole_seconds(config.initial_delay)}, {"interval_secs", whole_seconds(config.interval)}});
  boost::asio::co_spawn(executor, run_lint_pass(std::move(deps), config), boost::asio::detached);
  return true;
}

}  // namespace qel_exec_wiki::wiki::lint_cron
