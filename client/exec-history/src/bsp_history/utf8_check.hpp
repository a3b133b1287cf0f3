// UTF-8 validation that tells a sequence cut off at the very end (the file
// may still be growing) from one broken inside the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history::bsp_history::reader {

struct Utf8Fault {
  bool incomplete_at_end = false;
  std::size_t index = 0;   // where the valid prefix ends
  std::size_t length = 0;  // bytes of the invalid sequence; 0 when incomplete
  std::string text() const;
};

std::optional<Utf8Fault> check_utf8(std::string_view bytes);

}  // namespace qel_exec_history::bsp_history::reader
