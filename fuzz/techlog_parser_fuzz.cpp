// The technological-log record parser on arbitrary bytes: never a crash, a
// hang or a read past the input; every record it gives lies inside the text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel_techlog_server::format;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const timestamp::LocalDateTime hour{std::chrono::local_days{std::chrono::year{2024} / 5 / 21} + std::chrono::hours{13}};
  // Walk the text as the reader does: skip line breaks, parse, step past.
  std::size_t position = 0;
  while (position < text.size()) {
    if (text[position] == '\r' || text[position] == '\n') {
      ++position;
      continue;
    }
    auto record = parser::parse_record(text, position, hour);
    if (!record) {
      if (record.error().position > text.size()) __builtin_trap();
      return 0;
    }
    if (record->consumed == 0 || record->consumed > text.size() - position) __builtin_trap();
    position += record->consumed + 1;
  }
  return 0;
}
