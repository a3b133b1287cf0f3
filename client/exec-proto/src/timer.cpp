#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/timer.hpp"

namespace qel_exec_proto {

boost::asio::awaitable<void> Timer::sleep_for(std::chrono::nanoseconds duration) {
  co_await wait_until(now() + std::chrono::duration_cast<TimePoint::duration>(duration));
}

Timer::TimePoint SteadyTimer::now() const { return std::chrono::steady_clock::now(); }

boost::asio::awaitable<void> SteadyTimer::wait_until(TimePoint deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> ManualTimer::wait_until(TimePoint deadline) {
  if (deadline <= now_) co_return;
  // Parked on a real timer that never expires by itself: advance() cancels it
  // once the deadline has passed, and so does an outside cancellation, told
  // apart by the time.
  boost::asio::steady_timer parked(co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
  // The entry goes also when the wait throws (a wait cancelled before it began).
  struct Registration {
    std::list<Waiter>& waiters;
    std::list<Waiter>::iterator it;
    ~Registration() { waiters.erase(it); }
  } registration{waiters_, waiters_.insert(waiters_.end(), Waiter{deadline, &parked})};
  co_await parked.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (deadline > now_) throw boost::system::system_error(boost::asio::error::operation_aborted);
}

void ManualTimer::advance(std::chrono::nanoseconds duration) {
  now_ += std::chrono::duration_cast<TimePoint::duration>(duration);
  for (const Waiter& waiter : waiters_) {
    if (waiter.deadline <= now_) static_cast<boost::asio::steady_timer*>(waiter.timer)->cancel();
  }
}

Timer::TimePoint ManualTimer::next_deadline() const {
  auto earliest = TimePoint::max();
  for (const Waiter& waiter : waiters_) earliest = std::min(earliest, waiter.deadline);
  return earliest;
}

}  // namespace qel_exec_proto
