#include "qel_exec_core/db/change_signal.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_exec_core::db {

namespace asio = boost::asio;

namespace {

using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

// A waiting task: its completion, the executor it resumes on and the slot
// through which it can be cancelled.
struct Waiter {
  std::uint64_t id = 0;
  Handler handler;
  asio::any_io_executor executor;
  asio::cancellation_slot slot;
};

// Completes a waiter on its own executor, never inside the caller: raises
// come from within SQLite statements, and a waiter must not resume there.
void complete(Waiter waiter, boost::system::error_code ec) {
  asio::post(waiter.executor, [handler = std::move(waiter.handler), slot = waiter.slot, ec]() mutable {
    if (slot.is_connected()) slot.clear();
    std::move(handler)(ec);
  });
}

}  // namespace

struct ChangeSignal::State {
  std::mutex mutex;
  bool pending = false;
  std::uint64_t next_id = 0;
  std::list<Waiter> waiters;  // longest waiting first
};

ChangeSignal::ChangeSignal() : state_(std::make_shared<State>()) {}
ChangeSignal::~ChangeSignal() = default;

void ChangeSignal::notify_one() {
  std::unique_lock lock(state_->mutex);
  if (state_->waiters.empty()) {
    state_->pending = true;
    return;
  }
  Waiter waiter = std::move(state_->waiters.front());
  state_->waiters.pop_front();
  lock.unlock();
  complete(std::move(waiter), {});
}

boost::asio::awaitable<void> ChangeSignal::wait() {
  auto initiate = [state = state_](auto handler) {
    const asio::any_io_executor executor = asio::get_associated_executor(handler, asio::system_executor());
    Handler erased(std::move(handler));
    // The erased handler forwards its caller's cancellation to a slot of its own.
    auto slot = asio::get_associated_cancellation_slot(erased);
    std::unique_lock lock(state->mutex);
    if (state->pending) {
      state->pending = false;
      lock.unlock();
      complete(Waiter{.handler = std::move(erased), .executor = executor}, {});
      return;
    }
    const std::uint64_t id = state->next_id++;
    if (slot.is_connected()) {
      // A cancelled waiter leaves the queue without taking a wake-up; one
      // that was given its wake-up already is no longer found and completes
      // normally.
      slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type) {
        const auto alive = weak.lock();
        if (!alive) return;
        std::unique_lock guard(alive->mutex);
        auto it = std::find_if(alive->waiters.begin(), alive->waiters.end(),
                               [id](const Waiter& w) { return w.id == id; });
        if (it == alive->waiters.end()) return;
        Waiter cancelled = std::move(*it);
        alive->waiters.erase(it);
        guard.unlock();
        complete(std::move(cancelled), asio::error::operation_aborted);
      });
    }
    state->waiters.push_back(Waiter{.id = id, .handler = std::move(erased), .executor = executor, .slot = slot});
  };
  auto waited = asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      std::move(initiate), asio::use_awaitable);
  co_await std::move(waited);
}

}  // namespace qel_exec_core::db
