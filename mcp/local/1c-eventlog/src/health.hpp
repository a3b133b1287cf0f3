// The qel/health answer: one check of the event-log directory, made afresh on
// every call.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "qel_platform/clock.hpp"

namespace qel_eventlog_server::health {

// Never fails: an unusable or unknown directory shows as "degraded".
qel_base::json::Value health_report(const std::optional<std::string>& eventlog_path, const qel_platform::Clock& clock);

// Milliseconds rounded to two decimals (halves away from zero); null when
// the result is not finite.
qel_base::json::Value latency_ms(std::chrono::steady_clock::duration elapsed);

}  // namespace qel_eventlog_server::health
