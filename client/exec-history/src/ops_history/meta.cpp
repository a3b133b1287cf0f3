/*
 * Integer helpers for the ops history: strict parsing of numbers kept as text in the store, and
 * time arithmetic that clamps or rounds down predictably.
 */
#include "qel_exec_history/ops_history/meta.hpp"

#include <charconv>
#include <limits>

namespace qel_exec_history::ops_history {

std::optional<std::int64_t> parse_i64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  // std::from_chars does not accept a leading plus, so it is cut off first: +5 gives 5, while +-5,
  // a lone sign and empty text give nothing.
  if (plus) text.remove_prefix(1);
  if (plus && !text.empty() && text.front() == '-') return std::nullopt;
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so 5x fails, as does a number out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

qel_metrics_store::StoreResult<std::optional<std::int64_t>> read_meta_i64(qel_metrics_store::MetricsStore& store,
                                                                         std::string_view key) {
  auto text = store.meta_get(key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::int64_t>{};
  // A malformed number looks the same as a missing key; only a store failure is an error.
  return parse_i64(**text);
}

std::int64_t whole_seconds(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return seconds < 0 ? 0 : seconds;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum can overflow only in the direction of b, so the sign of b picks the limit.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtracting a negative number raises the result, hence the reversed test.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t hour_floor(std::int64_t t) {
  const std::int64_t r = t % 3600;
  // The remainder takes the sign of t: -1 must go down to -3600, while 7,250 goes to 7,200.
  return r < 0 ? t - r - 3600 : t - r;
}

}  // namespace qel_exec_history::ops_history
