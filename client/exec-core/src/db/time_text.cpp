/*
 * Formats the clock's current time as text and reads RFC 3339 column text back into a time point.
 */
#include "qel_exec_core/db/time_text.hpp"

#include <ratio>

#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"

namespace qel_exec_core::db {

std::string now_form_a(const qel_platform::Clock& clock) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // Floors to 100-nanosecond ticks before formatting: a fraction of .123456789 s becomes .1234567.
  return qel_base::time::format_form_a(std::chrono::floor<Ticks>(clock.now()));
}

DbResult<std::chrono::system_clock::time_point> instant_at(const Statement& statement, int column) {
  auto text = statement.text_at(column);
  if (!text) return std::unexpected(std::move(text.error()));
  auto instant = qel_base::rfc3339::parse_time_point(*text);
  // Reported as a conversion error of this column, so the caller can tell where the bad text was.
  if (!instant) return std::unexpected(statement.conversion_error(column, instant.error()));
  return *instant;
}

}  // namespace qel_exec_core::db
