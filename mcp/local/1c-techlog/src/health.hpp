// qel/health: can the configured technological-log directory be scanned.
#pragma once

#include <chrono>

#include "qel_base/json.hpp"
#include "qel_platform/clock.hpp"
#include "server_config.hpp"

namespace qel_techlog_server::health {

// Scans the technological-log directory afresh on every call. Never
// fails: every problem is reported as status "degraded".
qel_base::json::Value health(const server::ServerConfig* config, const qel_platform::Clock& clock);

// Milliseconds rounded to 0.01, halves away from zero.
double round_latency_ms(std::chrono::nanoseconds elapsed);

}  // namespace qel_techlog_server::health
