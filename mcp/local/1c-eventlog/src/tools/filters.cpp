#include "tools/filters.hpp"

#include <algorithm>

#include "format/dictionary.hpp"

namespace qel_eventlog_server::tools {

namespace {

// Only ASCII letters are lowered: the UUID is searched in its hyphenated
// form whatever case the event wrote it in, and other bytes stay as they are.
bool contains_ascii_folded(std::string_view text, std::string_view lower_needle) {
  std::string folded(text);
  std::ranges::transform(folded, folded.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return folded.find(lower_needle) != std::string::npos;
}

}  // namespace

bool field_contains(const std::optional<std::string>& field, std::string_view needle) {
  return field && field->find(needle) != std::string::npos;
}

bool field_equals_folded(const std::optional<std::string>& field, std::string_view wanted) {
  return field && format::FoldedName(wanted).matches(*field);
}

bool within_period(const format::NaiveDateTime& at, const std::optional<format::NaiveDateTime>& from,
                   const std::optional<format::NaiveDateTime>& to) {
  return !(from && at < *from) && !(to && at > *to);
}

bool level_allowed(format::LogLevel level, const std::optional<LogLevels>& levels) {
  return !levels || std::ranges::find(*levels, level) != levels->end();
}

// The user, the metadata and the workstation leave the machine masked: a
// part of one matched would let the caller guess the real value letter by
// letter from which pseudonyms come back, so only the whole value matches.
bool EventFilter::matches(const format::EventlogRecord& record) const {
  if (!level_allowed(record.log_level, log_levels)) return false;
  if (user && !field_equals_folded(record.user, *user)) return false;
  if (!within_period(record.datetime, from, to)) return false;
  if (event_type && !field_contains(record.event_type, *event_type)) return false;
  if (metadata && !field_equals_folded(record.metadata, *metadata)) return false;
  return !workstation || field_equals_folded(record.computer, *workstation);
}

bool mentions_object(const format::EventlogRecord& record, std::string_view uuid) {
  if (record.metadata_uuid && *record.metadata_uuid == uuid) return true;
  return contains_ascii_folded(record.data, uuid) || contains_ascii_folded(record.data_presentation, uuid) ||
         contains_ascii_folded(record.comment, uuid);
}

}  // namespace qel_eventlog_server::tools
