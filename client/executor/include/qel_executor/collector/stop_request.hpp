// The desktop program's request that the collector service stay away (the
// meta key `service_stop_until`), and the service's heartbeat clearing on a
// graceful stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_executor::collector::update {

// True while a stop request is in force at `now` (Unix seconds). Every
// failure counts as "not asked": a missing file, key or number silently, an
// unreadable store and a request more than a day ahead with one warning.
bool read_stop_request(const std::filesystem::path& store_path, std::int64_t now);
// The rule on the stored text itself, for readers that have it already.
bool stop_request_in_force(std::string_view stored, std::int64_t now);

// Deletes `service_heartbeat`; also a success when it was not there.
qel_metrics_store::StoreResult<void> clear_service_heartbeat(qel_metrics_store::MetricsStore& store);

}  // namespace qel_executor::collector::update
