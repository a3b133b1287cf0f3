// The technological-log volume as the remote disk task last measured it,
// and the latest-value cell through which the task publishes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace qel_executor::collector::remote_disk {

struct TechlogDiskSample {
  std::optional<double> total_mb;
  std::optional<std::uint64_t> history_hours;
  std::optional<double> techlog_mb;
  std::string key;  // "disk.1c_" + volume label + ".free"
  std::string path;
  std::string mountpoint;  // as the server gave it
  std::string profile_fingerprint;
  double free_mb = 0;
  friend bool operator==(const TechlogDiskSample&, const TechlogDiskSample&) = default;
};

// Same key, path, mountpoint, history hours and profile.
bool same_target(const TechlogDiskSample& a, const TechlogDiskSample& b);

// One writer, any number of readers; readers see only the newest value.
class SampleCell {
 public:
  // Replaces the value and counts a new version, equal values included.
  void publish(std::optional<TechlogDiskSample> sample) {
    std::unique_lock lock(mutex_);
    value_ = std::move(sample);
    ++version_;
  }
  std::optional<TechlogDiskSample> current() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  std::uint64_t version() const {
    std::shared_lock lock(mutex_);
    return version_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<TechlogDiskSample> value_;
  std::uint64_t version_ = 0;
};

}  // namespace qel_executor::collector::remote_disk
