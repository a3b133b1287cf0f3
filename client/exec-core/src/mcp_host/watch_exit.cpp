/*
 * Decides why an MCP adapter's stdout closed. It waits for an exit record from the shared exit
 * state or from the child process itself, then either reports a crash or logs an exit without
 * crash signs. The wait is a bounded poll on the coroutine's timer, and a process that outlives it
 * gets a warning and no verdict.
 */
#include <chrono>

#include "mcp_host/host_parts.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace log = qel_observability;

namespace {

constexpr int kPolls = 40;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

struct Poll {
  std::optional<crash::ExitRecord> ended;
  bool child_missing = false;
};

// One look without waiting; a failing query counts as still running.
Poll poll_child(ChildSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return {std::nullopt, true};
  const auto status = slot.child->try_wait();
  if (!status || !status->has_value()) return {};
  return {crash::ExitRecord{(*status)->code, (*status)->signal}, false};
}

}  // namespace

boost::asio::awaitable<void> watch_exit(CrashContext context, std::vector<std::string> in_flight,
                                        std::shared_ptr<ChildSlot> child) {
  std::optional<crash::ExitRecord> outcome;
  bool child_missing = false;
  // At most 40 rounds of 50 ms, so about two seconds of sleep. The recorded exit state is asked
  // first in each round, and the child is queried only when that has nothing.
  for (int i = 0; i < kPolls && !outcome; ++i) {
    outcome = context.exit_state->get();
    if (outcome) break;
    const Poll poll = poll_child(*child);
    outcome = poll.ended;
    child_missing = child_missing || poll.child_missing;
    // poll_child has released the slot's mutex by now, so the lock is not held while the coroutine
    // is suspended.
    if (!outcome) co_await context.timer->sleep_for(kPollInterval);
  }
  // A missing child does not end the loop, since the exit state may still be filled in; only after
  // the last round does it count as an exit with a default record.
  if (!outcome && child_missing) outcome = crash::ExitRecord{};
  if (!outcome) {
    log::warn("qel::mcp", "MCP stdout closed but the process is still running", {{"adapter", context.adapter}});
    co_return;
  }
  const std::string code = crash::exit_code_text(*outcome);
  const bool handshake_done = context.handshake_done->load();
  if (crash::is_crash(*outcome, handshake_done)) {
    crash::report_crash(context.adapter, code, in_flight);
  } else {
    log::log(context.known_missing ? log::Level::Debug : log::Level::Warn, "qel::mcp",
             "MCP adapter exited on its own without crash signs",
             {{"adapter", context.adapter}, {"exit_code", code}, {"handshake_done", handshake_done}});
  }
}

}  // namespace qel_exec_core::mcp_host::detail
