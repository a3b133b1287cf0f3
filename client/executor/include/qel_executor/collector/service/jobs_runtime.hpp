// The asynchronous runtime of the jobs beside the collector thread: one
// thread "qel-jobs" that carries the tasks and a small pool for their file
// and store work.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qel_executor::collector::service {

class JobsRuntime {
 public:
  JobsRuntime();
  JobsRuntime(const JobsRuntime&) = delete;
  JobsRuntime& operator=(const JobsRuntime&) = delete;
  ~JobsRuntime();

  // The error is the system's text of a thread that could not be started.
  static std::expected<std::shared_ptr<JobsRuntime>, std::string> start();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::any_io_executor blocking() { return blocking_.get_executor(); }
  // Runs `work` on the runtime's thread and waits for it: the task handles
  // are not safe to touch from another thread.
  void run_here(std::function<void()> work);
  // Ends every task at once and joins the threads.
  void stop();
  // Leaves the runtime running until the process ends.
  void detach();

 private:
  void run();

  // Outlives the io context: the tasks it still holds at its end keep
  // executors of the pool.
  boost::asio::thread_pool blocking_{2};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::optional<std::thread> thread_;
};

}  // namespace qel_executor::collector::service
