// The parts of an McpHost. Each is shared on its own, so that the reader
// tasks and the exit watcher keep exactly what they need and never keep the
// child alive by holding the host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp_host/async_mutex.hpp"
#include "mcp_host/mailbox.hpp"
#include "mcp_host/task.hpp"
#include "qel_exec_core/mcp_host/crash.hpp"
#include "qel_exec_core/mcp_host/host.hpp"
#include "qel_exec_core/mcp_host/messages.hpp"
#include "qel_platform/async_pipe.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_core::mcp_host::detail {

struct ChildSlot {
  std::mutex mutex;
  std::optional<qel_platform::process::Child> child;  // its pipes taken; empty once terminated
};

// Put by terminate: the write in progress and every later one give up, so
// that closing the input never waits behind a child that does not read.
struct Closing {};

struct InputSlot {
  explicit InputSlot(const boost::asio::any_io_executor& executor) : lock(executor), closing(executor) {}

  AsyncMutex lock;  // held for the write of one whole line
  std::optional<qel_platform::process::AsyncPipe> pipe;
  // False once terminate has begun; readable without the lock.
  std::atomic<bool> open{true};
  Mailbox<Closing> closing;
  // Why no line can be written any more: a write gave up or broke, maybe
  // halfway through its line. Read and set under `lock`.
  std::optional<McpError> stuck;
};

// The answer to one request, or nothing when no answer will come.
using Reply = std::optional<JsonRpcResponse>;
using ReplyBox = Mailbox<Reply>;

// The sending end of one request's reply: dropping it unused tells the
// waiting request that no answer will come.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyBox> box) : box_(std::move(box)) {}
  ReplySender(ReplySender&& other) noexcept : box_(std::move(other.box_)) {}
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      box_ = std::move(other.box_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  void send(JsonRpcResponse response) { std::exchange(box_, nullptr)->put(std::move(response)); }
  // Let go without a word: the waiting request has stopped listening itself.
  void forget() { box_ = nullptr; }

 private:
  void close() {
    if (box_) std::exchange(box_, nullptr)->put(std::nullopt);
  }
  std::shared_ptr<ReplyBox> box_;
};

struct PendingCall {
  std::string label;
  ReplySender reply;
};

struct PendingTable {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, PendingCall> calls;
  // Set when the stdout reader stopped: no answer can come any more.
  std::optional<McpError> broken;
  // What the calls in flight then are told; none: that the server exited.
  std::optional<McpError> unanswered;
};

struct StderrTail {
  static constexpr std::size_t kLines = 20;
  std::mutex mutex;
  std::deque<std::string> lines;  // oldest first
};

// Set once; the first writer wins.
class ExitState {
 public:
  void record(const crash::ExitRecord& record) {
    std::lock_guard lock(mutex_);
    if (!record_) record_ = record;
  }
  std::optional<crash::ExitRecord> get() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<crash::ExitRecord> record_;
};

struct TaskSlot {
  std::mutex mutex;
  std::optional<TaskHandle> task;

  std::optional<TaskHandle> take() {
    std::lock_guard lock(mutex);
    return std::exchange(task, std::nullopt);
  }
};

// What the stdout reader hands to the exit watcher.
struct CrashContext {
  std::string adapter;  // the server's label in crash reports
  // A retry of a server whose missing package was already warned about: its
  // quiet exit is no news either.
  bool known_missing = false;
  std::weak_ptr<ChildSlot> child;
  std::weak_ptr<InputSlot> input;
  std::shared_ptr<std::atomic<bool>> handshake_done;
  std::shared_ptr<ExitState> exit_state;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  boost::asio::any_io_executor executor;
};

struct HostParts {
  std::shared_ptr<const McpHostConfig> config;
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<InputSlot> input;
  std::shared_ptr<std::atomic<bool>> handshake_done;
  std::shared_ptr<ExitState> exit_state;
  std::shared_ptr<PendingTable> pending;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id;
  std::shared_ptr<TaskSlot> stdout_task;
  std::shared_ptr<TaskSlot> stderr_task;
  std::shared_ptr<StderrTail> stderr_tail;
  std::shared_ptr<const job::Job> job_membership;
};

// The Python module after the first "-m", else the program's file stem, else "unknown".
std::string adapter_label(const std::filesystem::path& program, const std::vector<std::string>& args);

// Now plus the timeout, or nothing when that is past the clock's range.
std::optional<qel_exec_proto::Timer::TimePoint> deadline_after(const qel_exec_proto::Timer& timer,
                                                               std::chrono::nanoseconds timeout);

// One message as one compact line, written whole under the input lock by
// the deadline (none: no limit). A write that gives up or breaks leaves the
// input stuck; an error of a line of which nothing went out is unsent.
boost::asio::awaitable<std::expected<void, McpError>> write_line(InputSlot& input, const nlohmann::json& message,
                                                                 qel_exec_proto::Timer& timer,
                                                                 std::optional<qel_exec_proto::Timer::TimePoint> deadline,
                                                                 std::chrono::nanoseconds timeout);

boost::asio::awaitable<std::expected<nlohmann::json, McpError>> request(HostParts parts, std::string method,
                                                                        nlohmann::json params);

boost::asio::awaitable<void> read_stdout(qel_platform::process::AsyncPipe pipe, std::shared_ptr<PendingTable> pending,
                                         CrashContext context, TextMask mask,
                                         std::shared_ptr<qel_exec_proto::Timer> timer);
// The error stream relayed masked line by line; a dump's lines are held
// until it ends (a line of another shape, the stream's end, or a quiet time
// on `timer`) and masked together.
boost::asio::awaitable<void> read_stderr(qel_platform::process::AsyncPipe pipe, std::shared_ptr<StderrTail> tail,
                                         TextMask mask, std::shared_ptr<qel_exec_proto::Timer> timer);

// A text the server wrote with the secrets handed to it taken out, for an
// answer; for a log line, the program-wide mask on top.
std::string own_text(const TextMask& mask, std::string_view text);
std::string log_text(const TextMask& mask, std::string_view text);
// A request's outcome with the server's texts masked: every text of its
// result, a success (but the tool list) or an "isError" answer, or a
// JSON-RPC error's message and data.
std::expected<nlohmann::json, McpError> masked_reply(std::string_view method,
                                                     std::expected<nlohmann::json, McpError> reply,
                                                     const TextMask& mask);
// Detached: how the child ended, and the warning or alert that says so.
boost::asio::awaitable<void> watch_exit(CrashContext context, std::vector<std::string> in_flight,
                                        std::shared_ptr<ChildSlot> child);

// Text of an operating-system error as the host's errors carry it.
std::string os_error_text(const std::error_code& error);

}  // namespace qel_exec_core::mcp_host::detail
