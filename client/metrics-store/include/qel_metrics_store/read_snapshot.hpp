// A read transaction held across many reads, so that they all see one state
// of the file while the writers go on (the file is in WAL mode).
#pragma once

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

class ReadSnapshot {
 public:
  // Begins and reads at once: a deferred transaction takes its snapshot at
  // its first read, and the caller's reads must all see this one.
  static StoreResult<ReadSnapshot> begin(MetricsStore& store);

  ReadSnapshot(ReadSnapshot&& other) noexcept;
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  // Ends the transaction; nothing was written in it.
  ~ReadSnapshot();

 private:
  explicit ReadSnapshot(MetricsStore* store) : store_(store) {}
  MetricsStore* store_ = nullptr;
};

}  // namespace qel_metrics_store
