/*
 * Turns signed microsecond counts into calendar text. A moment is first cut into a date, a second
 * of the day and a microsecond remainder, and a small pattern writer then fills its fields from
 * those parts. The summary form reuses that writer with a fixed pattern and appends its own
 * fraction. Moments before the epoch come out right because each cut rounds down.
 */
#include "tools/aggregate_by_operation_time.hpp"

#include <optional>

#include <fmt/format.h>

#include "qel_base/time.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

constexpr std::int64_t micros_per_second = 1'000'000;
constexpr std::int64_t seconds_per_day = 86'400;

// For a positive divisor; neither overflows at the ends of the range.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
// Pairs with floor_div so that the remainder is never negative: -1 divided by 1'000'000 gives -1
// and remainder 999'999, which reads as the last microsecond of the previous second.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a % b + (a % b < 0 ? b : 0); }

struct Moment {
  qel_base::time::CivilDate date;
  std::int64_t second_of_day = 0;
  std::int64_t micros = 0;
};

std::optional<Moment> split(std::int64_t moment_us) {
  const auto seconds = floor_div(moment_us, micros_per_second);
  const auto days = floor_div(seconds, seconds_per_day);
  Moment moment{qel_base::time::civil_from_days(days), floor_mod(seconds, seconds_per_day),
                floor_mod(moment_us, micros_per_second)};
  // Four digits is the width the year is written with, so other years yield nothing here and an
  // empty text in format_epoch_us.
  if (moment.date.year < 1 || moment.date.year > 9999) return std::nullopt;
  return moment;
}

}  // namespace

// Called twice per listed execution, so fields are written digit by digit.
std::string format_epoch_us(std::int64_t moment_us, std::string_view pattern) {
  const auto moment = split(moment_us);
  if (!moment) return {};
  std::string out;
  out.reserve(pattern.size() + 16);
  // Fills from the right and pads with zeros: 7 at width 2 becomes 07. The buffer limits a width
  // to 8.
  const auto digits = [&](std::int64_t value, int width) {
    char buffer[8];
    for (int i = width - 1; i >= 0; --i, value /= 10) buffer[i] = static_cast<char>('0' + value % 10);
    out.append(buffer, static_cast<std::size_t>(width));
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    if (pattern.substr(i + 1).starts_with(".6f")) {
      out.push_back('.');
      digits(moment->micros, 6);
      // The index stands on the percent sign; three steps reach the f, and the loop's own step
      // passes it.
      i += 3;
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': digits(moment->date.year, 4); break;
      case 'm': digits(moment->date.month, 2); break;
      case 'd': digits(moment->date.day, 2); break;
      case 'H': digits(moment->second_of_day / 3600, 2); break;
      case 'M': digits(moment->second_of_day / 60 % 60, 2); break;
      case 'S': digits(moment->second_of_day % 60, 2); break;
      default: out.push_back('%'); out.push_back(pattern[i]); break;
    }
  }
  return out;
}

std::string summary_time(std::int64_t moment_us) {
  auto text = format_epoch_us(moment_us, "%Y-%m-%d %H:%M:%S");
  const auto micros = floor_mod(moment_us, micros_per_second);
  // 1'500'000 ends in .500 and 1'500'001 in .500001, while a whole second gets no fraction.
  if (micros == 0) return text;
  if (micros % 1000 == 0) return text + fmt::format(".{:03}", micros / 1000);
  return text + fmt::format(".{:06}", micros);
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
