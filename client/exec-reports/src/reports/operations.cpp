/*
 * Loads operation records for a set of infobase labels and folds them into one summary per
 * operation identity. load_summaries builds a query whose predicates rest on key_in_scope, passes
 * it to a reader, then hands the records to fold_summaries and copies or moves the hour and day
 * data into the result. The overload taking a store only wraps it as such a reader, so both follow
 * the same path. Store errors are passed on unchanged.
 */
#include "qel_exec_reports/reports/operations.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "qel_exec_history/infobase.hpp"
#include "qel_metrics_store/ops_report.hpp"

namespace qel_exec_reports::reports::operations {

// Tries the values 0 to 4 against operation_kind_text, so both directions share one spelling. A
// kind numbered 5 or higher would not be recognised until the bound is raised.
std::optional<OperationKind> kind_from_str(std::string_view text) {
  for (std::uint8_t i = 0; i < 5; ++i) {
    const auto kind = static_cast<OperationKind>(i);
    if (operation_kind_text(kind) == text) return kind;
  }
  return std::nullopt;
}

std::optional<OperationIdentity> identity_of(const qel_metrics_store::OperationKeyEntry& key) {
  const auto kind = kind_from_str(key.kind);
  if (!kind) return std::nullopt;
  return OperationIdentity{key.infobase, key.operation, *kind};
}

// The source must match exactly, and the infobase is compared by its label rather than its raw
// name. A key whose infobase gives no label is out of scope.
bool key_in_scope(const std::vector<std::string>& labels, bool bsp, const qel_metrics_store::OperationKeyEntry& key) {
  if (key.source != (bsp ? "bsp" : "techlog")) return false;
  const auto label = qel_exec_history::infobase_label(key.infobase);
  if (!label) return false;
  return std::find(labels.begin(), labels.end(), *label) != labels.end();
}

// Collects the versions over the main and the comparison period, looking at "techlog" keys only.
// The set removes duplicates and returns them sorted.
qel_metrics_store::StoreResult<std::vector<std::string>> rules_versions(qel_metrics_store::MetricsStore& store,
                                                                        const std::vector<std::string>& labels,
                                                                        ReportPeriod period,
                                                                        const std::optional<ReportPeriod>& compare) {
  std::vector<ReportPeriod> periods{period};
  if (compare) periods.push_back(*compare);
  std::set<std::string> versions;
  for (const auto& one : periods) {
    auto keys = qel_metrics_store::ops_report::keys_with_rows(store, one.from, one.to);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& key : *keys)
      if (key_in_scope(labels, false, key)) versions.insert(key.rules_version);
  }
  return std::vector<std::string>(versions.begin(), versions.end());
}

// Records with the same infobase, operation and kind become one summary; those with an unknown
// kind are dropped. The output follows the map's identity order, not the order of the records.
std::vector<OperationSummary> fold_summaries(std::vector<qel_metrics_store::OperationRecord> records) {
  std::map<OperationIdentity, OperationSummary> folded;
  for (auto& record : records) {
    const auto kind = kind_from_str(record.kind);
    if (!kind) continue;
    OperationIdentity identity{record.infobase, record.operation, *kind};
    auto found = folded.find(identity);
    if (found == folded.end()) {
      // The first record of an identity gives its sketch and days away by move; later ones are
      // merged into that summary.
      folded.emplace(identity, OperationSummary{record.split, identity, 0, 255, std::move(record.sketch), std::move(record.days),
                                                std::move(record.per_day)});
      continue;
    }
    auto& summary = found->second;
    summary.durations.merge(record.sketch);
    summary.days.insert(record.days.begin(), record.days.end());
    for (auto& [day, sketch] : record.per_day) summary.day_sketches[day].merge(sketch);
    // The split survives only if every merged record has one. A single record without it clears
    // the total, and later records cannot bring it back, so a partial sum is never shown as the
    // whole.
    if (summary.time_split && record.split) {
      for (std::size_t i = 0; i < 3; ++i) {
        auto& sum = (*summary.time_split)[i];
        // On overflow the builtin stores the wrapped sum, so it is replaced with the largest
        // value.
        if (__builtin_add_overflow(sum, (*record.split)[i], &sum)) sum = std::numeric_limits<std::uint64_t>::max();
      }
    } else {
      summary.time_split.reset();
    }
  }
  std::vector<OperationSummary> out;
  out.reserve(folded.size());
  for (auto& [identity, summary] : folded) out.push_back(std::move(summary));
  return out;
}

qel_metrics_store::StoreResult<LoadedOperations> load_summaries(qel_metrics_store::MetricsStore& store,
                                                                const std::vector<std::string>& labels,
                                                                const OperationLoadRequest& request) {
  return load_summaries([&store](const qel_metrics_store::OperationQuery& query) {
    return qel_metrics_store::ops_read::read_operations(store, query);
  }, labels, request);
}

qel_metrics_store::StoreResult<LoadedOperations> load_summaries(const qel_metrics_store::ops_report::Reader& reader,
                                                                const std::vector<std::string>& labels,
                                                                const OperationLoadRequest& request) {
  qel_metrics_store::OperationQuery query;
  // The lambdas hold references to labels and request, so the reader has to finish with the query
  // before this function returns.
  query.select = [&](const qel_metrics_store::OperationKeyEntry& key) {
    return key_in_scope(labels, request.bsp, key) && (!request.key_filter || request.key_filter(key));
  };
  // Leaves out key_filter on purpose of scope: hours are marked for any key in scope, even one
  // that the filter keeps out of the records.
  query.mark_hours = [&](const qel_metrics_store::OperationKeyEntry& key) { return key_in_scope(labels, request.bsp, key); };
  query.from = request.period.from;
  query.to = request.period.to;
  query.breakdown = request.detail;
  auto read = reader(query);
  if (!read) return std::unexpected(std::move(read.error()));
  LoadedOperations loaded;
  loaded.summaries = fold_summaries(std::move(read->records));
  loaded.covered_hours.assign(read->hours_with_data.begin(), read->hours_with_data.end());
  loaded.hours_left_out = read->left_out_hours;
  loaded.hour_sketches = std::move(read->per_hour);
  loaded.day_sketches = std::move(read->per_day);
  loaded.day_merge_boundary = read->watermark;
  return loaded;
}

// Accepts one optional sign and requires the whole text to be a number in range. std::from_chars
// takes "-5" but not "+5", so the plus is removed first; "+-5", "+", "5 " and an empty text give
// nothing.
std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qel_exec_reports::reports::operations
