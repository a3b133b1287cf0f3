// The two facts the Windows event reader takes from an event's XML text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qel_win_eventlog/windows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  (void)qel_win_eventlog::windows::record_id_of(xml);
  if (const auto publisher = qel_win_eventlog::windows::publisher_of(xml)) {
    // Entities only ever shorten the name they decode.
    if (publisher->size() > xml.size()) __builtin_trap();
  }
  return 0;
}
