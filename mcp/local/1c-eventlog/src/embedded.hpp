// The tool schema documents compiled into the program.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace qel_eventlog_server {

// File names and contents, in byte order of the names. Generated at build
// time from schemas/*.schema.json.
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_files();

}  // namespace qel_eventlog_server
