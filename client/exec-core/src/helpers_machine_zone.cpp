// The machine's time zone at any instant. The platform layer answers only
// the offset in force now, and local date-times of the past need the offset
// of their own day.
#include <ctime>

#include "qel_exec_core/helpers.hpp"

namespace qel_exec_core {

ZoneOffsetAt machine_zone() {
  // localtime_r need not pick up a changed TZ on its own.
  tzset();
  return [](std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds{0};
    return std::chrono::seconds{local.tm_gmtoff};
  };
}

}  // namespace qel_exec_core
