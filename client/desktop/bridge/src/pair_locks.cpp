/*
 * Lets one coroutine at a time hold a given key, while others wait without blocking a thread.
 * Acquiring first counts the caller into the key's entry, then waits for its permit, and the
 * returned holder gives both back when destroyed. An entry lives only while someone holds or
 * awaits it. A holder keeps a plain pointer to the table, so the table must outlive it.
 */
#include "qel_desktop/bridge/pair_locks.hpp"

#include <functional>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_desktop::bridge {

// A channel of one slot is the permit: sending takes it, waiting senders
// queue in arrival order, receiving gives it back.
struct PairLocks::Entry {
  explicit Entry(const boost::asio::any_io_executor& executor) : permit(executor, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> permit;
  std::size_t users = 0;  // holders and waiters, under the table's lock
};

namespace {

// Counts a waiter out again should the wait end without the permit.
class Waiting {
 public:
  explicit Waiting(std::function<void()> leave) : leave_(std::move(leave)) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (leave_) leave_();
  }
  void release() { leave_ = nullptr; }

 private:
  std::function<void()> leave_;
};

}  // namespace

PairLocks::Held::Held(PairLocks* owner, Key key, std::shared_ptr<Entry> entry)
    : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}

// The moved-from holder loses its owner, so its destructor does nothing and the permit is given
// back once.
PairLocks::Held::Held(Held&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {}

PairLocks::Held::~Held() {
  if (!owner_) return;
  // Does not wait, as a destructor cannot; emptying the slot lets the longest waiting sender in.
  entry_->permit.try_receive([](boost::system::error_code) {});
  owner_->leave(key_);
}

std::shared_ptr<PairLocks::Entry> PairLocks::join(const Key& key, const boost::asio::any_io_executor& executor) {
  std::lock_guard lock(lock_);
  auto& entry = entries_[key];
  if (!entry) entry = std::make_shared<Entry>(executor);
  // Counted before the wait, so the entry cannot vanish under a waiter. With one holder and one
  // waiter the count is 2; the holder's leaving makes it 1 and the entry stays.
  ++entry->users;
  return entry;
}

void PairLocks::leave(const Key& key) {
  std::lock_guard lock(lock_);
  const auto it = entries_.find(key);
  if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
}

boost::asio::awaitable<PairLocks::Held> PairLocks::acquire(Key key) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Entry> entry = join(key, executor);
  Waiting waiting([this, key] { leave(key); });
  co_await entry->permit.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
  // From here the count belongs to the holder; without this it would be taken off twice.
  waiting.release();
  co_return Held(this, std::move(key), std::move(entry));
}

std::size_t PairLocks::size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

}  // namespace qel_desktop::bridge
