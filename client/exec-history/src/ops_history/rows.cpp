/*
 * Turns the calls of an hour's operations into the rows stored for that hour, with sums, extremes,
 * a duration sketch and a count of distinct users. Sums stick at the unsigned maximum and are then
 * capped to the signed range, so oversized input gives a large value and not a negative one.
 * operation_rows and call_users share one user test, so they agree on who counts.
 */
#include "qel_exec_history/ops_history/rows.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "qel_exec_core/helpers.hpp"

namespace qel_exec_history::ops_history::answer {

namespace ms = qel_metrics_store;

namespace {

constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint64_t sticky_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::int64_t capped(std::uint64_t v) { return static_cast<std::int64_t>(std::min(v, kMaxSigned)); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The call's end inside the hour; an unreadable end is the hour start.
std::int64_t call_ts(std::string_view end, std::int64_t hour) {
  // The fraction is cut off at the first dot; with no dot the whole text is parsed. The clamp
  // keeps the call in its hour: for the hour 10:00 an end of 11:00:02 is stored as 10:59:59.
  const auto dot = end.find('.');
  const auto parsed = qel_exec_core::parse_local_time(end.substr(0, dot));
  if (!parsed) return hour;
  return std::clamp(*parsed, hour, hour + 3599);
}

}  // namespace

// The name is compared without regard to ASCII case, so "DefUser" is left out too.
bool counts_as_user(const std::optional<std::string>& user) {
  return user && !user->empty() && !ascii_iequals(*user, "defuser");
}

std::vector<ms::OperationHourStats> operation_rows(const std::vector<OperationAnswer>& operations, std::int64_t hour,
                                                   bool keep_raw) {
  std::vector<ms::OperationHourStats> rows;
  for (const auto& op : operations) {
    // Without calls min would keep its starting maximum, so such an operation gives no row.
    if (op.calls.empty()) continue;
    // Operations of the rule "call" get totals, extremes and users, but an empty sketch and no raw
    // calls.
    const bool detailed = op.rule != "call";
    ms::OperationHourStats row;
    ms::Sketch sketch;
    // Holds views into the call records, which outlive this set.
    std::set<std::string_view> users;
    std::uint64_t sum = 0, sql = 0, lock = 0, code = 0;
    std::uint64_t min = std::numeric_limits<std::uint64_t>::max(), max = 0;
    for (const auto& call : op.calls) {
      if (detailed) sketch.add(call.duration_us);
      if (counts_as_user(call.user)) users.insert(*call.user);
      sum = sticky_add(sum, call.duration_us);
      sql = sticky_add(sql, call.sql_us);
      lock = sticky_add(lock, call.lock_us);
      code = sticky_add(code, call.code_us);
      min = std::min(min, call.duration_us);
      max = std::max(max, call.duration_us);
      // A raw call keeps a user that active_users leaves out; only an empty name becomes no value.
      if (keep_raw && detailed) {
        row.calls.push_back({.ts = call_ts(call.end, hour),
                             .duration_us = capped(call.duration_us),
                             .user = call.user && !call.user->empty() ? call.user : std::nullopt,
                             .sql_us = capped(call.sql_us),
                             .lock_us = capped(call.lock_us),
                             .code_us = capped(call.code_us)});
      }
    }
    row.operation = op.key;
    row.kind = op.kind;
    row.op_count = capped(op.calls.size());
    row.sum_us = capped(sum);
    row.min_us = capped(min);
    row.max_us = capped(max);
    row.sketch = sketch.encode();
    row.sketch_version = ms::kSketchVersion;
    row.active_users = static_cast<std::int64_t>(users.size());
    row.sql_us = capped(sql);
    row.lock_us = capped(lock);
    row.code_us = capped(code);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Visits once per call, so a name can come up many times; the view points into operations.
void call_users(const std::vector<OperationAnswer>& operations, const std::function<void(std::string_view)>& visit) {
  for (const auto& op : operations) {
    for (const auto& call : op.calls) {
      if (counts_as_user(call.user)) visit(*call.user);
    }
  }
}

}  // namespace qel_exec_history::ops_history::answer
