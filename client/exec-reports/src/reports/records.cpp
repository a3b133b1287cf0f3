/*
 * Converts small report records between JSON and typed values, with parsers that return either the
 * value or a DecodeError. Comparison modes pass through one name table in both directions, so
 * reading and writing use the same words. Separate helpers trim optional text and find the local
 * hours in which a set of times falls.
 */
#include "qel_exec_reports/reports/records.hpp"

#include <array>
#include <limits>

#include "qel_base/unicode.hpp"

namespace qel_exec_reports::reports {

std::expected<ReportPeriod, DecodeError> parse_period(const Value& value) {
  return qel_base::records::from_value<ReportPeriod>(value);
}

// Blank text is treated as absent, so a present result always has visible content.
std::optional<std::string> trim_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace document {

Value serialize_series_ref(const SeriesRef& ref) {
  return Value{{"series_id", ref.series_id}, {"key", ref.key}, {"name", ref.name}};
}

}  // namespace document

namespace saved {

namespace {

// A name's index is the numeric value of its CompareMode, and casts go both ways. Reordering
// either side alone would silently change what each name means.
constexpr std::array<std::string_view, 3> kModes{"previous", "event", "baseline"};

DecodeError data_error(std::string message) {
  DecodeError error;
  error.category = qel_base::json::ErrorCategory::Data;
  error.message = std::move(message);
  return error;
}

std::expected<CompareMode, DecodeError> mode_named(std::string_view name) {
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    if (kModes[i] == name) return static_cast<CompareMode>(i);
  }
  return std::unexpected(data_error(qel_base::records::unknown_variant_text(name, kModes)));
}

}  // namespace

std::string_view compare_mode_text(CompareMode mode) { return kModes[static_cast<std::size_t>(mode)]; }

// A mode may be a plain string or an object with one key and a null value: "event" and {"event":
// null} read the same.
std::expected<CompareMode, DecodeError> compare_mode_from_value(const Value& value) {
  if (value.is_string()) return mode_named(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) {
      return std::unexpected(data_error(qel_base::records::invalid_length_text(value.size(), "map with a single key")));
    }
    const auto only = value.begin();
    auto mode = mode_named(only.key());
    if (!mode) return mode;
    if (!only.value().is_null()) return std::unexpected(data_error("invalid type: non-null value, expected unit variant"));
    return mode;
  }
  return std::unexpected(data_error("invalid type: " + std::string(value.type_name()) + ", expected string or map"));
}

std::expected<std::optional<SavedReportCompareEvent>, DecodeError> parse_compare_event(const Value& value) {
  // Null is a success without an event, distinct from a decoding error.
  if (value.is_null()) return std::nullopt;
  auto event = qel_base::records::from_value<SavedReportCompareEvent>(value);
  if (!event) return std::unexpected(std::move(event.error()));
  return std::optional(std::move(*event));
}

Value compare_event_value(const SavedReportCompareEvent& event) {
  return Value{{"kind", event.kind}, {"ts", event.ts}, {"title", event.title}};
}

std::expected<std::vector<std::string>, DecodeError> decode_text_list(std::string_view text) {
  return qel_base::records::from_text<std::vector<std::string>>(text);
}

}  // namespace saved

namespace blocks {

// Absent times are skipped. Time 82800 with offset 10800 gives 93600, which wraps to second 7200
// of the day and so to hour 2.
std::set<int> hours_of_day(const std::vector<std::optional<std::int64_t>>& times, std::int64_t offset) {
  std::set<int> hours;
  for (const auto& time : times) {
    if (!time) continue;
    std::int64_t local = 0;
    // A sum beyond 64 bits is held at the nearer limit, since signed overflow is undefined.
    if (__builtin_add_overflow(*time, offset, &local)) {
      local = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    // The remainder of a negative number is negative in C++, hence the second step: -3600 becomes
    // 82800, hour 23.
    const std::int64_t second = ((local % 86400) + 86400) % 86400;
    hours.insert(static_cast<int>(second / 3600));
  }
  return hours;
}

}  // namespace blocks

}  // namespace qel_exec_reports::reports
