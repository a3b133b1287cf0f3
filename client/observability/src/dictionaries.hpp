// The Hunspell dictionaries built into the program: file names and contents.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace qel_observability::ordinary_words::detail {

const std::vector<std::pair<std::string_view, std::string_view>>& dictionary_files();

}  // namespace qel_observability::ordinary_words::detail
