// The desktop processes' writer role: the exclusive transaction on
// client-writer.lock in the data directory, held while the connection lives.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "qel_metrics_store/store.hpp"

namespace qel_executor::collector::service {

using ClientWriterLock = qel_metrics_store::Connection;

struct LockBusy {};
struct LockError {
  std::string text;
};
using LockAttempt = std::variant<ClientWriterLock, LockBusy, LockError>;

// Never waits: a lock held by another process answers busy at once.
LockAttempt acquire_client_lock(const std::filesystem::path& data_dir);

}  // namespace qel_executor::collector::service
