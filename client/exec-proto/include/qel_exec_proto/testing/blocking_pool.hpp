// A blocking pool of two threads, as in the programs; what a thread's run
// throws is kept for the test instead of ending the process.
#pragma once

#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace qel_exec_proto::testing {

class BlockingPool {
 public:
  BlockingPool() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { run(); });
  }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool() { join(); }

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // Returns once all that was posted before has run: with one thread held
  // by blocking work, on the other.
  void drain_queued() {
    std::promise<void> passed;
    boost::asio::post(io_, [&] { passed.set_value(); });
    passed.get_future().wait();
  }
  void join() {
    work_.reset();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  std::exception_ptr thrown() {
    const std::lock_guard lock(mutex_);
    return thrown_;
  }

 private:
  void run() {
    try {
      io_.run();
    } catch (...) {
      const std::lock_guard lock(mutex_);
      thrown_ = std::current_exception();
    }
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::mutex mutex_;
  std::exception_ptr thrown_;
  std::vector<std::thread> threads_;
};

}  // namespace qel_exec_proto::testing
