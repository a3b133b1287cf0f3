#include "json_schema/numbers.hpp"

#include <cmath>
#include <cstdint>

namespace qel_exec_core::json_schema {

namespace {

bool is_integer_kind(const Json& number) { return number.is_number_integer(); }

// Any JSON integer, i64 or u64, as sign and magnitude.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

Integer as_integer(const Json& number) {
  if (number.is_number_unsigned()) return {false, number.get<std::uint64_t>()};
  const auto value = number.get<std::int64_t>();
  // Unsigned negation is exact even for the lowest i64.
  return {value < 0, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)};
}

std::strong_ordering compare_integers(const Integer& a, const Integer& b) {
  if (a.negative != b.negative) return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.negative ? b.magnitude <=> a.magnitude : a.magnitude <=> b.magnitude;
}

// Every 64-bit integer and every double is exact in x86-64's long double.
long double as_long_double(const Json& number) {
  if (number.is_number_unsigned()) return static_cast<long double>(number.get<std::uint64_t>());
  if (number.is_number_integer()) return static_cast<long double>(number.get<std::int64_t>());
  return static_cast<long double>(number.get<double>());
}

}  // namespace

bool is_integral(const Json& number) {
  if (is_integer_kind(number)) return true;
  if (!number.is_number_float()) return false;
  const double value = number.get<double>();
  return std::isfinite(value) && std::floor(value) == value;
}

std::partial_ordering compare_numbers(const Json& a, const Json& b) {
  if (is_integer_kind(a) && is_integer_kind(b)) return compare_integers(as_integer(a), as_integer(b));
  return as_long_double(a) <=> as_long_double(b);
}

bool is_multiple_of(const Json& value, const Json& divisor) {
  if (is_integer_kind(value) && is_integer_kind(divisor)) return as_integer(value).magnitude % as_integer(divisor).magnitude == 0;
  // In double precision, as the numbers came: a quotient past its range is no multiple.
  const double quotient = static_cast<double>(as_long_double(value) / as_long_double(divisor));
  if (!std::isfinite(quotient)) return false;
  // Decimal fractions are inexact in binary: 0.0075 / 0.0001 is 74.99…
  const double nearest = std::nearbyint(quotient);
  return std::fabs(quotient - nearest) <= 1e-9 * std::fmax(1.0, std::fabs(quotient));
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == std::partial_ordering::equivalent;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace qel_exec_core::json_schema
