/*
 * Converts the index report and the compaction state to JSON text and back, and the work window to
 * a JSON value. Encoding sets the members by hand, while decoding goes through the record
 * descriptions, so a member's name must be the same in both places. A stored report is one flat
 * object that is decoded in two passes, one for its times and one for its figures.
 */
#include "qel_exec_history/ops_history/index_state.hpp"

#include <fmt/format.h>

#include "qel_base/records.hpp"

namespace qel_exec_history::ops_history {

// The two times of a stored report, read before its figures.
struct ReportTimes {
  // Has to be present in the text. logged_at may be missing, which index_report::write takes as
  // sizes never logged.
  std::int64_t at = 0;
  std::optional<std::int64_t> logged_at;
};

namespace {

// An absent value becomes an explicit null, so the key is still written.
qel_base::json::Value nullable(const auto& value) { return value ? qel_base::json::Value(*value) : qel_base::json::Value(nullptr); }

template <class T>
std::expected<T, std::string> decode(std::string_view text) {
  auto out = qel_base::records::from_text<T>(text);
  if (!out) return std::unexpected(out.error().text());
  return std::move(*out);
}

// encode_state uses the numeric CompactStage as the index, so the order must follow the enum. The
// words must match the CompactStage record, which reads them back; a new stage needs an entry in
// both.
constexpr std::string_view kStages[] = {"running", "postponed", "done", "nothing", "failed"};

}  // namespace

using namespace qel_base::records;

constexpr auto qel_record(Tag<ReportTimes>) {
  return struct_record<ReportTimes>("StoredReport", required("at", &ReportTimes::at),
                                    optional("logged_at", &ReportTimes::logged_at));
}

constexpr auto qel_record(Tag<IndexReport>) {
  // The compaction outcome and the freed bytes have no entry here, so they do not survive storing.
  return struct_record<IndexReport>("IndexReport", optional("file_bytes", &IndexReport::file_bytes),
                                    optional("used_bytes", &IndexReport::used_bytes),
                                    optional("oldest_hour", &IndexReport::oldest_hour),
                                    optional("max_bytes", &IndexReport::max_bytes));
}

constexpr auto qel_record(Tag<CompactStage>) {
  using S = CompactStage;
  return enum_record<S>("CompactStage", {{"running", S::Running},
                                         {"postponed", S::Postponed},
                                         {"done", S::Done},
                                         {"nothing", S::Nothing},
                                         {"failed", S::Failed}});
}

constexpr auto qel_record(Tag<CompactState>) {
  // The stage and both times are required: a text that lacks one of them does not decode.
  return struct_record<CompactState>("CompactState", required("stage", &CompactState::stage),
                                     optional("reason", &CompactState::reason),
                                     optional("freed_bytes", &CompactState::freed_bytes),
                                     required("at", &CompactState::at),
                                     required("requested_at", &CompactState::requested_at));
}

std::string encode_report(const StoredReport& r) {
  qel_base::json::OrderedValue out = qel_base::json::OrderedValue::object();
  out["file_bytes"] = nullable(r.report.file_bytes);
  out["used_bytes"] = nullable(r.report.used_bytes);
  out["oldest_hour"] = nullable(r.report.oldest_hour);
  out["max_bytes"] = nullable(r.report.max_bytes);
  out["at"] = r.at;
  out["logged_at"] = nullable(r.logged_at);
  return qel_base::json::write_compact(out);
}

std::expected<StoredReport, std::string> decode_report(std::string_view text) {
  // The times go first, so a text without at is refused before its figures are looked at. Both
  // passes get the full text, so the decoder has to tolerate members that a record does not list.
  auto times = decode<ReportTimes>(text);
  if (!times) return std::unexpected(times.error());
  auto report = decode<IndexReport>(text);
  if (!report) return std::unexpected(report.error());
  return StoredReport{*report, times->at, times->logged_at};
}

std::string encode_state(const CompactState& s) {
  qel_base::json::OrderedValue out = qel_base::json::OrderedValue::object();
  out["stage"] = kStages[static_cast<int>(s.stage)];
  out["reason"] = nullable(s.reason);
  out["freed_bytes"] = nullable(s.freed_bytes);
  out["at"] = s.at;
  out["requested_at"] = s.requested_at;
  return qel_base::json::write_compact(out);
}

std::expected<CompactState, std::string> decode_state(std::string_view text) { return decode<CompactState>(text); }

qel_base::json::Value window_to_json(const WorkWindow& window) {
  // Seconds within the minute are cut off: 30,645 gives 8 hours and 510 % 60 = 30 minutes, so
  // 08:30.
  auto hhmm = [](const TimeOfDay& t) { return fmt::format("{:02}:{:02}", t.seconds / 3600, t.seconds / 60 % 60); };
  if (const auto* hours = std::get_if<Hours>(&window)) {
    return {{"mode", "hours"}, {"start", hhmm(hours->start)}, {"end", hhmm(hours->end)}};
  }
  // The three keys are the same in all modes, with null times where there are no hours. A window
  // that is neither Hours nor Always is written as never.
  return {{"mode", std::holds_alternative<Always>(window) ? "always" : "never"}, {"start", nullptr}, {"end", nullptr}};
}

}  // namespace qel_exec_history::ops_history
