// A server's lines that go to the logs only, made to wait for the calls on
// their way when they were read: once those calls are answered, their
// answers' pairs are in the log mask, so a line naming an answer's values
// is logged under the pseudonyms the service got. The error stream's lines
// and the junk on standard output wait alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/any_io_executor.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_core::mcp_host::detail {

// How long a line waits at most for the answers on their way: a call that
// runs long must not keep its server's lines from the log for its length
// (what is left of a second is the error stream's dump hold), nor a flood
// of them fill the memory (past the queue's byte bound, the first goes).
inline constexpr std::chrono::milliseconds kLongestWait{800};
inline constexpr std::chrono::milliseconds kWaitStep{20};

// The lines read while calls were on their way, in order: each is taken
// once every call on its way when it was read has ended, or once it has
// waited as long as any may. Reader and watch share the reader's strand.
template <class Item>
struct WaitingLines {
  struct Waiting {
    Item item;
    std::size_t bytes = 0;
    std::uint64_t calls = 0;  // the last call started when it was read
    qel_exec_proto::Timer::TimePoint read_at{};
  };

  explicit WaitingLines(std::size_t most_bytes) : most_bytes(most_bytes) {}

  // The first line still waiting, taken off: at the stream's end what
  // waits goes with the mask there is.
  std::optional<Waiting> next() {
    if (lines.empty()) return std::nullopt;
    Waiting first = std::move(lines.front());
    lines.pop_front();
    bytes -= first.bytes;
    return first;
  }

  std::deque<Waiting> lines;
  std::size_t bytes = 0;
  std::size_t most_bytes;
  bool watched = false;
};

inline bool answered_up_to(std::uint64_t calls) {
  return anonymizer::adapter_log_mask::registry().answered_up_to(calls);
}

// `take(item, read_at)` logs one line, at once or by the awaitable it
// gives; it is kept in the caller's frame, so what it refers to lives while
// that awaitable runs.
template <class Take, class Item>
constexpr bool kTakesAtOnce = std::is_void_v<std::invoke_result_t<Take&, Item, qel_exec_proto::Timer::TimePoint>>;

template <class Item, class Take>
boost::asio::awaitable<void> take_waiting(std::shared_ptr<WaitingLines<Item>> waiting,
                                          std::shared_ptr<qel_exec_proto::Timer> timer, Take take) {
  while (!waiting->lines.empty()) {
    const auto& first = waiting->lines.front();
    if (!answered_up_to(first.calls) && timer->now() < first.read_at + kLongestWait &&
        waiting->bytes <= waiting->most_bytes) {
      co_await timer->wait_until(timer->now() + kWaitStep);
      continue;
    }
    // Taken off only once taken: a line read meanwhile queues behind it.
    waiting->bytes -= waiting->lines.front().bytes;
    if constexpr (kTakesAtOnce<Take, Item>) {
      take(std::move(waiting->lines.front().item), waiting->lines.front().read_at);
    } else {
      co_await take(std::move(waiting->lines.front().item), waiting->lines.front().read_at);
    }
    waiting->lines.pop_front();
  }
  waiting->watched = false;
}

// Whether a line read at `read_at` waits its turn: while a call is on its
// way or a line waits before it, it is moved into the queue, which is
// watched; else the caller takes it at once. A plain function, so that the
// line that goes at once costs no coroutine.
template <class Item, class Take>
bool waits_its_turn(const std::shared_ptr<WaitingLines<Item>>& waiting, Item& item, std::size_t bytes,
                    qel_exec_proto::Timer::TimePoint read_at, const std::shared_ptr<qel_exec_proto::Timer>& timer,
                    const Take& take, const boost::asio::any_io_executor& executor) {
  const std::uint64_t calls = anonymizer::adapter_log_mask::registry().calls_started();
  if (waiting->lines.empty() && answered_up_to(calls)) return false;
  waiting->bytes += bytes;
  waiting->lines.push_back({std::move(item), bytes, calls, read_at});
  if (!waiting->watched) {
    waiting->watched = true;
    boost::asio::co_spawn(executor, take_waiting(waiting, timer, take), boost::asio::detached);
  }
  return true;
}

}  // namespace qel_exec_core::mcp_host::detail
