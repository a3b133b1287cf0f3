// Reads the date-time form of the tool arguments, "%Y-%m-%dT%H:%M:%S", with
// the failure texts the callers quote to the user.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "format/datetime.hpp"

namespace qel_eventlog_server::tools {

// The error is one of "input is out of range", "input contains invalid
// characters", "premature end of input", "trailing input".
std::expected<format::NaiveDateTime, std::string> parse_argument_datetime(std::string_view text);

}  // namespace qel_eventlog_server::tools
