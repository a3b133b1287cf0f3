/*
 * Reads a whole text as one signed 64-bit decimal, or gives nothing.
 */
#include "sql.hpp"

#include <charconv>

namespace qel_metrics_store::sql {

std::optional<std::int64_t> parse_i64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes no plus, so it is stripped first; "+-5" must fail here.
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qel_metrics_store::sql
