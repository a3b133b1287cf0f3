// qel/disk_guard.status: the guarded technological-log volume and the last
// episode of the disk guard, read afresh from the metrics store per request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_executor/commands/disk_records.hpp"
#include "qel_executor/commands/outcomes.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_executor::commands::disk_guard {


// One stored "disk_guard" moment read back.
struct DiskGuardEvent {
  std::string key;
  std::string id;  // the row id in decimal
  std::int64_t ts = 0;
  std::string title;
  disk_records::StoredDetails details;
};

struct GuardedVolume {
  std::string key;
  std::optional<std::string> path;
  std::optional<std::string> mountpoint;
  std::optional<double> total_mb;
  std::optional<double> free_mb;
  std::optional<std::int64_t> measured_at;
  std::optional<double> warn_mb;
  std::optional<double> alarm_mb;
  disk_records::Level level = disk_records::Level::NoData;
};

struct VolumeState {
  std::optional<GuardedVolume> target;
  std::optional<DiskGuardEvent> moment;
  outcomes::DiskReliefState episode = outcomes::DiskReliefState::None;
  bool can_enable = false;
};

// None when the text is not a JSON object of this volume's key; otherwise
// the mark's integer `ts`, when it has one.
std::optional<std::optional<std::int64_t>> parse_handled_mark(std::string_view text, std::string_view key);

// Unreadable details give none and a warning.
std::optional<DiskGuardEvent> event_from_moment(qel_metrics_store::StoredMoment row);

qel_metrics_store::StoreResult<VolumeState> volume_state(qel_metrics_store::MetricsStore& store,
                                                         std::optional<std::int64_t> change_id, std::int64_t now);

// The reply payload, every object with its members in key order.
Value status_payload(const VolumeState& state);

struct StatusDeps {
  // The store the commands share; none when it did not open.
  std::shared_ptr<::qel_executor::collector::update::SharedStore> metrics;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  Stamp stamp;
};

boost::asio::awaitable<IpcOutcome> handle_status(const StatusDeps& deps, Envelope request);

using HandlerEntries = std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>>;
HandlerEntries entries(StatusDeps deps);

}  // namespace qel_executor::commands::disk_guard
