// The infobase a record of a working process names in `p:processName`, by
// rule 1 of the operation rule set.
#pragma once

#include <optional>
#include <string_view>

namespace qel_techlog_server::grouping::naming {

// The process directory up to its first "_" (the whole name without one).
std::string_view process_kind(std::string_view process_dir);

// A view into `process_name`: trimmed, without the GUID tail of a background
// job, and none for other process kinds, empty values and service marks.
std::optional<std::string_view> call_infobase(std::string_view process_kind,
                                              std::optional<std::string_view> process_name);

}  // namespace qel_techlog_server::grouping::naming
