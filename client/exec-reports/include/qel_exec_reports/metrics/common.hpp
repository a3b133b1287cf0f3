// What the metrics commands share: the store failure answer, the shown
// source of a series, its label, one series of a period and moment rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_reports/metrics/series_points.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::metrics {

namespace common {

// Logs "metrics store failure" and gives handler failed with the store
// error's text.
qel_exec_proto::IpcError store_failure(std::string_view type, const qel_metrics_store::MetricsStoreError& error);
// onec_journal, os_counters, qel_session, qel_service, or unknown.
std::string source_name(std::string_view source);
// The display name and unit: the series' own unit when it has one.
std::pair<std::string, std::string> series_label(std::string_view key, std::string_view unit);
// "конец периода должен быть позже начала, пришло from=…, to=…"
std::string period_text(std::int64_t from, std::int64_t to);

}  // namespace common

namespace query {

// The series over [from, to) at the layer the step suits; none when no
// series has the id. Called with the store held.
qel_metrics_store::StoreResult<std::optional<SeriesPoints>> read_points(qel_metrics_store::MetricsStore& store,
                                                                        std::int64_t series_id, std::int64_t from,
                                                                        std::int64_t to, std::int64_t step);

}  // namespace query

namespace moments {

// The stored level "warn" is shown as "warning".
std::vector<MomentRow> moment_rows(const std::vector<qel_metrics_store::StoredMoment>& stored);

}  // namespace moments

}  // namespace qel_exec_reports::metrics
