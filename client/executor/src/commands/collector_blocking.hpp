// Blocking work of the collector commands, run off the runtime's threads:
// on the pool for blocking work when one is given, else on a thread of its
// own. A thread that cannot be started is an error text, never a crash.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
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

namespace qel_executor::commands::collector {

template <class R>
using Blocking = std::expected<R, std::string>;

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
      Blocking<R> result = std::unexpected(std::string("blocking work ended without a result"));
      try {
        result = (*state->second)();
      } catch (const std::exception& error) {
        result = std::unexpected(std::string("blocking work failed: ") + error.what());
      }
      state->second.reset();
      finish(std::move(result));
    };
    if (pool) {
      asio::post(pool, std::move(job));
      return;
    }
    try {
      std::thread(std::move(job)).detach();
    } catch (const std::system_error& error) {
      finish(std::unexpected(std::string("worker thread not started: ") + error.what()));
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Blocking<R>)>(std::move(initiate),
                                                                                              asio::use_awaitable);
}

}  // namespace qel_executor::commands::collector
