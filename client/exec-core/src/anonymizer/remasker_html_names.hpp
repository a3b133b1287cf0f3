// HTML's named character references, for the decoded readings.
#pragma once

#include <span>
#include <string_view>

namespace qel_exec_core::anonymizer::remasker {

// A name (without "&" and ";") and the one or two characters it stands for.
struct HtmlName {
  std::string_view name;
  char32_t first = 0;
  char32_t second = 0;  // 0: none
};

// Ordered by the name in ASCII lower case, then by the name itself.
std::span<const HtmlName> html_names();

}  // namespace qel_exec_core::anonymizer::remasker
