/*
 * Turns what the metrics store returns into the values and texts that the commands answer with.
 * Reading a series takes the stored period, picks a name and unit for display, maps the source to
 * a public name and adds the stretch before recording as a gap. Store errors are logged on their
 * way to becoming command errors, and stored moments are reshaped row by row.
 */
#include "qel_exec_reports/metrics/common.hpp"

#include <fmt/format.h>

#include <array>

#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::metrics {

namespace log = qel_observability;

namespace common {

// Logs the failure as well as converting it, so callers return the result without logging again.
qel_exec_proto::IpcError store_failure(std::string_view type, const qel_metrics_store::MetricsStoreError& error) {
  const std::string text = qel_metrics_store::to_string(error);
  log::warn("qel::ipc", "metrics store failure", {{"kind", type}, {"error", text}});
  return qel_exec_proto::IpcError::handler_failed(std::string(type), text);
}

// The four listed names pass through, eventlog and techlog are merged into onec_journal, and
// anything else is logged and shown as "unknown". A new source therefore has to be added here
// before it appears under its own name.
std::string source_name(std::string_view source) {
  static constexpr std::array<std::string_view, 4> shown{"onec_journal", "os_counters", "qel_session", "qel_service"};
  for (auto name : shown) {
    if (name == source) return std::string(name);
  }
  if (source == "eventlog" || source == "techlog") return "onec_journal";
  log::warn("qel::ipc", "источник ряда не из списка, показываю как неизвестный", {{"source", source}});
  return "unknown";
}

std::pair<std::string, std::string> series_label(std::string_view key, std::string_view unit) {
  auto label = qel_metrics_store::labels::label_for(key);
  // A unit stored with the series wins; the label's unit is used only when that one is empty.
  return {std::move(label.text), unit.empty() ? std::move(label.unit) : std::string(unit)};
}

std::string period_text(std::int64_t from, std::int64_t to) {
  return fmt::format("конец периода должен быть позже начала, пришло from={}, to={}", from, to);
}

}  // namespace common

namespace query {

// An error means that the store failed, and an empty optional means that there is no such series;
// callers must check both.
qel_metrics_store::StoreResult<std::optional<SeriesPoints>> read_points(qel_metrics_store::MetricsStore& store,
                                                                        std::int64_t series_id, std::int64_t from,
                                                                        std::int64_t to, std::int64_t step) {
  auto read = qel_metrics_store::series_read::read_period(store, series_id, from, to, step);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  auto& series = **read;
  // A disk label, when there is one, replaces the general name, while the unit still comes from
  // series_label.
  auto volume = qel_metrics_store::labels::disk_label(store, series.series.name);
  auto [name, unit] = common::series_label(series.series.name, series.series.unit);
  SeriesPoints out;
  out.points = std::move(series.points);
  out.id = std::to_string(series.series.id);
  out.name = volume ? std::move(*volume) : std::move(name);
  out.unit = std::move(unit);
  // Moved before the check below, since the leading band is inserted into this list. With from=100
  // and recorded_from=160 the first gap becomes 100..160, ahead of those from the read.
  out.gaps = std::move(series.gaps);
  // A chart shows the stretch before the recording began as a band of no
  // data too, named by its times: the read counts it neither covered nor a gap.
  if (series.recorded_from > from) out.gaps.insert(out.gaps.begin(), qel_metrics_store::Gap{from, series.recorded_from});
  out.source = common::source_name(series.series.source);
  out.step_s = series.step_s;
  out.day_utc_offset_s = qel_metrics_store::ops_merge::store_utc_offset(store);
  return std::optional(std::move(out));
}

}  // namespace query

namespace moments {

std::vector<MomentRow> moment_rows(const std::vector<qel_metrics_store::StoredMoment>& stored) {
  std::vector<MomentRow> rows;
  rows.reserve(stored.size());
  for (const auto& one : stored) {
    const auto& m = one.moment;
    // The fields are given by position, so their order must match MomentRow. Only the level "warn"
    // is rewritten, to "warning"; other levels pass unchanged, and the id becomes text.
    rows.push_back({std::to_string(one.id), m.ts, m.kind, m.level == "warn" ? std::string("warning") : m.level, m.source,
                    m.title, m.details, m.infobase});
  }
  return rows;
}

}  // namespace moments

}  // namespace qel_exec_reports::metrics
