// Rebuilding the free-space window of the technological-log volume from the
// points the metrics store already holds, only from points recorded for the
// same target (directory, history depth and profile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "qel_exec_history/collector/store.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::collector::disk_window {

namespace ms = qel_metrics_store;
using thresholds_watch::WindowSample;

// Since when the store's points belong to this target: the saved target
// record's "since" when the record matches, else `default_since`.
ms::StoreResult<std::int64_t> read_disk_window(ms::MetricsStore& store, const store::DiskTarget& target,
                                               std::int64_t default_since);

// The free-space samples of a window of `window_s` ending now, oldest first:
// one seed point before the window start, then the 5-minute, 1-minute and
// raw points of the window.
ms::StoreResult<std::vector<WindowSample>> read_counter_points(ms::MetricsStore& store, std::string_view key,
                                                               std::int64_t window_s, std::int64_t since,
                                                               std::int64_t now);

// Whether the store file already holds a full window for the target.
ms::StoreResult<bool> store_covers_disk_window(
    const std::filesystem::path& store_path, const store::DiskTarget& target, std::int64_t now,
    std::shared_ptr<const qel_platform::Clock> clock = qel_platform::system_clock());

}  // namespace qel_exec_history::collector::disk_window
