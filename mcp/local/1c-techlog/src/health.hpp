// qel/health: can the configured technological-log directory be scanned.
#pragma once

#include <functional>

#include "qel_base/json.hpp"
#include "qel_platform/clock.hpp"
#include "server_config.hpp"
#include "tools/pending.hpp"

namespace qel_techlog_server::health {

using DirCounter = std::function<std::expected<tools::pending::DirCounts, std::string>(const std::string&)>;

// Never fails: every problem is reported as status "degraded".
qel_base::json::Value health(const server::ServerConfig* config, const qel_platform::Clock& clock,
                             const DirCounter& count_dir = tools::pending::count_techlog_dir);

// Milliseconds rounded to 0.01, halves away from zero.
double round_latency_ms(std::chrono::nanoseconds elapsed);

}  // namespace qel_techlog_server::health
