#include "qel_exec_core/db/shared_handle.hpp"

#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_exec_core::db {

// A channel of capacity one that holds the lock's single token while nobody
// owns it: taking the lock receives the token, letting go sends it back, and a
// send with a receiver waiting hands the token straight over.
struct SharedDbHandle::State {
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token{boost::asio::system_executor{},
                                                                                       1};
};

SharedDbHandle::SharedDbHandle(DbHandle handle) : handle_(std::move(handle)), state_(std::make_unique<State>()) {
  state_->token.try_send(boost::system::error_code{});
}

SharedDbHandle::~SharedDbHandle() = default;

boost::asio::awaitable<SharedDbHandle::Guard> SharedDbHandle::lock() {
  co_await state_->token.async_receive(boost::asio::use_awaitable);
  co_return Guard(this);
}

void SharedDbHandle::unlock() { state_->token.try_send(boost::system::error_code{}); }

SharedDbHandle::Guard::Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

SharedDbHandle::Guard::~Guard() {
  if (owner_ != nullptr) owner_->unlock();
}

}  // namespace qel_exec_core::db
