// Small records the report and metrics commands exchange, with their
// decoders and value forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports {

using qel_base::json::Value;
using DecodeError = qel_base::records::Error;

constexpr auto qel_record(qel_base::records::Tag<ReportPeriod>) {
  using namespace qel_base::records;
  return struct_record<ReportPeriod>("ReportPeriod", required("from", &ReportPeriod::from), required("to", &ReportPeriod::to))
      .refuse_unknown();
}

std::expected<ReportPeriod, DecodeError> parse_period(const Value& value);

// Trimmed of White_Space; none when absent or nothing is left.
std::optional<std::string> trim_option(const std::optional<std::string>& text);

struct SeriesRef {
  std::string series_id;
  std::string key;
  std::string name;
};

namespace document {
Value serialize_series_ref(const SeriesRef& ref);
}  // namespace document

namespace saved {

enum class CompareMode : std::uint8_t { Previous, Event, Baseline };
std::string_view compare_mode_text(CompareMode mode);
std::expected<CompareMode, DecodeError> compare_mode_from_value(const Value& value);

struct SavedReportCompareEvent {
  std::string kind;
  std::int64_t ts = 0;
  std::string title;
  friend bool operator==(const SavedReportCompareEvent&, const SavedReportCompareEvent&) = default;
};

constexpr auto qel_record(qel_base::records::Tag<SavedReportCompareEvent>) {
  using namespace qel_base::records;
  return struct_record<SavedReportCompareEvent>("SavedReportCompareEvent",
                                                required("kind", &SavedReportCompareEvent::kind),
                                                required("ts", &SavedReportCompareEvent::ts),
                                                required("title", &SavedReportCompareEvent::title))
      .refuse_unknown();
}

std::expected<std::optional<SavedReportCompareEvent>, DecodeError> parse_compare_event(const Value& value);
Value compare_event_value(const SavedReportCompareEvent& event);

// The texts of a JSON array of strings.
std::expected<std::vector<std::string>, DecodeError> decode_text_list(std::string_view text);

}  // namespace saved

namespace blocks {

// The distinct local hours of day (0..23) of the timestamped items.
std::set<int> hours_of_day(const std::vector<std::optional<std::int64_t>>& times, std::int64_t offset);

}  // namespace blocks

}  // namespace qel_exec_reports::reports
