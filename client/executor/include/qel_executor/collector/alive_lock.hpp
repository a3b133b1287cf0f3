// The service-alive lock: an exclusive transaction on a lock file beside the
// metrics store, held by the collector program for the life of its process.
// The desktop program probes the same file and stays silent while it is held.
#pragma once

#include <cstdint>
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

enum class AliveLockStart { Held, Busy, Unavailable };

// The first attempt, logged; a held lock is kept for the rest of the process.
AliveLockStart hold_alive_lock(const std::filesystem::path& store_path);

// A later attempt while the lock was busy, logged when it ends the wait;
// `waited_s` is how long the caller has waited so far.
AliveLockStart retry_alive_lock(const std::filesystem::path& store_path, std::uint64_t waited_s);

void alive_lock_unavailable(const std::filesystem::path& store_path, const std::string& error);

}  // namespace qel_executor::collector::single_writer
