// The lines of a text, for the readers that take a dump line by line.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel_exec_core::anonymizer::remasker {

// Calls `take(line, start)` for each line of `text`: its characters
// without the line feed and a carriage return before it, and the offset it
// starts at.
template <class Take>
void for_each_line(std::string_view text, Take take) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    take(line, start);
    start = end + 1;
  }
}

}  // namespace qel_exec_core::anonymizer::remasker
