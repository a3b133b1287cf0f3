// Record tests shared by the searching tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "format/datetime.hpp"
#include "format/record.hpp"
#include "tools/args.hpp"

namespace qel_eventlog_server::tools {

// Byte substring test; an absent field never matches, not even "".
bool field_contains(const std::optional<std::string>& field, std::string_view needle);

// The whole field, letter case aside; an absent field never matches.
bool field_equals_folded(const std::optional<std::string>& field, std::string_view wanted);

// Inclusive period test on the full date-time.
bool within_period(const format::NaiveDateTime& at, const std::optional<format::NaiveDateTime>& from,
                   const std::optional<format::NaiveDateTime>& to);

bool level_allowed(format::LogLevel level, const std::optional<LogLevels>& levels);

struct EventFilter {
  std::optional<LogLevels> log_levels;
  std::optional<std::string> user;
  std::optional<format::NaiveDateTime> from;
  std::optional<format::NaiveDateTime> to;
  std::optional<std::string> event_type;
  std::optional<std::string> metadata;
  std::optional<std::string> workstation;

  bool matches(const format::EventlogRecord& record) const;
};

// The record refers to the object: by its metadata UUID, or by the UUID text
// (any ASCII letter case) inside data, data presentation or comment.
// `uuid` is the normalised 36-character lower-case form.
bool mentions_object(const format::EventlogRecord& record, std::string_view uuid);

}  // namespace qel_eventlog_server::tools
