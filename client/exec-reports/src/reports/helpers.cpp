/*
 * Gathers small pieces that report builders share: the ordering of heavy records, filters over
 * operation keys, sums over chosen local hours, and event log totals by infobase label. The
 * filters are closures that own their labels and sets, so they can outlive the call that made
 * them. The narrower filters are built on report_rows_with by passing it an extra predicate. Only
 * eventlog_field_by_base reads the store, and it hands store errors to its caller.
 */
#include "qel_exec_reports/reports/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_base/time.hpp"
#include "qel_exec_history/eventlog_history/bases.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_exec_reports::reports {

namespace blocks::peaks {

namespace {

// The larger present ratio, a NaN operand ignored; 0 without ratios.
double weight_of(const HeavyRecord& record) {
  if (record.median_ratio && record.p95_ratio) return std::fmax(*record.median_ratio, *record.p95_ratio);
  if (record.median_ratio) return *record.median_ratio;
  if (record.p95_ratio) return *record.p95_ratio;
  return 0.0;
}

// Separates a record without ratios from one whose ratio is 0, as weight_of gives 0 for both.
bool has_ratio(const HeavyRecord& record) { return record.median_ratio || record.p95_ratio; }

// Unix seconds of an hour; days from 1 January of year 1 (day 1) of a day.
std::int64_t time_key(const HeavyRecord& record) {
  if (const auto* hour = std::get_if<std::int64_t>(&record.time)) return *hour;
  const auto& day = std::get<CalendarDay>(record.time);
  // The added 1 makes 1 January of year 1 day 1, and 2 January day 2. Hour keys count seconds and
  // day keys count days, so comparing them is meaningful just between records of the same time
  // type.
  return qel_base::time::days_from_civil({day.year, day.month, day.day}) -
         qel_base::time::days_from_civil({1, 1, 1}) + 1;
}

// The IEEE total order of doubles as signed integers.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  // Negative doubles grow in magnitude as their bits grow, so flipping the bits below the sign
  // reverses their order. For example, -0.0 becomes -1 and lands just below +0.0 at 0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

// Heavier records come first and equal weights go by earlier time. Comparing integer keys keeps
// the order consistent for a sort even with a NaN weight, which comparing doubles would not. A
// positive NaN ranks ahead of infinity.
bool heavier_first(const HeavyRecord& a, const HeavyRecord& b) {
  const auto wa = total_order_key(weight_of(a));
  const auto wb = total_order_key(weight_of(b));
  if (wa != wb) return wa > wb;
  return time_key(a) < time_key(b);
}

// One step of a search for the heaviest record. A tie keeps current, so the first of equals wins,
// and a candidate whose weight is 0, negative or NaN never replaces it. The result refers to one
// of the arguments, which must outlive it.
const HeavyRecord& heavier_of(const HeavyRecord& current, const HeavyRecord& candidate) {
  const double weight = weight_of(candidate);
  if (!has_ratio(candidate) || !(weight > 0)) return current;
  return weight > weight_of(current) ? candidate : current;
}

}  // namespace blocks::peaks

namespace operations {

namespace {

// A kind text that doesn't parse matches nothing.
bool known_kind_of(const KeyEntry& key, std::initializer_list<OperationKind> kinds) {
  const auto kind = kind_from_str(key.kind);
  return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

}  // namespace

// The scope test runs first, so the extra predicate sees just keys that are in scope.
KeyFilter report_rows_with(std::vector<std::string> labels, bool bsp, KeyFilter more) {
  return [labels = std::move(labels), bsp, more = std::move(more)](const KeyEntry& key) {
    return key_in_scope(labels, bsp, key) && more(key);
  };
}

KeyFilter report_rows_of(std::vector<std::string> labels, bool bsp) {
  return [labels = std::move(labels), bsp](const KeyEntry& key) { return key_in_scope(labels, bsp, key); };
}

KeyFilter report_techlog_rows(std::vector<std::string> labels) { return report_rows_of(std::move(labels), false); }

// Compares the text itself and checks no scope, so it has to be combined with a scope filter where
// labels matter.
KeyFilter rows_of_kind(OperationKind kind) {
  return [kind](const KeyEntry& key) { return key.kind == operation_kind_text(kind); };
}

KeyFilter report_techlog_rows_known_kind(std::vector<std::string> labels) {
  return report_rows_with(std::move(labels), false, [](const KeyEntry& key) { return kind_from_str(key.kind).has_value(); });
}

KeyFilter report_techlog_user_rows(std::vector<std::string> labels) {
  return report_rows_with(std::move(labels), false, [](const KeyEntry& key) {
    return known_kind_of(key, {OperationKind::FormOpen, OperationKind::Posting, OperationKind::Report});
  });
}

// Takes the kinds of the user rows plus Background; Other stays out.
KeyFilter report_techlog_work_rows(std::vector<std::string> labels) {
  return report_rows_with(std::move(labels), false, [](const KeyEntry& key) {
    return known_kind_of(key, {OperationKind::FormOpen, OperationKind::Posting, OperationKind::Report, OperationKind::Background});
  });
}

// A key that yields no identity is rejected, even though it can't be looked up in the set.
KeyFilter key_in_set(std::set<OperationIdentity> keys) {
  return [keys = std::move(keys)](const KeyEntry& key) {
    const auto identity = identity_of(key);
    return identity && keys.contains(*identity);
  };
}

}  // namespace operations

namespace block {

TableColumn sessions_column(std::string id, std::string title) { return {std::move(id), std::move(title), "сеансов"}; }

}  // namespace block

namespace blocks::background {

// The sum covers points in the chosen hours, while the list holds the second value of those that
// have one, so it can be shorter than the number of points summed.
std::pair<std::vector<double>, double> sum_in_hours(const std::vector<HourSetPoint>& points, std::int64_t offset,
                                                    const std::set<int>& hours) {
  std::vector<double> seconds;
  double sum = +0.0;
  if (hours.empty()) return {seconds, sum};
  for (const auto& point : points) {
    std::int64_t local = 0;
    if (__builtin_add_overflow(point.ts, offset, &local)) {
      // Signed overflow is undefined, so the shifted time is clamped towards the side the offset
      // points to.
      local = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    // The second modulo keeps times before 1970 in range: a local time of -3600 gives -3600, then
    // 82800, which is hour 23.
    const int hour = static_cast<int>((((local % 86400) + 86400) % 86400) / 3600);
    if (!hours.contains(hour)) continue;
    sum += point.value;
    if (point.second) seconds.push_back(*point.second);
  }
  return {seconds, sum};
}

}  // namespace blocks::background

namespace build {

// A label a and a field b give eventlog.a.b, which must equal a stored series name exactly to be
// found.
std::vector<std::string> eventlog_keys(const std::vector<std::string>& labels, std::string_view field) {
  std::vector<std::string> keys;
  keys.reserve(labels.size());
  for (const auto& label : labels) keys.push_back("eventlog." + label + "." + std::string(field));
  return keys;
}

qel_metrics_store::StoreResult<std::map<std::string, double>> eventlog_field_by_base(qel_metrics_store::MetricsStore& store,
                                                                                     const std::vector<std::string>& labels,
                                                                                     ReportPeriod period,
                                                                                     std::string_view field) {
  auto series = qel_metrics_store::series_read::list_series(store);
  if (!series) return std::unexpected(std::move(series.error()));
  const auto keys = eventlog_keys(labels, field);
  std::vector<std::pair<std::string, double>> totals;
  for (const auto& row : *series) {
    if (std::find(keys.begin(), keys.end(), row.name) == keys.end()) continue;
    auto read = qel_metrics_store::series_read::read_hours(store, row.id, period.from, period.to);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) continue;
    const auto label = qel_exec_history::eventlog_history::series_label_of_key(row.name);
    if (!label) continue;
    double total = 0;
    for (const auto& hour : (*read)->hours) total += hour.avg_value;
    const std::size_t count = (*read)->hours.size();
    // A label without hours in the period gets no entry, so a caller can tell missing data from a
    // total of 0.
    if (count > 0) totals.emplace_back(std::string(*label), total);
  }
  // Equal labels keep the order of the series list, so if two series yield the same label, the
  // later total replaces the earlier one and they are not added.
  std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, double> by_base;
  for (auto& [label, total] : totals) by_base[label] = total;
  return by_base;
}

}  // namespace build

}  // namespace qel_exec_reports::reports
