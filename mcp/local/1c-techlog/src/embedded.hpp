// Files built into the program: the tool documents of schemas/ and the
// operation rule set of rules/, each as (file name, content) in byte order of
// the names.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace qel_techlog_server {

const std::vector<std::pair<std::string_view, std::string_view>>& embedded_files();
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_rules();

}  // namespace qel_techlog_server
