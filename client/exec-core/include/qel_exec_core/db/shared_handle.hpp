// The process's one DbHandle behind one asynchronous lock, shared by all its
// users: a user takes the lock, makes its SQLite calls synchronously while
// holding it and lets it go, so statements of two users never interleave.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/handle.hpp"

namespace qel_exec_core::db {

class SharedDbHandle {
 public:
  // Holds the lock until it is dropped.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    DbHandle& handle() const { return owner_->handle_; }
    sqlite3* connection() const { return owner_->handle_.connection.get(); }
    qel_sqlite::StatementCache& statements() const { return *owner_->handle_.statements; }

   private:
    friend class SharedDbHandle;
    explicit Guard(SharedDbHandle* owner) : owner_(owner) {}
    SharedDbHandle* owner_;  // null once moved from
  };

  explicit SharedDbHandle(DbHandle handle);
  ~SharedDbHandle();
  SharedDbHandle(const SharedDbHandle&) = delete;
  SharedDbHandle& operator=(const SharedDbHandle&) = delete;

  // Waits without holding a thread; waiters get the lock in arrival order. A
  // cancelled wait throws boost::system::system_error and takes nothing.
  boost::asio::awaitable<Guard> lock();

 private:
  void unlock();

  struct State;
  DbHandle handle_;
  std::unique_ptr<State> state_;
};

}  // namespace qel_exec_core::db
