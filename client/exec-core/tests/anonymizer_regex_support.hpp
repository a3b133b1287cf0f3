// The texts that masking_ranges hides, for readable expectations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::testing {

inline std::vector<std::string> hidden_texts(MaskCategory category, const regex_pack::BuiltinRegex& pattern,
                                             std::string_view text) {
  std::vector<std::string> out;
  for (const auto& range : regex_pack::masking_ranges(category, pattern, text)) {
    out.emplace_back(text.substr(range.start, range.end - range.start));
  }
  return out;
}

}  // namespace qel_exec_core::anonymizer::testing
