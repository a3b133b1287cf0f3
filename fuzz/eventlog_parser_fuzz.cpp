// The bracket primitives and the event-record decoder on arbitrary bytes:
// never a crash, a hang or a read past the input, however deep the braces.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/lgp_record.hpp"
#include "format/parser.hpp"

namespace {

using namespace qel_eventlog_server::format;

template <typename Read>
void run_all(std::string_view input, Read read) {
  parser::BracketCursor cursor{input, 0};
  while (cursor.position < input.size()) {
    const auto before = cursor.position;
    auto result = read(cursor);
    if (!result) return;
    if (cursor.position <= before || cursor.position > input.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  run_all(input, parser::parse_number);
  run_all(input, parser::parse_string);
  run_all(input, parser::parse_uuid);
  run_all(input, parser::parse_value);
  const EventlogDictionary dictionary;
  for (std::size_t at = input.find('{'); at != std::string_view::npos; at = input.find('{', at + 1)) {
    auto decoded = lgp::decode_record(input, at, dictionary);
    if (decoded && (decoded->end <= at || decoded->end > input.size())) __builtin_trap();
  }
  return 0;
}
