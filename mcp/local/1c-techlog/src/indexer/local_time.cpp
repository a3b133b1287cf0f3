/*
 * Converts zone-less local times between the clock, the index's microsecond counts and diagnostic
 * text.
 */
#include "indexer/local_time.hpp"

#include <fmt/format.h>

#include "qel_base/time.hpp"

namespace qel_techlog_server::indexer::local_time {

// Rounds towards the past, also for times before 1970, so an hour's start is never later than the
// time given.
LocalDateTime floor_hour(LocalDateTime t) { return std::chrono::floor<std::chrono::hours>(t); }

duckdb::Timestamp to_db(LocalDateTime t) {
  return duckdb::Timestamp{std::chrono::floor<std::chrono::microseconds>(t).time_since_epoch().count()};
}

LocalDateTime from_db(duckdb::Timestamp t) { return LocalDateTime{std::chrono::microseconds{t.micros}}; }

std::string text(LocalDateTime t) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(t).time_since_epoch();
  // Flooring keeps the fraction non-negative: 1'500'000 microseconds give second 1 and ".500000",
  // and -1 gives second -1 and ".999999".
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  const auto fraction = (micros - seconds).count();
  // The local seconds are split as if they were Unix seconds, so no zone offset is applied a
  // second time.
  const auto civil = qel_base::time::civil_from_unix(seconds.count());
  auto out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", civil.date.year, civil.date.month, civil.date.day,
                         civil.hour, civil.minute, civil.second);
  if (fraction != 0) out += fmt::format(".{:06}", fraction);
  return out;
}

LocalDateTime local_now(const qel_platform::Clock& clock, const format::timestamp::OffsetAt& zone) {
  return format::timestamp::local_from_utc(std::chrono::floor<std::chrono::nanoseconds>(clock.now()), zone);
}

}  // namespace qel_techlog_server::indexer::local_time
