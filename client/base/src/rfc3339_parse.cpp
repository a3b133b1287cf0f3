/*
 * Turns RFC 3339 text into a UTC instant, or into an error message naming the part that failed. A
 * cursor over the text is shared by the date, time, fraction and offset steps, so they must run in
 * the order in which the fields appear. Ranges are checked before any calendar arithmetic. The
 * second entry point builds on the first and adds the limits of the system clock.
 */
#include <fmt/format.h>

#include <limits>
#include <optional>

#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"

namespace qel_base::rfc3339 {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `width` decimal digits.
  std::optional<unsigned> digits(std::size_t width) {
    // On a short or non-digit field the cursor stays where it was, because it advances only after
    // the whole width has been read.
    if (pos_ + width > text_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += width;
    return v;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool take_any(std::string_view set) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool at_end() const { return pos_ == text_.size(); }
  // The '\0' at the end of the text is a filler; consuming a character still goes through the
  // bounds-checked take functions.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

using Error = std::unexpected<std::string>;

// Reads ".d+" when present; digits beyond nanoseconds are dropped.
std::expected<std::uint32_t, std::string> read_fraction(Reader& r) {
  // The fraction is optional, so its absence is zero and no error.
  if (!r.take('.')) return 0u;
  if (!r.at_digit()) return Error("expected digits after the decimal point");
  std::uint32_t ns = 0;
  int n = 0;
  while (r.at_digit()) {
    unsigned d = *r.digits(1);
    // Nine digits at most keep the value below 1'000'000'000, which fits 32 bits; later digits are
    // consumed but not added.
    if (n < 9) ns = ns * 10 + d;
    ++n;
  }
  // Scales short fractions up to nanoseconds: ".5" leaves ns = 5 and n = 1, and eight
  // multiplications give 500'000'000.
  for (; n < 9; ++n) ns *= 10;
  return ns;
}

// Seconds east of UTC.
std::expected<std::int64_t, std::string> read_offset(Reader& r) {
  if (r.take_any("Zz")) return 0;
  // The sign is read before take_any moves past it, since that call reports only that one of the
  // two matched.
  char sign = r.peek();
  if (!r.take_any("+-")) return Error("expected 'Z' or a numeric offset");
  auto hh = r.digits(2);
  if (!hh || !r.take(':')) return Error("invalid offset");
  auto mm = r.digits(2);
  if (!mm) return Error("invalid offset");
  if (*hh > 23 || *mm > 59) return Error("offset out of range");
  // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
  std::int64_t off = static_cast<std::int64_t>(*hh) * 3600 + *mm * 60;
  return sign == '-' ? -off : off;
}

}  // namespace

std::expected<Instant, std::string> parse(std::string_view text) {
  Reader r(text);
  auto year = r.digits(4);
  if (!year || !r.take('-')) return Error("invalid date: expected YYYY-MM-DD");
  auto month = r.digits(2);
  if (!month || !r.take('-')) return Error("invalid date: expected YYYY-MM-DD");
  auto day = r.digits(2);
  if (!day) return Error("invalid date: expected YYYY-MM-DD");
  // The month test must come before days_in_month, which uses the month as an array index;
  // short-circuiting keeps 0 and 13 away from it.
  if (*month < 1 || *month > 12 || *day < 1 || *day > time::days_in_month(*year, *month)) {
    return Error("date out of range");
  }
  if (!r.take_any("Tt ")) return Error("expected 'T' or a blank between date and time");
  auto hour = r.digits(2);
  if (!hour || !r.take(':')) return Error("invalid time: expected HH:MM:SS");
  auto minute = r.digits(2);
  if (!minute || !r.take(':')) return Error("invalid time: expected HH:MM:SS");
  auto second = r.digits(2);
  if (!second) return Error("invalid time: expected HH:MM:SS");
  // 60 is let through for leap seconds, at any hour and minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return Error("time out of range");
  auto nanos = read_fraction(r);
  if (!nanos) return std::unexpected(nanos.error());
  auto offset = read_offset(r);
  if (!offset) return std::unexpected(offset.error());
  if (!r.at_end()) return Error("trailing characters");

  const std::int64_t days = time::days_from_civil({static_cast<std::int32_t>(*year), *month, *day});
  // A leap second shares the number of the second before it, so 23:59:60 yields the same
  // unix_seconds as 23:59:59; the fraction is kept.
  const unsigned sec = *second == 60 ? 59 : *second;
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + sec;
  // Local time runs ahead of UTC by the offset, hence the subtraction: 05:30:00+05:30 becomes
  // 00:00:00 UTC. The nanoseconds count forward from the second, also before 1970.
  return Instant{local - *offset, *nanos};
}

std::expected<std::chrono::system_clock::time_point, std::string> parse_time_point(std::string_view text) {
  using namespace std::chrono;
  auto instant = parse(text);
  if (!instant) return std::unexpected(instant.error());
  using Rep = system_clock::duration::rep;
  constexpr auto per_second = duration_cast<system_clock::duration>(seconds{1}).count();
  // Whole seconds the clock's counter can hold, less one to leave room for the fraction. With a
  // 64-bit nanosecond clock that is 9'223'372'036 - 1.
  const Rep max_seconds = std::numeric_limits<Rep>::max() / per_second - 1;
  if (instant->unix_seconds > max_seconds || instant->unix_seconds < -max_seconds) {
    return Error("time out of the supported range");
  }
  return system_clock::time_point{duration_cast<system_clock::duration>(seconds{instant->unix_seconds} +
                                                                        nanoseconds{instant->nanosecond})};
}

}  // namespace qel_base::rfc3339
