// The dictionary reader on arbitrary bytes: a dictionary or a parse error,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/lgf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dictionary = qel_eventlog_server::format::lgf::parse_lgf({reinterpret_cast<const char*>(data), size});
  if (!dictionary && !dictionary.error().text.starts_with("lgf parse failed at pos InvalidFormat(")) __builtin_trap();
  return 0;
}
