// Keeping the collector service away from the index files while a clear or
// a move works on them, and letting it run again afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "commands/techlog_index/location.hpp"
#include "qel_executor/collector/update/update.hpp"

namespace qel_executor::commands::techlog_index {

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Whether the service was running, or the busy refusal; resume follows
  // only an answer.
  virtual boost::asio::awaitable<Refusable<bool>> stop(std::uint64_t hold_secs,
                                                      ::qel_executor::collector::update::StopHolder holder) = 0;
  // Never fails towards the caller; a lost resume expires by itself.
  virtual boost::asio::awaitable<void> resume(bool was_running) = 0;
};

// Over the shared metrics store; without one it pauses nothing. The
// blocking work runs on the pool (a thread of its own when none).
std::shared_ptr<ServiceControl> store_service_control(std::shared_ptr<::qel_executor::collector::update::SharedStore> store,
                                                      ::qel_executor::collector::update::Services services,
                                                      boost::asio::any_io_executor blocking);

}  // namespace qel_executor::commands::techlog_index
