/*
 * Compares peak active users of two periods and words a caution when they differ noticeably. Each
 * period is reduced to its busiest hour, taken from the hourly sums over the infobases, and the
 * note is written when both periods have data.
 */
#include "qel_exec_reports/reports/users_change.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/users.hpp"

namespace qel_exec_reports::reports::build {

namespace ms = qel_metrics_store;

ms::StoreResult<PeakActiveUsers> peak_active_users(ms::MetricsStore& store, const blocks::SeriesCatalog& catalog,
                                                   const std::vector<std::string>& labels, ReportPeriod period) {
  auto hours = blocks::users::active_users_by_base(store, catalog, labels, period.from, period.to);
  if (!hours) return std::unexpected(hours.error());
  double peak = 0;
  // Starting from 0 with a strict comparison passes over NaN and negative sums.
  for (const auto& [ts, users] : *hours)
    if (users > peak) peak = users;
  const double rounded = std::round(peak);
  // Converting a double outside the target range is undefined, so large values are capped first.
  const auto users = rounded >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
  // The flag separates a period without readings from one whose peak is really 0.
  return PeakActiveUsers{!hours->empty(), users};
}

ms::StoreResult<UsersChange> users_change_sentence(const BlockArgs& args, ReportPeriod compare) {
  auto current = peak_active_users(args.store, args.catalog, args.infobase_labels, args.period);
  if (!current) return std::unexpected(current.error());
  auto previous = peak_active_users(args.store, args.catalog, args.infobase_labels, compare);
  if (!previous) return std::unexpected(previous.error());
  UsersChange out;
  out.compare = compare;
  if (current->has_hours) out.active_users = current->users;
  if (previous->has_hours) out.compare_active_users = previous->users;
  // A previous peak of 0 has no percentage change and would divide by zero.
  if (current->has_hours && previous->has_hours && previous->users != 0) {
    // The cast comes before the subtraction because unsigned values would wrap on a decline. From
    // 100 to 80 users gives -20.
    const double p = std::round((static_cast<double>(current->users) - previous->users) / previous->users * 100.0);
    // The rounded value must exceed 10: 1104 against 1000 rounds to 10 and gives no note, 1106
    // rounds to 11 and does.
    if (std::fabs(p) > 10)
      out.users_note = fmt::format("пользователей было на {:.0f} % {} — учтите при сравнении", std::fabs(p),
                                   p > 0 ? "больше" : "меньше");
  }
  return out;
}

}  // namespace qel_exec_reports::reports::build
