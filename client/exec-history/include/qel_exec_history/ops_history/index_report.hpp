// The storage report of the technological-log index as the last index job
// gave it, kept in meta and logged at most once a day; the size limits
// derived from the index volume; the low-disk notice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "qel_exec_history/ops_history/index_state.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::ops_history {

std::string low_disk_notice(const std::optional<std::string>& volume, std::uint64_t free_bytes, std::uint64_t total_bytes);

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::index_report {

inline constexpr std::string_view kReport = "techlog.index.report";

// The storage members of a final job status answer; anything unusable is absent.
IndexReport from_json(const qel_base::json::Value& answer);
// A malformed stored report counts as absent, with a warning.
qel_metrics_store::StoreResult<std::optional<StoredReport>> read(qel_metrics_store::MetricsStore& store);
qel_metrics_store::StoreResult<void> save(qel_metrics_store::MetricsStore& store, const StoredReport& report);
qel_metrics_store::StoreResult<void> write(qel_metrics_store::MetricsStore& store, const IndexReport& report,
                                           std::int64_t now);

}  // namespace qel_exec_history::ops_history::index_report

namespace qel_exec_history::ops_history::index_limit {

inline constexpr std::uint64_t kDefaultCap = 10'737'418'240;
inline constexpr std::uint64_t kDefaultMinFree = 5'368'709'120;

struct IndexLimits {
  std::optional<std::string> volume;
  std::uint64_t cap_bytes = kDefaultCap;
  std::uint64_t min_free_bytes = kDefaultMinFree;
  friend bool operator==(const IndexLimits&, const IndexLimits&) = default;
};

struct Volume {
  std::string mount_point;
  std::uint64_t total_bytes = 0;
};

// The limits for an index directory among the listed volumes: the longest
// mount point that is a path prefix of it, ties to the later one.
std::optional<IndexLimits> limits_on(const std::filesystem::path& canonical_dir, const std::vector<Volume>& volumes);
// From the profile's technological-log settings, with `default_index_path`
// standing in when they name no index file; never fails.
IndexLimits read(const qel_base::json::Value& settings, const std::optional<std::filesystem::path>& default_index_path);

}  // namespace qel_exec_history::ops_history::index_limit
