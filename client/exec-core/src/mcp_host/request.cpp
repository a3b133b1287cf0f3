#include <limits>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcp_host/host_parts.hpp"
#include "qel_base/json.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace asio = boost::asio;
using nlohmann::json;
using TimePoint = qel_exec_proto::Timer::TimePoint;

std::optional<TimePoint> deadline_after(const qel_exec_proto::Timer& timer, std::chrono::nanoseconds timeout) {
  const auto now = timer.now();
  const auto room = TimePoint::max() - now;
  if (timeout > room) return std::nullopt;
  return now + std::chrono::duration_cast<TimePoint::duration>(timeout);
}

namespace {

// How a wait that the deadline or terminate could cut short ended.
enum class Ended { Done, Deadline, Closing, Abandoned };

// Until the deadline; without one, until given up.
asio::awaitable<void> wait_deadline(qel_exec_proto::Timer& timer, std::optional<TimePoint> deadline) {
  if (deadline) {
    co_await timer.wait_until(*deadline);
    co_return;
  }
  Mailbox<Closing> never(co_await asio::this_coro::executor);
  co_await never.async_wait_filled(asio::use_awaitable);
}

// `work` until it ends, the deadline passes or terminate closes the input,
// whichever comes first.
asio::awaitable<Ended> race(asio::awaitable<void> work, InputSlot& input, qel_exec_proto::Timer& timer,
                            std::optional<TimePoint> deadline) {
  const auto executor = co_await asio::this_coro::executor;
  const auto outcome = co_await asio::experimental::make_parallel_group(
                           asio::co_spawn(executor, std::move(work), asio::deferred),
                           asio::co_spawn(executor, wait_deadline(timer, deadline), asio::deferred),
                           input.closing.async_wait_filled(asio::deferred))
                           .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return Ended::Abandoned;
  switch (std::get<0>(outcome)[0]) {
    case 0: co_return Ended::Done;
    case 1: co_return Ended::Deadline;
    default: co_return Ended::Closing;
  }
}

asio::awaitable<void> take_lock(AsyncMutex& mutex, std::optional<AsyncMutex::Guard>& taken) {
  taken.emplace(co_await mutex.lock());
}

// The rest of `line` as the pipe takes it, counting what went.
asio::awaitable<void> write_rest(qel_platform::process::AsyncPipe& pipe, std::string_view line, std::size_t& written,
                                 std::error_code& error) {
  while (written < line.size()) {
    if (auto ready = co_await pipe.wait_writable(); !ready) {
      error = ready.error();
      co_return;
    }
    const auto n = pipe.write_now(line.substr(written));
    if (!n) {
      error = n.error();
      co_return;
    }
    written += *n;
  }
}

// Why no more lines can follow a write that did not finish.
McpError stuck_reason(Ended ended, const McpError& failure) {
  if (ended == Ended::Deadline) return McpError::transport("request not written in time; the server does not read its input");
  if (ended == Ended::Abandoned) return McpError::transport("request write abandoned by its caller");
  return failure;
}

}  // namespace

