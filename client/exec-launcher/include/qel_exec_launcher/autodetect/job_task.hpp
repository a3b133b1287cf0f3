// The task of one detection job on a strand of its own, which the registry
// can abort: the task then stops at its next suspension point.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

namespace qel_exec_launcher::autodetect {

class JobTask {
 public:
  static JobTask spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

  void abort() const;
  // Ended, in any way.
  bool finished() const { return done_->load(); }

 private:
  explicit JobTask(boost::asio::strand<boost::asio::any_io_executor> strand);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  std::shared_ptr<std::atomic<bool>> done_;
};

}  // namespace qel_exec_launcher::autodetect
