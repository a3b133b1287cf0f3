// The stored form of a saved report: the row built from a document and the
// row read back for the list and get answers.
#include <fmt/format.h>

#include "qel_exec_reports/reports/document_json.hpp"
#include "qel_exec_reports/reports/saved.hpp"
#include "qel_exec_reports/reports/text_writer.hpp"
#include "qel_exec_reports/reports/value_writer.hpp"

namespace qel_exec_reports::reports::saved {

namespace db = qel_exec_core::db;

namespace {

struct Default {
  OperationKind kind;
  double target_ms;
};
// The order of this table is the order in the stored list.
constexpr Default kDefaults[] = {{OperationKind::FormOpen, 1000.0}, {OperationKind::Posting, 2000.0}, {OperationKind::Report, 5000.0}};

// The three kinds with defaults always appear, with the profile's target if there is one. Given
// only 1500000 for Posting, the list holds FormOpen 1000 and Report 5000 with from_profile false,
// and Posting 1500 with from_profile true.
std::string apdex_targets_text(const std::map<OperationKind, std::uint64_t>& targets) {
  TextWriter out;
  out.begin_array();
  const auto one = [&out](OperationKind kind, double target_ms, bool from_profile) {
    out.begin_object();
    out.key("kind").string(operation_kind_text(kind));
    out.key("target_ms").number(target_ms);
    out.key("from_profile").boolean(from_profile);
    out.end_object();
  };
  for (const auto& fallback : kDefaults) {
    const auto found = targets.find(fallback.kind);
    if (found != targets.end()) {
      // The map's figures are thousandths of a millisecond, so they are divided by 1000 to match
      // target_ms.
      one(fallback.kind, static_cast<double>(found->second) / 1000.0, true);
    } else {
      one(fallback.kind, fallback.target_ms, false);
    }
  }
  // These kinds have no default, so they are written only when the profile sets a target.
  for (auto kind : {OperationKind::Background, OperationKind::Other}) {
    if (const auto found = targets.find(kind); found != targets.end()) one(kind, static_cast<double>(found->second) / 1000.0, true);
  }
  out.end_array();
  return out.take();
}

// An empty list becomes the text "[]", not an absent value; read_report shows the two differently.
std::string chart_points_text(const std::vector<SavedChartSeries>& pinned) {
  TextWriter out;
  out.begin_array();
  for (const auto& series : pinned) {
    out.begin_object();
    out.key("series_ref").string(series.series_ref);
    // The key is written alone because write_series supplies the value that must follow it at
    // once.
    out.key("series");
    metrics::write_series(out, series.series);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

std::string change_marks_text(const std::vector<metrics::MomentRow>& marks) {
  TextWriter out;
  out.begin_array();
  for (const auto& mark : marks) metrics::write_moment(out, mark);
  out.end_array();
  return out.take();
}

// The report and the database layer have separate period types, so the bounds are copied one by
// one.
std::optional<db::saved_reports::Period> stored_period(const std::optional<ReportPeriod>& period) {
  if (!period) return std::nullopt;
  return db::saved_reports::Period{period->from, period->to};
}

Value period_value(const db::saved_reports::Period& period) { return Value{{"from", period.from}, {"to", period.to}}; }

// Both header readers build their answer here, so the set of members is the same whether or not
// the comparison settings could be read. A missing comparison period appears as null, not as an
// absent member.
Value header_value(const db::saved_reports::SavedReportListing& row, Value mode, Value event) {
  return Value{{"id", row.id},
               {"name", row.name},
               {"infobase", row.infobase},
               {"period", period_value(row.period)},
               {"compare", row.compare ? period_value(*row.compare) : Value(nullptr)},
               {"compare_mode", std::move(mode)},
               {"compare_event", std::move(event)},
               {"report_format", row.report_format},
               {"saved_at", row.saved_at}};
}

template <class T>
std::expected<T, DecodeError> from_stored(std::string_view text) {
  return qel_base::records::from_text<T>(text);
}

// Reads back what conclusion_text writes. The member names have to agree in both places, or stored
// conclusions stop decoding.
struct StoredConclusion {
  std::string summary;
  std::vector<std::string> paragraphs;
  std::optional<std::string> hardware_verdict;
  std::optional<std::string> skill_version;
  std::string created_at;
};

constexpr auto qel_record(qel_base::records::Tag<StoredConclusion>) {
  using namespace qel_base::records;
  return struct_record<StoredConclusion>("SavedReportConclusion", required("summary", &StoredConclusion::summary),
                                         required("paragraphs", &StoredConclusion::paragraphs),
                                         optional("hardware_verdict", &StoredConclusion::hardware_verdict),
                                         optional("skill_version", &StoredConclusion::skill_version),
                                         required("created_at", &StoredConclusion::created_at));
}

// Mirrors the objects written by apdex_targets_text. The kind stays plain text and is not matched
// against OperationKind, so reading passes it on as stored.
struct StoredTarget {
  std::string kind;
  double target_ms = 0;
  bool from_profile = false;
};

constexpr auto qel_record(qel_base::records::Tag<StoredTarget>) {
  using namespace qel_base::records;
  return struct_record<StoredTarget>("SavedReportApdexTarget", required("kind", &StoredTarget::kind),
                                     required("target_ms", &StoredTarget::target_ms),
                                     required("from_profile", &StoredTarget::from_profile));
}

// The series stays an undecoded JSON value and goes into the answer as it was stored.
struct StoredChart {
  std::string series_ref;
  Value series;
};

constexpr auto qel_record(qel_base::records::Tag<StoredChart>) {
  using namespace qel_base::records;
  return struct_record<StoredChart>("SavedReportChartSeries", required("series_ref", &StoredChart::series_ref),
                                    required("series", &StoredChart::series));
}

Value conclusion_value(const StoredConclusion& c) {
  return Value{{"summary", c.summary},
               {"paragraphs", c.paragraphs},
               {"hardware_verdict", c.hardware_verdict ? Value(*c.hardware_verdict) : Value(nullptr)},
               {"skill_version", c.skill_version ? Value(*c.skill_version) : Value(nullptr)},
               {"created_at", c.created_at}};
}

}  // namespace

// Fills the row from a request that parse_save_request has already checked; nothing is verified
// again here. The document's parts go into separate columns, each as its own JSON text, beside the
// full report.
db::saved_reports::NewSavedReport write(const SavedReportSaveRequest& request, const ReportDocument& document) {
  db::saved_reports::NewSavedReport row;
  row.name = request.name;
  row.infobase = request.infobase;
  row.period = {request.period.from, request.period.to};
  row.compare = stored_period(request.compare);
  row.report = document::write(document);
  // The number is stored with the row and handed back in the header as report_format, so a change
  // to the written form of the report should come with a new number.
  row.report_format = 1;
  TextWriter versions;
  versions.text_list(document.rules_versions);
  row.rules_versions = versions.take();
  row.apdex_targets = apdex_targets_text(document.apdex_targets);
  row.chart_points = chart_points_text(document.chart_points);
  row.change_marks = change_marks_text(document.change_marks);
  // The mode is stored as its bare name, without JSON quotes, while the event below is stored as a
  // JSON object. read_header depends on this difference.
  if (request.compare_mode) row.compare_mode = std::string(compare_mode_text(*request.compare_mode));
  if (request.compare_event) {
    TextWriter event;
    event.begin_object();
    event.key("kind").string(request.compare_event->kind);
    event.key("ts").integer(request.compare_event->ts);
    event.key("title").string(request.compare_event->title);
    event.end_object();
    row.compare_event = event.take();
  }
  return row;
}

// Without a summary the result is nullopt, which read_report later shows as a null conclusion.
// Absent verdict and version are still written as members.
std::optional<std::string> conclusion_text(const std::optional<db::report_summaries::ReportSummary>& summary) {
  if (!summary) return std::nullopt;
  TextWriter out;
  out.begin_object();
  out.key("summary").string(summary->summary);
  out.key("paragraphs").text_list(summary->paragraphs);
  out.key("hardware_verdict").optional_string(summary->hardware_verdict);
  out.key("skill_version").optional_string(summary->skill_version);
  out.key("created_at").string(summary->created_at);
  out.end_object();
  return out.take();
}

// The stored mode and event are decoded and then written out anew, so an unknown mode name or a
// damaged event gives an error instead of reaching the answer.
std::expected<Value, DecodeError> read_header(const db::saved_reports::SavedReportListing& row) {
  Value mode = nullptr;
  Value event = nullptr;
  if (row.compare_mode) {
    // The column holds a bare name, so it is wrapped as a JSON string; parsing it as JSON text
    // would fail.
    auto read = compare_mode_from_value(Value(*row.compare_mode));
    if (!read) return std::unexpected(std::move(read.error()));
    mode = std::string(compare_mode_text(*read));
  }
  if (row.compare_event) {
    auto read = from_stored<SavedReportCompareEvent>(*row.compare_event);
    if (!read) return std::unexpected(std::move(read.error()));
    event = compare_event_value(*read);
  }
  return header_value(row, std::move(mode), std::move(event));
}

// Parses nothing and so cannot return a decoding error: it gives the same header with mode and
// event null. The comparison period itself is still shown.
Value header_without_compare_settings(const db::saved_reports::SavedReportListing& row) {
  return header_value(row, nullptr, nullptr);
}

// Decodes the columns one after another and stops at the first that fails, so the caller gets a
// whole report or an error, never a partial one. The summary, the chart points and the change
// marks may be absent; the versions and the targets must decode.
std::expected<Value, DecodeError> read_report(const db::saved_reports::SavedReportRecord& record) {
  auto header = read_header(record.listing);
  if (!header) return std::unexpected(std::move(header.error()));
  auto report = qel_base::json::parse(record.report);
  if (!report) return std::unexpected(std::move(report.error()));
  Value conclusion = nullptr;
  if (record.summary) {
    auto read = from_stored<StoredConclusion>(*record.summary);
    if (!read) return std::unexpected(std::move(read.error()));
    conclusion = conclusion_value(*read);
  }
  auto versions = from_stored<std::vector<std::string>>(record.rules_versions);
  if (!versions) return std::unexpected(std::move(versions.error()));
  auto targets = from_stored<std::vector<StoredTarget>>(record.apdex_targets);
  if (!targets) return std::unexpected(std::move(targets.error()));
  Value target_list = Value::array();
  for (const auto& t : *targets) {
    target_list.push_back(Value{{"kind", t.kind}, {"target_ms", number_value(t.target_ms)}, {"from_profile", t.from_profile}});
  }
  // Null says that the row has no stored points, while an empty array says that points were stored
  // and there were none.
  Value charts = nullptr;
  if (record.chart_points) {
    auto read = from_stored<std::vector<StoredChart>>(*record.chart_points);
    if (!read) return std::unexpected(std::move(read.error()));
    charts = Value::array();
    for (auto& chart : *read) charts.push_back(Value{{"series_ref", chart.series_ref}, {"series", std::move(chart.series)}});
  }
  Value marks = nullptr;
  if (record.change_marks) {
    auto read = from_stored<std::vector<Value>>(*record.change_marks);
    if (!read) return std::unexpected(std::move(read.error()));
    marks = std::move(*read);
  }
  // The parts are moved, not copied, so none of them can be used after this statement.
  return Value{{"info", std::move(*header)},       {"report", std::move(*report)},   {"conclusion", std::move(conclusion)},
               {"rules_versions", std::move(*versions)}, {"apdex_targets", std::move(target_list)},
               {"chart_points", std::move(charts)},  {"change_marks", std::move(marks)}};
}

// Rounds up to a tenth of a mebibyte, so a size above zero never shows as 0: 1 byte gives "0,1",
// 1572864 bytes give "1,5" and 1048577 bytes give "1,1".
std::string megabytes_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1'048'576;
  // Whole mebibytes and the remainder are scaled apart, because bytes * 10 could overflow for very
  // large sizes. Adding kMiB - 1 before the division is what rounds up.
  const std::uint64_t tenths = bytes / kMiB * 10 + ((bytes % kMiB) * 10 + kMiB - 1) / kMiB;
  // A whole number is written without a decimal part: 2097152 bytes make 20 tenths and give "2".
  if (tenths % 10 == 0) return std::to_string(tenths / 10);
  return fmt::format("{},{}", tenths / 10, tenths % 10);
}

}  // namespace qel_exec_reports::reports::saved
