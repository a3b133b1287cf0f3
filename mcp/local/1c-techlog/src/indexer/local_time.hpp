// Zone-less local date-times as the index stores them, whole hours, and
// their text in diagnostic lines.
#pragma once

#include <chrono>
#include <string>

#include "format/timestamp.hpp"
#include "indexer/duckdb/result.hpp"
#include "qel_platform/clock.hpp"

namespace qel_techlog_server::indexer::local_time {

using LocalDateTime = format::timestamp::LocalDateTime;

inline constexpr std::chrono::hours one_hour{1};

LocalDateTime floor_hour(LocalDateTime t);

// TIMESTAMP keeps microseconds; finer parts are dropped.
duckdb::Timestamp to_db(LocalDateTime t);
LocalDateTime from_db(duckdb::Timestamp t);

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" only when the fraction is not zero.
std::string text(LocalDateTime t);

// The clock's instant on this machine's wall clock.
LocalDateTime local_now(const qel_platform::Clock& clock, const format::timestamp::OffsetAt& zone);

}  // namespace qel_techlog_server::indexer::local_time
