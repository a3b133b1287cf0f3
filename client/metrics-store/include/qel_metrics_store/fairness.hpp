// Hand-over of the write lock between writers: a writer that waits announces
// itself with a marker file next to the metrics file, and a writer that has
// just committed consumes the marker and pauses so that the waiter gets in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <variant>

#include "qel_metrics_store/error.hpp"

struct sqlite3;

namespace qel_platform {
class Clock;
}

namespace qel_metrics_store::fairness {

// Shared by the handles of one file in this process and its hand-off thread.
struct HandoffShared {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t commits = 0;
  std::uint64_t handled = 0;
  std::uint64_t users = 0;
  bool seen = false;
};

struct Inline {};
struct Unset {};

struct FairnessState {
  std::filesystem::path marker_path;
  std::chrono::milliseconds handoff_wait{20};
  std::variant<Unset, std::shared_ptr<HandoffShared>, Inline> handoff;
  const qel_platform::Clock* clock = nullptr;

  FairnessState() = default;
  FairnessState(const FairnessState&) = delete;
  FairnessState& operator=(const FairnessState&) = delete;
  // Unregisters the marker path and releases the hand-off.
  ~FairnessState();
};

// The metrics file's canonical path followed by ".writer-waiting".
std::filesystem::path marker_path_for(const std::filesystem::path& store_path);

// Records the handle in the process-wide registry and installs the busy
// handler on its connection. `state` must stay at its address while the
// connection lives.
StoreResult<void> register_store(sqlite3* connection, FairnessState& state, const std::filesystem::path& store_path,
                                 std::chrono::milliseconds handoff_wait, const qel_platform::Clock& clock);

void yield_after_commit(FairnessState& state);

// True when a marker was there and this call deleted it.
bool consume_marker(const std::filesystem::path& path);
// Creates the marker when missing, without truncating it.
std::error_code create_marker(const std::filesystem::path& path);

// The number of registered handles of a marker path in this process.
std::uint64_t open_count(const std::filesystem::path& marker_path);

}  // namespace qel_metrics_store::fairness
