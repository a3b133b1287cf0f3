/*
 * Reads the stored mapping into the shared cache in a detached coroutine on the given executor,
 * and lets others await the end of that read. Once the read is over, the coroutine sets the ended
 * flag, closes the channel that wait() listens on and only then releases the held log events.
 */
#include "qel_desktop/mapping_read.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_core/anonymizer/crash_masking.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop {

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::shared_ptr<MappingRead> MappingRead::start(
    const boost::asio::any_io_executor& executor, std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
    std::shared_ptr<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache> cache) {
  auto read = std::make_shared<MappingRead>(executor);
  // The lambda captures nothing: its closure is gone after this statement, while parameters are
  // kept in the coroutine frame until the read ends.
  boost::asio::co_spawn(
      executor,
      [](std::shared_ptr<MappingRead> self, std::shared_ptr<qel_exec_core::db::SharedDbHandle> database,
         std::shared_ptr<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache> kept)
          -> boost::asio::awaitable<void> {
        co_await qel_exec_core::anonymizer::crash_masking::read_stored_mapping(*database, *kept);
        // The window goes on first: handing the held lines on masks each of them.
        self->ended_.store(true, std::memory_order_release);
        self->done_.close();
        qel_observability::release_held_events();
      }(read, std::move(db), std::move(cache)),
      boost::asio::detached);
  return read;
}

// The close ends this receive with an error code, which as_tuple turns into a discarded value
// instead of an exception.
boost::asio::awaitable<void> MappingRead::wait() {
  (void)co_await done_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

#pragma GCC diagnostic pop

}  // namespace qel_desktop
