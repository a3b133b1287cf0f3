#include <limits>

#include <boost/asio/this_coro.hpp>

#include "mcp_host/host_parts.hpp"
#include "qel_base/json.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace asio = boost::asio;
using nlohmann::json;

asio::awaitable<std::expected<void, McpError>> write_line(InputSlot& input, const json& message) {
  // Serialised before the lock is taken, so a line is whole or not written.
  std::string line;
  line.reserve(128);
  qel_base::json::append_compact(line, message);
  line += '\n';
  const auto guard = co_await input.lock.lock();
  if (!input.pipe) co_return std::unexpected(McpError::terminated());
  const auto written = co_await input.pipe->write_all(line);
  if (!written) co_return std::unexpected(McpError::io(os_error_text(written.error())));
  co_return std::expected<void, McpError>{};
}

namespace {

// Saturates at the largest id instead of wrapping to ids still in use.
std::uint64_t take_id(std::atomic<std::uint64_t>& next_id) {
  std::uint64_t id = next_id.load();
  while (id != std::numeric_limits<std::uint64_t>::max() && !next_id.compare_exchange_weak(id, id + 1)) {
  }
  return id;
}

// The call's entry exists before its line is written, so its answer can
// never come first. A host whose output has ended takes no calls.
std::optional<McpError> register_call(PendingTable& pending, const InputSlot& input, std::uint64_t id,
                                      PendingCall call) {
  std::lock_guard lock(pending.mutex);
  if (pending.broken && input.open) return pending.broken;
  pending.calls.insert_or_assign(id, std::move(call));
  return std::nullopt;
}

void forget_call(PendingTable& pending, std::uint64_t id) {
  std::lock_guard lock(pending.mutex);
  pending.calls.erase(id);
}

// Now plus the timeout, or nothing when that is past the clock's range.
std::optional<qel_exec_proto::Timer::TimePoint> deadline_after(const qel_exec_proto::Timer& timer,
                                                               std::chrono::nanoseconds timeout) {
  const auto now = timer.now();
  const auto room = qel_exec_proto::Timer::TimePoint::max() - now;
  if (timeout > room) return std::nullopt;
  return now + std::chrono::duration_cast<qel_exec_proto::Timer::TimePoint::duration>(timeout);
}

}  // namespace

// The reply, or nothing when the call timeout passed first.
asio::awaitable<std::optional<Reply>> await_reply(ReplyBox& box, qel_exec_proto::Timer& timer,
                                                  std::chrono::nanoseconds timeout) {
  const auto deadline = deadline_after(timer, timeout);
  if (!deadline) co_return co_await box.take();
  co_return co_await box.take_until(timer, *deadline);
}

asio::awaitable<std::expected<json, McpError>> request(HostParts parts, std::string method, json params) {
  const std::uint64_t id = take_id(*parts.next_id);
  auto box = std::make_shared<ReplyBox>(co_await asio::this_coro::executor);
  std::optional<McpError> refused =
      register_call(*parts.pending, *parts.input, id, PendingCall{request_label(method, params), ReplySender(box)});
  if (refused) co_return std::unexpected(*std::move(refused));
  const json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  std::expected<void, McpError> written = co_await write_line(*parts.input, message);
  if (!written) {
    forget_call(*parts.pending, id);
    co_return std::unexpected(written.error());
  }
  const auto timeout = parts.config->call_timeout;
  std::optional<Reply> reply = co_await await_reply(*box, *parts.config->timer, timeout);
  if (!reply) {
    forget_call(*parts.pending, id);
    reply = box->try_take();  // answered just as the time ran out
  }
  if (!reply) {
    qel_observability::warn("qel_exec_core::mcp_host", "MCP call timed out", {{"method", method}, {"id", id}});
    co_return std::unexpected(McpError::timeout(timeout));
  }
  if (!*reply) {
    forget_call(*parts.pending, id);
    co_return std::unexpected(McpError::exited());
  }
  co_return response_into_result(std::move(**reply));
}

}  // namespace qel_exec_core::mcp_host::detail

namespace qel_exec_core::mcp_host {

boost::asio::awaitable<std::expected<nlohmann::json, McpError>> McpHost::request(std::string method,
                                                                                 nlohmann::json params) const {
  return detail::request(*parts_, std::move(method), std::move(params));
}

}  // namespace qel_exec_core::mcp_host
