// Blocking work of the collector commands, run off the runtime's threads:
// on the pool for blocking work when one is given, else on a thread of its
// own. A thread that cannot be started is an error text, never a crash.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "qel_exec_launcher/autodetect/deadline.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_executor::commands::collector {

template <class R>
using Blocking = std::expected<R, std::string>;

// The service manager (systemctl, the Windows task scheduler) is given this
// long to tell the collector task's state. It bounds the whole answer, any
// wait for the collector's lock and the Windows scheduler included; the
// systemd runner's kCommandLimit only kills one hung systemctl run.
inline constexpr std::chrono::seconds kTaskQueryLimit{10};
inline constexpr std::string_view kTaskQueryTimedOut =
    "служба управления заданиями (systemctl или планировщик заданий Windows) не ответила за 10 секунд — состояние "
    "службы записи неизвестно; повторите позже";
static_assert(kTaskQueryLimit == std::chrono::seconds{10}, "kTaskQueryTimedOut names the limit");

namespace detail {

// Runs `job` on the pool, else on a thread of its own; the text of a
// thread that could not be started.
template <class Job>
std::optional<std::string> start_blocking(boost::asio::any_io_executor pool, Job job) {
  if (pool) {
    boost::asio::post(pool, std::move(job));
    return std::nullopt;
  }
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& error) {
    return std::string("worker thread not started: ") + error.what();
  }
  return std::nullopt;
}

template <class F>
Blocking<std::invoke_result_t<F&>> guarded(F& work) {
  try {
    return work();
  } catch (const std::exception& error) {
    return std::unexpected(std::string("blocking work failed: ") + error.what());
  }
}

}  // namespace detail

template <class F>
boost::asio::awaitable<Blocking<std::invoke_result_t<F&>>> run_blocking(boost::asio::any_io_executor pool, F work) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  const auto home = co_await asio::this_coro::executor;
  // The spawned coroutine keeps its context running while it waits, so the
  // worker holds nothing of the context: posting the result is the last
  // thing it does there. The work, with what it captured, is let go before
  // that, so the caller resumes holding everything the work held alone.
  auto initiate = [pool, home, work = std::move(work)](auto handler) mutable {
    using Handler = decltype(handler);
    auto state = std::make_shared<std::pair<Handler, std::optional<F>>>(std::move(handler), std::move(work));
    auto finish = [state, home](Blocking<R> result) {
      asio::post(home, [state, result = std::move(result)]() mutable { std::move(state->first)(std::move(result)); });
    };
    auto job = [state, finish]() {
      Blocking<R> result = detail::guarded(*state->second);
      state->second.reset();
      finish(std::move(result));
    };
    if (auto refused = detail::start_blocking(pool, std::move(job))) finish(std::unexpected(std::move(*refused)));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Blocking<R>)>(std::move(initiate),
                                                                                              asio::use_awaitable);
}

// The same work, or none when `limit` of `timer` passed first: a hung
// service manager must not hold the answer. Late work is left to end on its
// own and its result is dropped.
template <class F>
boost::asio::awaitable<std::optional<Blocking<std::invoke_result_t<F&>>>> run_blocking_within(
    qel_exec_proto::Timer& timer, std::chrono::nanoseconds limit, boost::asio::any_io_executor pool, F work) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  // The result, and a signal that never expires but is cancelled once the
  // result is there: a wait on it can itself be cancelled by the race.
  struct Outcome {
    explicit Outcome(const asio::any_io_executor& home) : signal(home, asio::steady_timer::time_point::max()) {}
    std::optional<Blocking<R>> result;
    asio::steady_timer signal;
  };
  const auto deadline = timer.now() + std::chrono::duration_cast<qel_exec_proto::Timer::TimePoint::duration>(limit);
  const auto home = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>(home);
  auto job = [outcome, home, work = std::move(work)]() mutable {
    auto result = detail::guarded(work);
    asio::post(home, [outcome, result = std::move(result)]() mutable {
      outcome->result = std::move(result);
      outcome->signal.cancel();
    });
  };
  if (auto refused = detail::start_blocking(pool, std::move(job))) co_return Blocking<R>(std::unexpected(std::move(*refused)));
  auto awaiting = [](std::shared_ptr<Outcome> from) -> asio::awaitable<Blocking<R>> {
    if (!from->result) {
      boost::system::error_code ignored;
      co_await from->signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!from->result) co_return std::unexpected(std::string("blocking work ended without a result"));
    co_return std::move(*from->result);
  }(outcome);
  co_return co_await qel_exec_launcher::autodetect::detail::within(timer, deadline, std::move(awaiting));
}

}  // namespace qel_executor::commands::collector
