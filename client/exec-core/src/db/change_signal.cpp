#include "qel_exec_core/db/change_signal.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_exec_core::db {

// A channel of capacity one: a send with a receiver waiting hands the
// wake-up over, a send without one fills the single slot, and a send to a
// full slot is dropped, so several raises leave one pending wake-up.
struct ChangeSignal::State {
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{
      boost::asio::system_executor{}, 1};
};

ChangeSignal::ChangeSignal() : state_(std::make_unique<State>()) {}
ChangeSignal::~ChangeSignal() = default;

void ChangeSignal::notify_one() { state_->channel.try_send(boost::system::error_code{}); }

boost::asio::awaitable<void> ChangeSignal::wait() {
  co_await state_->channel.async_receive(boost::asio::use_awaitable);
}

}  // namespace qel_exec_core::db
