// Records and times for the digest tests.
#pragma once

#include <chrono>
#include <string>

#include "qel_observability/log_digest.hpp"

namespace qel_observability::log_digest::testing {

// 2025-03-01T00:00:00Z plus the given offset.
inline Timestamp at(std::chrono::nanoseconds offset = {}) {
  return Timestamp{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + offset;
}

inline LogRecord record(std::string message, std::chrono::nanoseconds offset = {}, LogLevel level = LogLevel::Warn,
                        LogSource source = LogSource::Window, std::string target = "qel::test") {
  return LogRecord{at(offset), level, source, std::move(target), std::move(message)};
}

}  // namespace qel_observability::log_digest::testing
