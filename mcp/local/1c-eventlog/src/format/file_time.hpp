// The start time the 1C server writes into an event file's name
// (YYYYMMDDhhmmss.lgp).
#pragma once

#include <optional>
#include <string_view>

#include "format/datetime.hpp"

namespace qel_eventlog_server::format {

std::optional<NaiveDateTime> lgp_file_time(std::string_view path);

}  // namespace qel_eventlog_server::format
