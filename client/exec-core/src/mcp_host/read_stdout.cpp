#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mcp_host/host_parts.hpp"
#include "mcp_host/line_reader.hpp"
#include "mcp_host/waiting_lines.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace asio = boost::asio;
namespace log = qel_observability;
using log::Level;

namespace {

constexpr std::string_view kTarget = "qel_exec_core::mcp_host";
// Larger than any answer a server gives; a line past it means the stream is
// not one we can follow.
constexpr std::size_t kReadStdoutMaxLine = std::size_t{64} << 20;
// The junk waiting for the answers holds no more than the error stream's
// waiting lines; past it the first goes at once.
constexpr std::size_t kMostJunkWaiting = std::size_t{1} << 20;

// The line for a log field, masked only when the event will be written.
void log_line(Level level, std::string_view message, std::string_view line, const TextMask& mask) {
  if (!log::enabled(level, kTarget)) return;
  log::log(level, kTarget, message, {{"line", log_text(mask, line)}});
}

// A line that is no message, with the reason the reader gave.
struct Junk {
  std::string line;
  std::string error;
};

// The reader's message may quote the line. A line that is no message is
// read as the error stream's are (a Windows program's UTF-16 too).
struct LogJunk {
  TextMask mask;

  void operator()(const Junk& junk, qel_exec_proto::Timer::TimePoint /*read_at*/) const {
    const auto hides = [this](std::string_view text) { return log_text(mask, text); };
    log::warn(kTarget, "failed to parse MCP stdout line",
              {{"error", log_text(mask, junk.error)}, {"line", masked_line(junk.line, hides)}});
  }
};

// A junk line is logged only: it waits, as the error stream's lines do, for
// the answers on their way, so that it names their values as they did. The
// answers themselves never wait.
class JunkLog {
 public:
  JunkLog(TextMask mask, std::shared_ptr<qel_exec_proto::Timer> timer, asio::any_io_executor executor)
      : log_now_{std::move(mask)}, timer_(std::move(timer)), executor_(std::move(executor)) {}

  void take(std::string_view line, std::string error) const {
    if (!log::enabled(Level::Warn, kTarget)) return;
    Junk read{std::string(line), std::move(error)};
    const auto read_at = timer_->now();
    if (!waits_its_turn(waiting_, read, line.size(), read_at, timer_, log_now_, executor_)) log_now_(read, read_at);
  }

  void flush() const {
    while (auto left = waiting_->next()) log_now_(left->item, left->read_at);
  }

 private:
  LogJunk log_now_;
  std::shared_ptr<qel_exec_proto::Timer> timer_;
  asio::any_io_executor executor_;
  std::shared_ptr<WaitingLines<Junk>> waiting_ = std::make_shared<WaitingLines<Junk>>(kMostJunkWaiting);
};

void route(PendingTable& pending, const JunkLog& junk, std::string_view line, const TextMask& mask) {
  auto parsed = parse_response_line(line);
  if (!parsed) {
    junk.take(line, std::move(parsed.error()));
    return;
  }
  JsonRpcResponse& response = *parsed;
  if (response.method) {
    // The server's own request or notification: ours are answered only by lines without a method.
    log_line(Level::Debug, response.id ? "ignoring server-initiated request" : "ignoring server-initiated notification",
             line, mask);
    return;
  }
  switch (id_kind(response)) {
    case IdKind::Absent:
      log_line(Level::Debug, "ignoring server-initiated notification", line, mask);
      return;
    case IdKind::NonNumeric:
      log_line(Level::Warn, "MCP response with non-numeric id, ignoring", line, mask);
      return;
    case IdKind::Numeric:
      break;
  }
  const std::uint64_t id = response.id->get<std::uint64_t>();
  std::lock_guard lock(pending.mutex);
  const auto entry = pending.calls.find(id);
  if (entry == pending.calls.end()) {
    log::warn(kTarget, "received MCP response for unknown request id", {{"id", id}});
    return;
  }
  PendingCall call = std::move(entry->second);
  pending.calls.erase(entry);
  call.reply.send(std::move(response));
}

// Whether the end calls for a look at how the child ended: only while the
// host still holds the child and terminate has not run. Then the watcher
// gets a hold of the child.
std::shared_ptr<ChildSlot> child_to_watch(const CrashContext& context) {
  const auto input = context.input.lock();
  auto child = context.child.lock();
  if (!input || !child || !input->open) return nullptr;
  std::lock_guard lock(child->mutex);
  return child->child ? child : nullptr;
}

// Every waiting call fails at once, and so will every later one.
std::vector<std::string> stop_taking_calls(PendingTable& pending, McpError reason, std::optional<McpError> unanswered) {
  std::unordered_map<std::uint64_t, PendingCall> taken;
  {
    std::lock_guard lock(pending.mutex);
    pending.broken = std::move(reason);
    pending.unanswered = std::move(unanswered);
    taken.swap(pending.calls);
  }
  if (!taken.empty()) {
    log::warn(kTarget, "MCP stdout closed with in-flight calls; failing them fast (subprocess exited)",
              {{"pending", taken.size()}});
  }
  // In the order the calls were made, so that reports of one crash read alike.
  std::vector<std::pair<std::uint64_t, std::string>> by_id;
  by_id.reserve(taken.size());
  for (auto& [id, call] : taken) by_id.emplace_back(id, std::move(call.label));
  std::ranges::sort(by_id);
  std::vector<std::string> labels;
  labels.reserve(by_id.size());
  for (auto& [id, label] : by_id) labels.push_back(std::move(label));
  return labels;  // the reply senders went with `taken`: their calls return Exited
}

}  // namespace

asio::awaitable<void> read_stdout(qel_platform::process::AsyncPipe pipe, std::shared_ptr<PendingTable> pending,
                                  CrashContext context, TextMask mask, std::shared_ptr<qel_exec_proto::Timer> timer) {
  LineReader reader(pipe, kReadStdoutMaxLine);
  const JunkLog junk(mask, timer, context.executor);
  std::optional<std::string> failure;  // why reading stopped, when it broke
  // A line past the limit is an answer that was there, maybe to a call
  // still waiting (which one cannot be told without reading it): the calls
  // in flight are told so, not that the server went away.
  std::optional<McpError> unanswered;
  for (;;) {
    auto line = co_await reader.next();
    if (!line) {
      if (line.error() != std::errc::operation_canceled) failure = os_error_text(line.error());
      break;
    }
    if (!*line) {
      log::debug(kTarget, "MCP stdout closed (EOF)");
      break;
    }
    if ((*line)->cut) {
      failure = "line longer than 64 MiB";
      unanswered = McpError::line_too_long();
      break;
    }
    const std::string& text = (*line)->text;
    if (!qel_base::unicode::is_valid_utf8(text)) {
      failure = "stream did not contain valid UTF-8";
      break;
    }
    if (qel_base::unicode::trim(text).empty()) continue;
    route(*pending, junk, text, mask);
  }
  junk.flush();
  if (failure) log::error(kTarget, "MCP stdout read error", {{"error", *failure}});

  auto watched = child_to_watch(context);
  std::vector<std::string> in_flight = stop_taking_calls(
      *pending, failure ? McpError::transport("MCP stdout read error: " + *failure) : McpError::exited(),
      std::move(unanswered));
  if (watched) {
    const auto executor = context.executor;
    asio::co_spawn(executor, watch_exit(std::move(context), std::move(in_flight), std::move(watched)), asio::detached);
  }
}

}  // namespace qel_exec_core::mcp_host::detail
