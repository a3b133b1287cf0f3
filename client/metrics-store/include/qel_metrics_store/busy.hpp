// The pieces of the busy-file retry that every writer outside the store
// loops with, so that all of them tell busy failures apart and log alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store::busy {

struct BusyRetry {
  std::chrono::nanoseconds pause{std::chrono::seconds(2)};
  std::uint32_t attempts = 3;
};

inline constexpr std::string_view kWentThrough = "went through after the file was released";
inline constexpr std::string_view kGivenUp = "stayed busy or failed; the write is given up";

// True when the error or a cause in its chain is an SQLite busy or locked failure.
bool is_busy(const MetricsStoreError& error);

void log_retry(const BusyRetry& policy, std::string_view job, std::uint32_t attempt, const MetricsStoreError& error);
// Logs the end of a loop that retried at least once; `waited` runs from the first try.
void log_busy_end(std::string_view job, std::uint32_t attempt, std::chrono::milliseconds waited, std::string_view outcome);

}  // namespace qel_metrics_store::busy
