// A slot for one value handed from one task to another, and the waits for
// it. A wait that gives up, at its deadline or because its caller went,
// leaves the slot as it was: a value put afterwards stays for the next look.
// (Asio's buffered channel refuses every later value once a waiting receive
// has been cancelled.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/timer.hpp"

namespace qel_exec_core::mcp_host::detail {

template <class T>
class Mailbox {
 public:
  explicit Mailbox(boost::asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

  // Never waits. The first value stays until it is taken; later ones are dropped.
  void put(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->value) return;
    state_->value.emplace(std::move(value));
    std::list<Waiter> woken = std::exchange(state_->waiters, {});
    lock.unlock();
    for (Waiter& waiter : woken) complete(std::move(waiter), {});
  }

  std::optional<T> try_take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

  // Completes once a value is there, without taking it; a wait that is
  // cancelled completes with operation_aborted. Any number may wait.
  template <class Token>
  auto async_wait_filled(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [state = state_](auto handler) { start_wait(state, std::move(handler)); }, token);
  }

  // A wait its caller gives up throws, as any cancelled operation, and takes nothing.
  boost::asio::awaitable<T> take() {
    for (;;) {
      if (auto value = try_take()) co_return *std::move(value);
      co_await async_wait_filled(boost::asio::use_awaitable);
    }
  }

  // The value, or nothing when the deadline passed first. A value that is
  // there once the wait has ended counts, however the wait ended; a wait its
  // caller gives up throws.
  boost::asio::awaitable<std::optional<T>> take_until(qel_exec_proto::Timer& timer,
                                                      qel_exec_proto::Timer::TimePoint deadline) {
    namespace asio = boost::asio;
    if (auto value = try_take()) co_return value;
    const auto executor = co_await asio::this_coro::executor;
    const auto outcome = co_await asio::experimental::make_parallel_group(
                             async_wait_filled(asio::deferred),
                             asio::co_spawn(executor, timer.wait_until(deadline), asio::deferred))
                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (auto value = try_take()) co_return value;
    // The timer ends early only when the wait as a whole was given up.
    if (std::get<2>(outcome)) throw boost::system::system_error(asio::error::operation_aborted);
    co_return std::nullopt;
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  struct Waiter {
    std::uint64_t id = 0;
    Handler handler;
    boost::asio::any_io_executor executor;
  };

  struct State {
    explicit State(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}
    mutable std::mutex mutex;
    std::optional<T> value;
    std::list<Waiter> waiters;
    std::uint64_t next_id = 0;
    boost::asio::any_io_executor executor;  // for waiters that bring none
  };

  // On the waiter's own executor, never inside put: the reader that puts
  // holds the table lock.
  static void complete(Waiter waiter, boost::system::error_code ec) {
    boost::asio::post(waiter.executor, [handler = std::move(waiter.handler), ec]() mutable { std::move(handler)(ec); });
  }

  template <class Completion>
  static void start_wait(const std::shared_ptr<State>& state, Completion completion) {
    namespace asio = boost::asio;
    const asio::any_io_executor executor = asio::get_associated_executor(completion, state->executor);
    auto slot = asio::get_associated_cancellation_slot(completion);
    Handler handler(std::move(completion));
    std::unique_lock lock(state->mutex);
    if (state->value) {
      lock.unlock();
      complete(Waiter{0, std::move(handler), executor}, {});
      return;
    }
    const std::uint64_t id = ++state->next_id;
    state->waiters.push_back(Waiter{id, std::move(handler), executor});
    lock.unlock();
    if (!slot.is_connected()) return;
    // A wait that was woken already is no longer found and completes as woken.
    slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type) {
      const auto alive = weak.lock();
      if (!alive) return;
      std::unique_lock guard(alive->mutex);
      const auto it = std::ranges::find(alive->waiters, id, &Waiter::id);
      if (it == alive->waiters.end()) return;
      Waiter cancelled = std::move(*it);
      alive->waiters.erase(it);
      guard.unlock();
      complete(std::move(cancelled), asio::error::operation_aborted);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace qel_exec_core::mcp_host::detail
