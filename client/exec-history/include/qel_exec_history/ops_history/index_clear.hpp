// The index clear mark: the moment from which the technological-log index
// holds data again after the user cleared it. Writers never write an hour
// before it and readers never start before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::ops_history::index_clear {

inline constexpr std::string_view kClearedAt = "techlog.index.cleared_at";

qel_metrics_store::StoreResult<std::optional<std::int64_t>> read_cleared_at(qel_metrics_store::MetricsStore& store);
// The text that was there before, for restore_cleared_at.
qel_metrics_store::StoreResult<std::optional<std::string>> write_cleared_at(qel_metrics_store::MetricsStore& store,
                                                                            std::int64_t mark);
qel_metrics_store::StoreResult<void> restore_cleared_at(qel_metrics_store::MetricsStore& store,
                                                        const std::optional<std::string>& previous);
// After the index file was removed: both readers move to the mark and the
// stored report loses its sizes.
qel_metrics_store::StoreResult<void> clear(qel_metrics_store::MetricsStore& store, std::int64_t mark);
// True when the hour must not be written (before the mark, or the mark unreadable).
bool read_mark(qel_metrics_store::MetricsStore& store, std::int64_t hour);
// The mark when it is later than the bookmark, else the bookmark.
qel_metrics_store::StoreResult<std::int64_t> start_at_mark(qel_metrics_store::MetricsStore& store,
                                                           std::string_view bookmark_key, std::int64_t bookmark);

}  // namespace qel_exec_history::ops_history::index_clear
