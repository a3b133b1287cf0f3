/*
 * Shuts a server down in steps: close its input, take the child out of its slot, poll for its exit
 * during a grace time, kill it if it still runs, and then stop the two reader tasks. Whoever
 * empties the slot does the rest; a later call finds it empty and reports success.
 */
#include <chrono>

#include "mcp_host/host_parts.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host {

namespace log = qel_observability;

namespace {

constexpr std::string_view kTerminateTarget = "qel_exec_core::mcp_host";
constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Closing its input is how a server is asked to stop. A write blocked on a
// server that does not read gives up first, so this never waits for it.
boost::asio::awaitable<void> close_input(detail::InputSlot& input) {
  input.open = false;
  // Signalled before the lock is asked for, since a blocked write has to give up before the lock
  // can be had.
  input.closing.put(detail::Closing{});
  const auto guard = co_await input.lock.lock();
  if (input.pipe) input.pipe->close();
  input.pipe.reset();
}

std::optional<qel_platform::process::Child> take_child(detail::ChildSlot& slot) {
  std::lock_guard lock(slot.mutex);
  // The exchange leaves the slot empty; a plain move would leave an optional that still holds a
  // moved-from child, and `is_alive` would go on to query it.
  return std::exchange(slot.child, std::nullopt);
}

// The exit status within the grace time, or nothing when the child still runs.
boost::asio::awaitable<std::expected<std::optional<qel_platform::process::ExitStatus>, McpError>> wait_for_exit(
    qel_platform::process::Child& child, qel_exec_proto::Timer& timer) {
  const auto deadline = timer.now() + kGrace;
  for (;;) {
    auto status = child.try_wait();
    if (!status) co_return std::unexpected(McpError::io(detail::os_error_text(status.error())));
    // The status is read before the clock is looked at, so an exit seen by the last poll still
    // counts as graceful.
    if (status->has_value() || timer.now() >= deadline) co_return *status;
    co_await timer.sleep_for(kPollInterval);
  }
}

boost::asio::awaitable<void> stop_task(detail::TaskSlot& slot) {
  if (auto task = slot.take()) {
    task->cancel();
    co_await task->finished();
  }
}

}  // namespace

boost::asio::awaitable<std::expected<void, McpError>> McpHost::terminate() const {
  // A copy of the shared pointers keeps the parts alive across the suspensions below, even if the
  // host is moved or destroyed meanwhile.
  const detail::HostParts parts = *parts_;
  co_await close_input(*parts.input);
  auto child = take_child(*parts.child);
  if (!child) {
    log::debug(kTerminateTarget, "MCP host already terminated");
    co_return std::expected<void, McpError>{};
  }
  auto exited = co_await wait_for_exit(*child, *parts.config->timer);
  if (!exited) co_return std::unexpected(exited.error());
  if (*exited) {
    log::info(kTerminateTarget, "MCP subprocess exited gracefully", {{"status", qel_platform::process::to_string(**exited)}});
    parts.exit_state->record(crash::ExitRecord{(*exited)->code, (*exited)->signal});
  } else {
    log::warn(kTerminateTarget, "MCP subprocess did not exit in time, killing");
    child->kill();
    if (auto killed = child->wait(); !killed) co_return std::unexpected(McpError::io(detail::os_error_text(killed.error())));
  }
  // The readers run until the process is gone: a child whose output nobody reads can block on a
  // full pipe and never get to its exit.
  co_await stop_task(*parts.stdout_task);
  co_await stop_task(*parts.stderr_task);
  co_return std::expected<void, McpError>{};
}

}  // namespace qel_exec_core::mcp_host
