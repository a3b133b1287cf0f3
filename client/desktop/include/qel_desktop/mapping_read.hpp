// The stored mapping read into the logs' mask once, from the program's
// start, off its start-up path: a window command waits only for what is
// left of the read, so that nothing it logs is masked without the stored
// pairs, while the window does not wait for a large mapping.
#pragma once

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

  // Drops the stored pairs of no value, reads the mapping into `cache` and
  // the logs' mask, then lets every waiter on; on `executor`.
  static std::shared_ptr<MappingRead> start(const boost::asio::any_io_executor& executor,
                                            std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                            std::shared_ptr<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache> cache);

  // Until the read has ended, read or not.
  boost::asio::awaitable<void> wait();

 private:
  // Closed once the read ends: every receive then completes at once.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done_;
};

}  // namespace qel_desktop
