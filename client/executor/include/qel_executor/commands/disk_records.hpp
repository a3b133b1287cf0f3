// The disk guard's incident details as a "disk_guard" moment stores them,
// and the members of the disk guard's status answer built from them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_executor::commands::disk_records {

enum class TechlogState { SwitchedOff, NotOurs, SwitchOffFailed };
enum class UndoName { Reverted, NothingOurs, NoSavedState, PermissionDenied, ChangedSinceApply, Failed };
enum class PathKind { Techlog, MetricsStore };
enum class Level { Ok, Warn, Alarm, NoData };

struct StoredShrink {
  std::int64_t disk_freed_bytes = 0;  // negative when the store's files grew
};

struct StoredOwnStore {
  std::optional<bool> same_volume;
  std::optional<StoredShrink> shrink;
  std::optional<std::string> error;
};

struct PathView {
  PathKind what = PathKind::Techlog;
  std::string path;
  std::optional<std::uint64_t> size_bytes;
};

struct UsageView {
  std::optional<std::string> mountpoint;
  std::vector<PathView> paths;
  std::optional<std::string> error;
};

struct StoredDetails {
  TechlogState state = TechlogState::SwitchedOff;
  UndoName outcome = UndoName::Reverted;
  std::optional<std::int64_t> change_id;
  std::optional<std::string> detail;
  std::string key;
  std::optional<double> free_mb;
  std::optional<double> alarm_mb;
  std::optional<double> hours_to_empty;
  StoredOwnStore own_store;
  UsageView usage;
  std::string message;
};

std::expected<StoredDetails, qel_base::records::Error> read_details(std::string_view text);

// The status answer's `own_store`, `usage` and `level`.
qel_base::json::Value own_store_json(const StoredOwnStore& store);
qel_base::json::Value usage_json(const UsageView& usage);
std::string_view level_name(Level level);

}  // namespace qel_executor::commands::disk_records
