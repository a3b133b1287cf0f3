/*
 * Translates the single-writer lock attempt into this module's three outcomes: the connection that
 * holds the lock, an error text, or LockBusy when the attempt was neither held nor failed.
 */
#include "qel_executor/collector/service/client_lock.hpp"

#include "qel_exec_history/collector/single_writer.hpp"

namespace qel_executor::collector::service {

LockAttempt acquire_client_lock(const std::filesystem::path& data_dir) {
  namespace sw = qel_exec_history::collector::single_writer;
  auto attempt = sw::acquire_client_lock(data_dir);
  if (auto* held = std::get_if<sw::Held>(&attempt)) return std::move(held->connection);
  if (auto* failed = std::get_if<sw::Failed>(&attempt)) return LockError{qel_metrics_store::to_string(failed->error)};
  return LockBusy{};
}

}  // namespace qel_executor::collector::service
