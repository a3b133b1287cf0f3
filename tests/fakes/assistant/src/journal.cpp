/*
 * Keeps one record per connection behind a mutex; the writers wake the waiters after each change.
 * Records are only appended, so the number from open() stays valid as an index.
 */
#include "journal.hpp"

#include <chrono>

namespace qel_fakes {

namespace {

// Generous: the waits only fail when the client under test is broken.
constexpr std::chrono::seconds wait_bound{20};

}  // namespace

std::size_t Journal::open() {
  std::lock_guard lock(mutex_);
  records_.emplace_back();
  changed_.notify_all();
  return records_.size() - 1;
}

// Request and flag change under one lock, so a waiter that sees the flag also finds the request.
// An unknown number throws, through at().
void Journal::answered(std::size_t connection, UpgradeRequest request) {
  std::lock_guard lock(mutex_);
  records_.at(connection).request = std::move(request);
  records_.at(connection).answered = true;
  changed_.notify_all();
}

void Journal::add_frame(std::size_t connection, ReceivedFrame frame) {
  std::lock_guard lock(mutex_);
  records_.at(connection).frames.push_back(std::move(frame));
  changed_.notify_all();
}

void Journal::end(std::size_t connection) {
  std::lock_guard lock(mutex_);
  records_.at(connection).ended = true;
  changed_.notify_all();
}

// The predicate runs with the mutex held, so it must not call back into the journal. When the
// bound passes, its last value is returned.
bool Journal::wait(const std::function<bool(const std::vector<ConnectionRecord>&)>& done) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait_bound, [&] { return done(records_); });
}

ConnectionRecord Journal::record(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < records_.size() ? records_[connection] : ConnectionRecord{};
}

std::size_t Journal::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

}  // namespace qel_fakes