asio::awaitable<std::expected<void, McpError>> write_line(InputSlot& input, const json& message,
                                                          qel_exec_proto::Timer& timer,
                                                          std::optional<TimePoint> deadline,
                                                          std::chrono::nanoseconds timeout) {
  // Serialised before the lock is taken, so a line is whole or not written.
  std::string line;
  line.reserve(128);
  qel_base::json::append_compact(line, message);
  line += '\n';
  std::optional<AsyncMutex::Guard> guard = input.lock.try_lock();
  if (!guard) {
    // Behind another write: that one ends by its own deadline, or gives up for terminate.
    const Ended ended = co_await race(take_lock(input.lock, guard), input, timer, deadline);
    const bool late = ended == Ended::Deadline || (deadline && timer.now() >= *deadline);
    if (late) co_return std::unexpected(McpError::unsent(McpError::timeout(timeout)));
    if (!guard || ended != Ended::Done) co_return std::unexpected(McpError::unsent(McpError::terminated()));
  }
  if (!input.open || !input.pipe) co_return std::unexpected(McpError::unsent(McpError::terminated()));
  if (input.stuck) co_return std::unexpected(McpError::unsent(*input.stuck));

  std::size_t written = 0;
  std::error_code error;
  if (const auto now = input.pipe->write_now(line)) written = *now;
  else error = now.error();
  if (!error && written == line.size()) co_return std::expected<void, McpError>{};
  Ended ended = Ended::Done;
  if (!error) ended = co_await race(write_rest(*input.pipe, line, written, error), input, timer, deadline);
  if (ended == Ended::Done && !error) co_return std::expected<void, McpError>{};

  McpError failure = ended == Ended::Deadline   ? McpError::timeout(timeout)
                     : ended == Ended::Closing  ? McpError::terminated()
                     : ended == Ended::Abandoned ? McpError::terminated()
                                                 : McpError::io(os_error_text(error));
  if (ended != Ended::Closing) input.stuck = stuck_reason(ended, failure);
  if (written == 0) failure = McpError::unsent(std::move(failure));
  co_return std::unexpected(std::move(failure));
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

// The request stops listening: its entry goes without telling its box
// anything, so an answer handed over just before still counts.
void forget_call(PendingTable& pending, std::uint64_t id) {
  std::lock_guard lock(pending.mutex);
  if (auto entry = pending.calls.extract(id)) entry.mapped().reply.forget();
}

// Why a call in flight got no answer.
McpError unanswered(PendingTable& pending) {
  std::lock_guard lock(pending.mutex);
  return pending.unanswered.value_or(McpError::exited());
}

// The reply, or nothing when the deadline passed first.
asio::awaitable<std::optional<Reply>> await_reply(ReplyBox& box, qel_exec_proto::Timer& timer,
                                                  std::optional<TimePoint> deadline) {
  if (!deadline) co_return co_await box.take();
  co_return co_await box.take_until(timer, *deadline);
}

}  // namespace

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<json, McpError>> request(HostParts parts, std::string method, json params) {
  const std::uint64_t id = take_id(*parts.next_id);
  qel_exec_proto::Timer& timer = *parts.config->timer;
  const auto timeout = parts.config->call_timeout;
  // The time covers writing the request as well as waiting for its answer.
  const std::optional<TimePoint> deadline = deadline_after(timer, timeout);
  auto box = std::make_shared<ReplyBox>(co_await asio::this_coro::executor);
  std::optional<McpError> refused =
      register_call(*parts.pending, *parts.input, id, PendingCall{request_label(method, params), ReplySender(box)});
  if (refused) co_return std::unexpected(McpError::unsent(*std::move(refused)));
  const json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  std::expected<void, McpError> written = co_await write_line(*parts.input, message, timer, deadline, timeout);
  if (!written) {
    forget_call(*parts.pending, id);
    co_return std::unexpected(written.error());
  }
  std::optional<Reply> reply = co_await await_reply(*box, timer, deadline);
  if (!reply) {
    // An answer the reader handed over before the call is forgotten still counts.
    forget_call(*parts.pending, id);
    reply = box->try_take();
  }
  if (!reply) {
    qel_observability::warn("qel_exec_core::mcp_host", "MCP call timed out", {{"method", method}, {"id", id}});
    co_return std::unexpected(McpError::timeout(timeout));
  }
  if (!*reply) {
    forget_call(*parts.pending, id);
    co_return std::unexpected(unanswered(*parts.pending));
  }
  co_return masked_reply(method, response_into_result(std::move(**reply)), parts.config->mask);
}
#pragma GCC diagnostic pop

}  // namespace qel_exec_core::mcp_host::detail

namespace qel_exec_core::mcp_host {

boost::asio::awaitable<std::expected<nlohmann::json, McpError>> McpHost::request(std::string method,
                                                                                 nlohmann::json params) const {
  return detail::request(*parts_, std::move(method), std::move(params));
}

}  // namespace qel_exec_core::mcp_host
