// The stored mapping read into the logs' mask once, from the program's
// start, off its start-up path: what is logged meanwhile is held until the
// read ends, and a window command that may send something on waits only for
// what is left of the read, while the window does not wait for a large
// mapping.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_desktop {

class MappingRead {
 public:
  explicit MappingRead(const boost::asio::any_io_executor& executor) : done_(executor) {}

  // Reads the mapping into `cache` and the logs' mask, leaving out and
  // dropping the stored pairs of no value, then lets every waiter on; on
  // `executor`.
  static std::shared_ptr<MappingRead> start(const boost::asio::any_io_executor& executor,
                                            std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                            std::shared_ptr<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache> cache);

  // Until the read has ended, read or not.
  boost::asio::awaitable<void> wait();
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> ended_{false};
  // Closed once the read ends: every receive then completes at once.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done_;
};

}  // namespace qel_desktop
