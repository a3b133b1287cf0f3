// The program's asynchronous runtime: a pool of threads for the commands,
// the handlers and the session, a small pool for blocking store and
// secret-store work, and a way for plain threads to wait on it.
#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace qel_desktop {

class Runtime {
 public:
  explicit Runtime(std::size_t threads, std::size_t blocking_threads = 2) : pool_(threads), blocking_(blocking_threads) {}
  ~Runtime() {
    pool_.join();
    blocking_.join();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }
  boost::asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Waits on the calling thread, which must not be one of the pool's.
  template <class T>
  T block_on(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(pool_, std::move(work), boost::asio::use_future).get();
  }

  void spawn(boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(pool_, std::move(work), boost::asio::detached);
  }

  void stop() {
    pool_.stop();
    blocking_.stop();
  }

 private:
  boost::asio::thread_pool pool_;
  boost::asio::thread_pool blocking_;
};

}  // namespace qel_desktop
