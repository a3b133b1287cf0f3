/*
 * Renders a time point as RFC 3339 text in UTC: the instant is split into civil fields, and a
 * helper adds the fraction in the width the style asks for.
 */
#include <fmt/format.h>

#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"

namespace qel_base::rfc3339 {
namespace {

std::string fraction_text(std::uint32_t ns, Fraction fraction) {
  switch (fraction) {
    case Fraction::None:
      return {};
    case Fraction::Millis:
      // Integer division cuts rather than rounds: 1'999'999 ns gives .001.
      return fmt::format(".{:03}", ns / 1'000'000);
    case Fraction::Micros:
      return fmt::format(".{:06}", ns / 1'000);
    case Fraction::Nanos:
      return fmt::format(".{:09}", ns);
    case Fraction::Shortest:
      // Takes the narrowest of 0, 3, 6 or 9 digits that loses nothing: 120'000'000 ns gives .120
      // and 1'500 ns gives .000001500.
      if (ns == 0) return {};
      if (ns % 1'000'000 == 0) return fraction_text(ns, Fraction::Millis);
      if (ns % 1'000 == 0) return fraction_text(ns, Fraction::Micros);
      return fraction_text(ns, Fraction::Nanos);
  }
  return {};
}

}  // namespace

std::string format(std::chrono::system_clock::time_point tp, const Style& style) {
  const time::CivilTime t = time::civil_from_time_point(tp);
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", t.date.year, t.date.month, t.date.day, style.separator,
                     t.hour, t.minute, t.second, fraction_text(t.nanosecond, style.fraction),
                     style.zone == Zone::Z ? "Z" : "+00:00");
}

}  // namespace qel_base::rfc3339
