// A read transaction held across many reads, so that they all see one state
// of the file while the writers go on (the file is in WAL mode).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_metrics_store {

class ReadSnapshot {
 public:
  // Begins and reads at once: a deferred transaction takes its snapshot at
  // its first read, and the caller's reads must all see this one.
  static StoreResult<ReadSnapshot> begin(MetricsStore& store);
  // The same, with up to `readers` more connections on the file that see
  // the store connection's state, for reads split over threads. They begin
  // while the file's write lock is held, so that no writer commits between
  // their starts; when the lock is not free at once (or a reader does not
  // open) there are none, and the reads run on the store's connection alone:
  // the build never waits behind a writer.
  static StoreResult<ReadSnapshot> begin(MetricsStore& store, std::size_t readers);

  ReadSnapshot(ReadSnapshot&& other) noexcept;
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  // Ends the transactions; nothing was written in them.
  ~ReadSnapshot();

  // Each to be used by one thread at a time.
  std::span<const Connection> readers() const { return readers_; }

 private:
  explicit ReadSnapshot(MetricsStore* store) : store_(store) {}
  MetricsStore* store_ = nullptr;
  std::vector<Connection> readers_;
};

}  // namespace qel_metrics_store
