/*
 * Writes C++ values into a JSON object under a given key, with one overload per type, and renders
 * time points as UTC text. The optional overloads meet in one template, so an absent value still
 * produces its key, holding null; a reader can count on the key being there.
 */
#include "qel_executor/commands/entries.hpp"

#include <cmath>

#include <fmt/format.h>

#include "qel_base/time.hpp"

namespace qel_executor::commands::entries {
namespace {

template <class T>
void put_optional(Value& object, std::string key, const std::optional<T>& value) {
  object[std::move(key)] = value ? Value(*value) : Value(nullptr);
}

}  // namespace

void put_entry(Value& object, std::string key, std::string value) { object[std::move(key)] = std::move(value); }
void put_entry(Value& object, std::string key, std::optional<std::string> value) { put_optional(object, std::move(key), value); }
// JSON has no NaN or infinity, so a non-finite number is dropped first and written as null, like
// an absent one.
void put_entry(Value& object, std::string key, std::optional<double> value) {
  if (value && !std::isfinite(*value)) value.reset();
  put_optional(object, std::move(key), value);
}
// An empty list becomes [] and not null, so a reader can iterate over it without a check.
void put_entry(Value& object, std::string key, std::vector<std::string> value) {
  object[std::move(key)] = value.empty() ? Value::array() : Value(std::move(value));
}
void put_entry(Value& object, std::string key, bool value) { object[std::move(key)] = value; }
void put_entry(Value& object, std::string key, std::uint32_t value) { object[std::move(key)] = value; }
void put_entry(Value& object, std::string key, std::uint64_t value) { object[std::move(key)] = value; }
void put_entry(Value& object, std::string key, std::int64_t value) { object[std::move(key)] = value; }
void put_entry(Value& object, std::string key, std::optional<bool> value) { put_optional(object, std::move(key), value); }
void put_entry(Value& object, std::string key, std::optional<std::int64_t> value) { put_optional(object, std::move(key), value); }

std::string utc_text(std::chrono::system_clock::time_point instant) {
  const auto civil = qel_base::time::civil_from_time_point(instant);
  // Taking the fraction off first leaves nothing for duration_cast to cut. The cast rounds toward
  // zero, which for an instant before 1970 would land on the following second.
  std::string out = qel_base::time::format_ts(
      std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch() - std::chrono::nanoseconds(civil.nanosecond)).count());
  if (civil.nanosecond == 0) return out;
  out.pop_back();  // the Z comes after the fraction
  // The shortest of three, six or nine digits that loses nothing: 120'000'000 ns gives .120Z,
  // 120'500'000 gives .120500Z and 1 gives .000000001Z.
  if (civil.nanosecond % 1'000'000 == 0) return out + fmt::format(".{:03}Z", civil.nanosecond / 1'000'000);
  if (civil.nanosecond % 1'000 == 0) return out + fmt::format(".{:06}Z", civil.nanosecond / 1'000);
  return out + fmt::format(".{:09}Z", civil.nanosecond);
}

void put_created_at(Value& object, std::chrono::system_clock::time_point instant) { object["created_at"] = utc_text(instant); }
void put_source(Value& object, Value value) { object["source"] = std::move(value); }
void put_size_bytes(Value& object, std::optional<std::uint64_t> value) { put_optional(object, "size_bytes", value); }

}  // namespace qel_executor::commands::entries
