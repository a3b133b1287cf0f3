// The window search of the backward event-file reader on arbitrary bytes:
// records found lie in order inside the window, never a crash or a read past
// the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/lgp_backward.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel_eventlog_server::format;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  lgp::WindowRecords found;
  for (int flags = 0; flags < 8; ++flags) {
    const bool keep = (flags & 4) != 0;
    if (!lgp::find_window_records(input, (flags & 1) != 0, (flags & 2) != 0, keep, found)) continue;
    if (found.start > size) __builtin_trap();
    std::size_t previous = found.start;
    for (std::size_t i = 0; i < found.braces.size(); ++i) {
      if (found.braces[i] < previous || found.braces[i] >= size) __builtin_trap();
      previous = found.braces[i] + 1;
    }
    if (keep && found.records.size() != found.braces.size()) __builtin_trap();
  }
  return 0;
}
