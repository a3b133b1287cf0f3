// The service-alive lock: an exclusive transaction on a lock file beside the
// metrics store, held by the collector program for the life of its process.
// The desktop program probes the same file and stays silent while it is held.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "qel_metrics_store/store.hpp"

namespace qel_executor::collector::single_writer {

struct Held {
  qel_metrics_store::Connection connection;
};
struct Busy {};
struct Unavailable {
  std::string error;
};
using AliveLockAttempt = std::variant<Held, Busy, Unavailable>;

// One attempt, no waiting, no logging.
AliveLockAttempt try_alive_lock(const std::filesystem::path& store_path);

// Takes the lock for the rest of the process, at once or through a retry
// thread that tries once a second; never reports a failure to the caller.
void hold_alive_lock(const std::filesystem::path& store_path);

// The retry thread's body.
void retry_alive_lock(std::filesystem::path store_path);

void alive_lock_unavailable(const std::filesystem::path& store_path, const std::string& error);

}  // namespace qel_executor::collector::single_writer
